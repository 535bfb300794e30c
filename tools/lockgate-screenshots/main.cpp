// Draws the gateway's windows on the current X display and saves each, frame included, as a PNG:
// the main window (its status bar after a request), both administrator password dialogs, the
// lock settings dialog, the lock test dialog and the issued-card history, filled in as an
// operator would see them. scripts/screenshots runs it under Xvfb with a window manager, which
// draws the captions.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <sqlite3.h>

#include "lockgate/base/InitialAdminPasswordUnit.h"
#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/PromptBoxUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/host/MainFormUnit.h"
#include "lockgate/host/RequestServiceUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/IssueCardHistoryFormUnit.h"
#include "lockgate/lock/IssueCardHistoryUnit.h"
#include "lockgate/lock/OptionFormUnit.h"
#include "platform/cli/cli.h"
#include "platform/tcp/tcp.h"

namespace {

using namespace lockgate;

constexpr const char* kProgram = "lockgate-screenshots";
constexpr const char* kUsage =
    "usage: lockgate-screenshots DIR\n"
    "       lockgate-screenshots --help | --version\n"
    "Draws the gateway's windows on the current X display and saves them as PNG files in DIR.\n";

// Long enough for the window manager to frame a new window and for it to be drawn.
constexpr int kSettleMs = 700;
constexpr int kPatienceMs = 10000;

// Shown, and framed by the window manager (which draws the caption above the client area).
bool Framed(const QWidget& window) {
  return window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
         window.frameGeometry().top() < window.geometry().top();
}

bool Settle(QWidget& window) {
  window.activateWindow();
  window.raise();
  QElapsedTimer clock;
  clock.start();
  while (!Framed(window) && clock.elapsed() < kPatienceMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const qint64 framedAt = clock.elapsed();
  while (clock.elapsed() < framedAt + kSettleMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return Framed(window);
}

// What the screen shows of the window, its frame and caption included.
bool Save(QWidget& window, const QDir& directory, const char* name) {
  if (!Settle(window)) {
    std::fprintf(stderr, "%s: the window was not shown\n", name);
    return false;
  }
  const QRect frame = window.frameGeometry();
  const QPixmap picture =
      window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const QString path = directory.filePath(QString(name) + ".png");
  if (!picture.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

void Fill(QWidget& form, const char* field, const QString& text) {
  form.findChild<QLineEdit*>(field)->setText(text);
}

// An encoder that opened on COM1 and holds card 17, as the front desk sees one in service.
class ShownDoorlock : public TBaseDoorlock {
 public:
  bool ReadCard(int64_t& cardNo) override {
    cardNo = kCardOnEncoder;
    return true;
  }
  TEncoderState EncoderState() const override { return {"COM1", true, ""}; }

 private:
  static constexpr int64_t kCardOnEncoder = 17;
};

// Lets the window take in what its service told it from other threads.
void Settle(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A PMS asks what card lies on the encoder.
void AskForTheCard(uint16_t port) {
  auto connection = tcp::Connect("127.0.0.1", port, std::chrono::seconds(10));
  connection->Write(std::string("<DoorRequest type=\"ReadCard\"/>") + '\0');
  connection->ReadUntil('\0', 4096);
}

// A Client.db made from the shipped schema, holding a morning's issue records.
bool MakeHistory(const std::filesystem::path& database, TLogFile& log) {
  std::ifstream schema(CLIENT_SCHEMA);
  std::stringstream text;
  text << schema.rdbuf();
  sqlite3* db = nullptr;
  const bool made = sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!made) return false;
  TDoorlockRecordManager store(database, log);
  const datetime::DateTime today = *datetime::FromFields({2030, 5, 1, 0, 0, 0, 0});
  struct Issue {
    const char* cardNo;
    const char* roomNo;
    const char* guest;
    double at;     // hours after midnight
    double start;  // the card's start: a copy starts when the room's new card does
    bool copy;
  };
  const Issue issues[] = {{"14", "010203", "张三", 8.25, 8.25, false},
                          {"15", "010203", "李四", 8.3, 8.25, true},
                          {"0", "020511", "王五", 9.1, 9.1, false},
                          {"16", "020511", "王五", 9.15, 9.15, false},
                          {"17", "030108", "赵六", 10.5, 10.5, false}};
  for (const Issue& issue : issues) {
    TIssueCardRecord record;
    record.RegisterId = std::string("R-") + issue.cardNo;
    record.CardNo = issue.cardNo;
    record.RoomNo = issue.roomNo;
    record.GuestName = issue.guest;
    record.IsCopy = issue.copy;
    record.OpratingTime = today + issue.at / 24;
    record.LastCheckInTime = today + issue.start / 24;
    record.CheckInTime = today + 14.0 / 24;
    record.CheckOutTime = today + 2 + 12.0 / 24;
    if (!store.InsertIssueCardRecord(record)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc > 1 ? argv[1] : "";
  if (cli::AnsweredStandardOption(argument, kProgram, kUsage)) return 0;
  if (argc != 2 || argument.starts_with("-")) {
    const std::string problem = argc == 1  ? "no output directory"
                                : argc > 2 ? cli::NotTaken(argv[2])
                                           : cli::NotTaken(argument);
    return cli::UsageError(kProgram, problem, kUsage);
  }
  QApplication application(argc, argv);
  UseGatewayFont();
  UseQtChineseTranslations();
  const QDir output(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir scratch;
  const std::filesystem::path optionFile = scratch.filePath("Option.ini").toStdString();

  TOption option(optionFile);
  TSysOption sysOption(optionFile, UnknowablePassword());
  sysOption.DoorlockPortNo = 0;  // any free port: a running gateway may hold 8886
  TLogFile logFile(scratch.filePath("screenshots.LOG").toStdString(), sysOption);
  ShownDoorlock doorlock;
  std::atomic<bool> keepConnection{false};
  std::mutex requestLock;
  const TRequestContext context{option,  sysOption,      logFile,    &doorlock,
                                nullptr, keepConnection, requestLock};

  TRequestService service(context);
  service.OpenEncoder();
  TMainForm mainForm(context, TMainFormDialogs{}, service);
  service.StartListener();
  mainForm.show();
  AskForTheCard(service.ListenerPort());
  Settle(kSettleMs);
  bool saved = Save(mainForm, output, "main-window");

  TCheckPasswordForm check(sysOption, &mainForm);
  check.show();
  Fill(check, "edtPswd", "front desk");
  saved &= Save(check, output, "check-password");
  check.close();

  TChangePasswordForm change(sysOption, &mainForm);
  change.show();
  Fill(change, "edtPswd", "new desk");
  Fill(change, "edtConfirmPswd", "new desk");
  saved &= Save(change, output, "change-password");
  change.close();

  option.Server = "(local)";
  TOptionForm settings(option, requestLock);
  settings.show();
  saved &= Save(settings, output, "lock-settings");
  settings.close();

  TDoorlockTestForm test(context, &mainForm);
  test.show();
  saved &= Save(test, output, "lock-test");
  test.close();

  const std::filesystem::path database = scratch.filePath("Client.db").toStdString();
  if (!MakeHistory(database, logFile)) {
    std::fprintf(stderr, "cannot make the history's Client.db\n");
    return 1;
  }
  TIssueCardHistoryForm history(
      [&database] { return std::make_unique<TIssueCardHistory>(database); }, &mainForm);
  history.show();
  saved &= Save(history, output, "issue-card-history");
  history.close();

  // Quietly: the window's close guard would ask for the password.
  mainForm.hide();
  return saved ? 0 : 1;
}

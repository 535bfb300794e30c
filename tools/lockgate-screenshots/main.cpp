// Draws the gateway's windows on the current X display and saves each, frame included, as a PNG:
// the main window, both administrator password dialogs, the lock settings dialog and the lock
// test dialog, filled in as an operator would see them. scripts/screenshots runs it under Xvfb
// with a window manager, which draws the captions.
//
// Usage: lockgate-screenshots <output directory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <mutex>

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
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/OptionFormUnit.h"

namespace {

using namespace lockgate;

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

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  UseGatewayFont();
  if (argc != 2) {
    std::fprintf(stderr, "usage: lockgate-screenshots <output directory>\n");
    return 2;
  }
  const QDir output(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir scratch;
  const std::filesystem::path optionFile = scratch.filePath("Option.ini").toStdString();

  TOption option(optionFile);
  TSysOption sysOption(optionFile, UnknowablePassword());
  sysOption.DoorlockPortNo = 0;  // any free port: a running gateway may hold 8886
  TLogFile logFile(scratch.filePath("screenshots.LOG").toStdString(), sysOption);
  TBaseDoorlock doorlock;
  std::atomic<bool> keepConnection{false};
  std::mutex requestLock;
  const TRequestContext context{option,  sysOption,      logFile,    &doorlock,
                                nullptr, keepConnection, requestLock};

  TRequestService service(context);
  TMainForm mainForm(context, TMainFormDialogs{}, service);
  service.StartListener();
  mainForm.show();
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

  // Quietly: the window's close guard would ask for the password.
  mainForm.hide();
  return saved ? 0 : 1;
}

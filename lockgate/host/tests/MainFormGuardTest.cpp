// The main window with the dialogs the program gives it: the password guards closing and the
// settings, history and password actions, the test action asks nothing, and a stop signal needs
// no password.
#include "lockgate/host/MainFormDialogsUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QLineEdit>
#include <chrono>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"
#include "lockgate/host/ChangePasswordFormUnit.h"
#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/host/SignalStopUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/IssueCardHistoryFormUnit.h"
#include "lockgate/lock/tests/DoorlockFakes.h"
#include "platform/tcp/tcp.h"

namespace lockgate {
namespace {

using testing::Click;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ModalSteps;
using testing::Type;

const QString kWrongPassword = QStringLiteral("密码错误 ！");

// Counts the calls instead of opening a settings dialog, so a test can tell whether the action got
// past the password.
class CountingDoorlock : public testing::FakeDoorlock {
 public:
  void ShowOptions() override { ++OptionsShown; }
  int OptionsShown = 0;
};

// A person typing the password into the prompt and confirming it, or giving up.
std::function<void(TCheckPasswordForm&)> Enter(const QString& password) {
  // The password is captured by value, because the step runs later, when the prompt is open and
  // the argument may be gone.
  return [password](TCheckPasswordForm& form) {
    Type(form.findChild<QLineEdit*>("edtPswd"), password);
    Click(form.findChild<QPushButton*>("btnOK"));
  };
}
void GiveUp(TCheckPasswordForm& form) { Click(form.findChild<QPushButton*>("btnCancel")); }

class MainFormGuardTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Both options were constructed with an empty name; from here on their file is in the scratch
    // directory.
    option_.FileName = sysOption_.FileName = dir_ / "Option.ini";
    sysOption_.DoorlockPortNo = 0;  // any free port
    log_ = std::make_unique<TLogFile>(dir_ / "today.LOG", sysOption_);
    doorlock_.CardNoToSet = 31;
  }

  TRequestContext Context() {
    return {option_, sysOption_, *log_, &doorlock_, &store_, keepConnection_, requestLock_};
  }

  // Blocks the calling thread without running the event loop, so an answer can come only if the
  // service works on another thread.
  static bool Serves(uint16_t port) {
    auto client = tcp::Connect("127.0.0.1", port, std::chrono::seconds(20));
    // The length is given because the text ends in a NUL that a plain C string would lose: 20
    // characters and the NUL make 21.
    client->Write(std::string("<r type=\"ReadCard\"/>\0", 21));
    return client->ReadUntil('\0', 1000).find("<CardNo>31</CardNo>") != std::string::npos;
  }

  QApplication& application_ = testing::TestApplication();
  TOption option_{""};
  TSysOption sysOption_{"", "mirvek"};
  std::unique_ptr<TLogFile> log_;
  CountingDoorlock doorlock_;
  testing::FakeRecordManager store_;
  std::atomic<bool> keepConnection_{false};
  std::mutex requestLock_;
};

TEST_F(MainFormGuardTest, ClosingByAnyRoadNeedsThePasswordAndCancellingChangesNothing) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, MainFormDialogs(context, dir_), service);
  // The listener is started by hand here, as this test builds the window itself and does not go
  // through StartInterface.
  service.StartListener();
  form.show();
  const uint16_t port = service.ListenerPort();
  ASSERT_NE(port, 0);

  const std::function<void()> roads[] = {
      [&form] { form.findChild<QAction*>("ExitAction")->trigger(); },
      [&form] { form.close(); },  // the close box and the system menu
  };
  for (const auto& close : roads) {
    ModalSteps steps;
    // Steps are lined up before the window is closed: the prompt is modal, and close() does not
    // return until a step has dealt with it.
    steps.Then<TCheckPasswordForm>(GiveUp);
    steps.Start();
    close();
    EXPECT_TRUE(steps.AllRan());
    EXPECT_TRUE(form.isVisible());
    // A cancelled close must not even restart the listener, so the port has to be the same and
    // still answer.
    EXPECT_EQ(service.ListenerPort(), port);
    EXPECT_TRUE(Serves(port));
  }

  ModalSteps steps;
  // The first try differs only by a capital and is refused, after which the prompt comes back. The
  // second has blanks around the right password and is accepted.
  steps.Then<TCheckPasswordForm>(Enter("Mirvek"))
      .ThenPrompt(QMessageBox::Critical, kWrongPassword)
      .Then<TCheckPasswordForm>(Enter(" mirvek "));
  steps.Start();
  form.findChild<QAction*>("ExitAction")->trigger();
  EXPECT_TRUE(steps.AllRan());
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormGuardTest, SettingsHistoryAndPasswordActionsAskFirstAndTheTestActionDoesNot) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, MainFormDialogs(context, dir_), service);
  form.show();
  const auto trigger = [&form](const char* action) { form.findChild<QAction*>(action)->trigger(); };

  {
    // One refusal for each of the three actions. If an action went on after its prompt was
    // cancelled, its dialog would have no step here.
    ModalSteps refused;
    refused.Then<TCheckPasswordForm>(GiveUp)
        .Then<TCheckPasswordForm>(GiveUp)
        .Then<TCheckPasswordForm>(GiveUp);
    refused.Start();
    trigger("OptionAction");
    trigger("HistoryAction");
    trigger("ChangePasswordAction");
    EXPECT_TRUE(refused.AllRan());
    EXPECT_EQ(doorlock_.OptionsShown, 0);
  }

  ModalSteps given;
  // One queue serves all four actions in the order they are triggered. The settings action takes
  // the first step alone, since the fake driver opens no dialog, history takes two, the password
  // change three, and the test action the last one without any prompt.
  given.Then<TCheckPasswordForm>(Enter("mirvek"))
      .Then<TCheckPasswordForm>(Enter("mirvek"))
      .Then<TIssueCardHistoryForm>([](TIssueCardHistoryForm& history) { history.close(); })
      .Then<TCheckPasswordForm>(Enter("mirvek"))
      .Then<TChangePasswordForm>([](TChangePasswordForm& change) {
        Type(change.findChild<QLineEdit*>("edtPswd"), "desk 2");
        Type(change.findChild<QLineEdit*>("edtConfirmPswd"), "desk 2");
        Click(change.findChild<QPushButton*>("btnOK"));
      })
      .ThenPrompt(QMessageBox::Information, QStringLiteral("管理员密码更改成功！"))
      .Then<TDoorlockTestForm>([](TDoorlockTestForm& test) { test.close(); });
  given.Start();
  trigger("OptionAction");
  trigger("HistoryAction");
  trigger("ChangePasswordAction");
  trigger("TestAction");
  EXPECT_TRUE(given.AllRan());
  EXPECT_EQ(doorlock_.OptionsShown, 1);
  // The new password is in force at once in the settings object the program shares.
  EXPECT_TRUE(sysOption_.PasswordMatches("desk 2"));
}

TEST_F(MainFormGuardTest, AStopSignalWhileThePromptIsOpenEndsWithoutThePassword) {
  // Must exist before the signal is raised: with the default action, SIGTERM would end the test
  // process.
  TSignalStop signalStop;
  ModalSteps steps;
  // The signal is caught within raise, but the prompt is closed later, when the event loop reads
  // it.
  steps.Then<TCheckPasswordForm>([](TCheckPasswordForm&) { raise(SIGTERM); });
  steps.Start();
  // Once the window runs, someone clicks its close box.
  QTimer::singleShot(0, [] {
    // StartInterface creates the window itself, so it has to be found among the top-level widgets.
    // Closing it opens the prompt in which the signal is raised.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TMainForm*>(window)) form->close();
    }
  });
  const TRequestContext context = Context();
  TRequestService service(context);
  // That this call returns is part of the check: no password is ever entered, so only the stop
  // signal can end it.
  StartInterface(context, service, MainFormDialogs(context, dir_), signalStop);
  EXPECT_TRUE(steps.AllRan());
  EXPECT_THAT(testing::LogMessages(dir_ / "today.LOG"), Contains("收到 SIGTERM 信号，程序退出"));
}

}  // namespace
}  // namespace lockgate

/*
 * Drives the main window with real Qt widgets, while the lock driver and the dialogs behind its
 * actions are replaced by fakes that count their calls. The usual path is context, then request
 * service, then window, because the window is given both of the others; widgets are then found by
 * object name, actions triggered, and the panels, memo and log read back. Calls that block in an
 * event loop, such as StartInterface or an error box, are prepared for with a timer queued
 * beforehand, which fires inside that loop. Fixture settings that shape a context have to be set
 * before Context() is called.
 */
#include "lockgate/host/MainFormUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/host/AboutFormUnit.h"
#include "lockgate/host/SignalStopUnit.h"
#include "lockgate/lock/tests/DoorlockFakes.h"
#include "platform/tcp/tcp.h"

namespace lockgate {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for a driver that has a settings dialog: instead of opening one it counts the calls,
// so a test can tell whether the password check let the action through or held it back.
class CountingDoorlock : public testing::FakeDoorlock {
 public:
  void ShowOptions() override { ++OptionsShown; }
  int OptionsShown = 0;
};

// The answers the password prompt would give, and what each dialog was asked.
struct DialogScript {
  bool passwordGiven = true;
  int passwordAsked = 0;
  int passwordChanged = 0;
  int testShown = 0;
  int historyShown = 0;

  // The callbacks capture this, so the script has to outlive every window built from them. In
  // return passwordGiven can be changed between two triggers, and the next prompt gives the new
  // answer without a new window.
  TMainFormDialogs Dialogs() {
    return {[this](QWidget*) {
              ++passwordAsked;
              return passwordGiven;
            },
            [this](QWidget*) { ++passwordChanged; }, [this](QWidget*) { ++testShown; },
            [this](QWidget*) { ++historyShown; }};
  }
};

class MainFormTest : public testing::ScratchDirTest {
 protected:
  static void SetUpTestSuite() {
    // Static because QApplication takes argc by reference and needs it and argv to stay valid for
    // as long as it lives, which is beyond this function.
    static int argc = 1;
    static char name[] = "lockgate_window_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that is already there is used again. It
    // is not deleted here and serves later tests too.
    if (QApplication::instance() == nullptr) {
      new QApplication(argc, argv);
      // Tests open and close windows over and over; closing the last one must not by itself ask
      // the application to quit.
      QApplication::setQuitOnLastWindowClosed(false);
    }
  }

  void SetUp() override {
    ScratchDirTest::SetUp();
    // Port 0 lets the system pick a free port, so tests do not collide with each other or with
    // other programs. The real port is read from ListenerPort() after the start.
    sysOption_.DoorlockPortNo = 0;
    // Built here and not as a member initializer because its path lies under dir_, which belongs
    // to the base fixture.
    log_ = std::make_unique<TLogFile>(dir_ / "today.LOG", sysOption_);
  }

  // Binds a context to the fixture's own members; the mutex and the atomic flag cannot be copied,
  // so the fixture has to outlive whatever uses them. withDoorlock_ is read at this moment:
  // changing it later does not affect a context already made.
  TRequestContext Context() {
    return {option_, sysOption_,      *log_,       withDoorlock_ ? &doorlock_ : nullptr,
            nullptr, keepConnection_, requestLock_};
  }

  // Splits the memo at line ends. An empty memo gives one empty string and not an empty list,
  // because splitting "" yields [""]; that is why tests expect ElementsAre("") before anything has
  // been written.
  std::vector<std::string> MemoLines(const TMainForm& form) {
    const QString text = form.findChild<QPlainTextEdit*>("InfoMemo")->toPlainText();
    std::vector<std::string> lines;
    for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
    return lines;
  }

  std::vector<std::string> Log() { return testing::LogMessages(dir_ / "today.LOG"); }

  // The name must be the object name of a label in the window, since the result of the lookup is
  // used directly.
  static std::string Panel(const TMainForm& form, const char* name) {
    return form.findChild<QLabel*>(name)->text().toStdString();
  }

  // Runs the window's events until the panel shows the text; what it shows then.
  static std::string PanelOnceItShows(const TMainForm& form, const char* name,
                                      const std::string& text) {
    // The steady clock does not jump when the system time is set, so the limit of 20 seconds
    // holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Panel(form, name).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      // The wait has to handle events instead of sleeping: the label belongs to this thread and
      // cannot change while the thread is idle. Each round handles events for at most 50 ms before
      // the text and the deadline are looked at again.
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // After a timeout this returns whatever the panel shows, so the caller's comparison fails with
    // the actual text in its message instead of hanging.
    return Panel(form, name);
  }

  TOption option_{"Option.ini"};
  TSysOption sysOption_{"Option.ini", ""};
  std::unique_ptr<TLogFile> log_;
  CountingDoorlock doorlock_;
  // Tests without a driver set this to false before calling Context(), which then passes a null
  // driver.
  bool withDoorlock_ = true;
  std::atomic<bool> keepConnection_{false};
  std::mutex requestLock_;
  DialogScript script_;
};

// Separators become "|", so one ElementsAre checks the order of the entries and their grouping
// together.
std::vector<std::string> Texts(const QList<QAction*>& actions) {
  std::vector<std::string> texts;
  for (const QAction* action : actions) {
    texts.push_back(action->isSeparator() ? "|" : action->text().toStdString());
  }
  return texts;
}

TEST_F(MainFormTest, CarriesItsCaptionMenusToolBarAndActions) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  EXPECT_EQ(form.windowTitle().toStdString(), "HaldenOrvik门锁接口");
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "HaldenOrvik门锁接口");
  EXPECT_EQ(form.size(), QSize(857, 442));

  const QList<QAction*> menus = form.findChild<QMenuBar*>("MainMenu")->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_THAT(Texts(menus), ElementsAre("文件(&F)", "工具(&T)", "帮助(&H)"));
  EXPECT_THAT(Texts(menus[0]->menu()->actions()), ElementsAre("退出(&X)"));
  EXPECT_THAT(Texts(menus[1]->menu()->actions()),
              ElementsAre("选项(&O)...", "测试(&T)", "发卡记录(&R)...", "|", "更改管理员密码(&C)"));
  EXPECT_THAT(Texts(menus[2]->menu()->actions()), ElementsAre("关于(&A)..."));
  EXPECT_THAT(
      Texts(form.findChild<QToolBar*>("ToolBar")->actions()),
      ElementsAre("选项(&O)...", "更改管理员密码(&C)", "|", "关于(&A)...", "|", "退出(&X)"));

  // QIcon has no equality operator. Copies of one icon share a cache key, so equal keys show that
  // the action carries that very image from Images().
  const auto icon = [&form](const char* action) {
    return form.findChild<QAction*>(action)->icon().cacheKey();
  };
  EXPECT_EQ(icon("OptionAction"), form.Images()[0].cacheKey());
  EXPECT_EQ(icon("ChangePasswordAction"), form.Images()[1].cacheKey());
  EXPECT_EQ(icon("AboutAction"), form.Images()[2].cacheKey());
  EXPECT_EQ(icon("ExitAction"), form.Images()[3].cacheKey());
  // Only the four actions above take an image; these two must stay without one.
  EXPECT_TRUE(form.findChild<QAction*>("TestAction")->icon().isNull());
  EXPECT_TRUE(form.findChild<QAction*>("HistoryAction")->icon().isNull());
}

TEST_F(MainFormTest, ShowsTheListenerStartingAndStopping) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  // Nothing has been started yet, so the memo is empty, which MemoLines reports as a single empty
  // line.
  EXPECT_THAT(MemoLines(form), ElementsAre(""));
  ASSERT_TRUE(service.StartListener());
  // No events are handled between StartListener and this read, so the line has to be in the memo
  // by the time the call returns. The same goes for StopListener below.
  EXPECT_THAT(MemoLines(form), ElementsAre("门锁接口监听服务器已经启动..."));
  service.StopListener();
  EXPECT_THAT(MemoLines(form),
              ElementsAre("门锁接口监听服务器已经启动...", "接口监听服务器已经停止。"));
}

TEST_F(MainFormTest, AListenerThatCannotStartIsShownInAnErrorBox) {
  // Holds a port for the whole test, so the service's own attempt to listen on it has to fail.
  tcp::Server occupant({}, [](tcp::Connection& c) { c.Disconnect(); });
  occupant.Start();
  sysOption_.DoorlockPortNo = occupant.LocalPort();
  const std::string port = std::to_string(occupant.LocalPort());

  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  std::string shown;
  // StartListener does not return until the error box is closed. This timer is queued first and
  // fires inside the box's own event loop, where it reads the box and closes it; queued after the
  // call it would come too late.
  QTimer::singleShot(0, [&shown] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      EXPECT_EQ(box->windowTitle().toStdString(), "HaldenOrvik门锁接口");
      shown = box->text().toStdString();
      box->close();
    }
  });
  EXPECT_FALSE(service.StartListener());
  EXPECT_THAT(shown, HasSubstr(port));
  // The starting line is written before the attempt is made, so it stands in the memo although the
  // listener never came up.
  EXPECT_THAT(MemoLines(form), ElementsAre("门锁接口监听服务器已经启动..."));
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("port " + port)));
  // The panel repeats in brackets the very text the box showed, so both must be fed from the same
  // reason.
  EXPECT_EQ(Panel(form, "ListenerPanel"), "监听端口 " + port + "：未能监听（" + shown + "）");
}

TEST_F(MainFormTest, TheStatusBarShowsTheListenerFromStartToStop) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  EXPECT_EQ(Panel(form, "ListenerPanel"), "监听端口：未启动");
  ASSERT_TRUE(service.StartListener());
  EXPECT_EQ(Panel(form, "ListenerPanel"),
            "监听端口 " + std::to_string(service.ListenerPort()) + "：正在监听");
  service.StopListener();
  EXPECT_EQ(Panel(form, "ListenerPanel"), "监听端口：已停止");
}

TEST_F(MainFormTest, TheStatusBarShowsTheEncoderAndWhyItDidNotOpen) {
  // The fields are the port name, whether the encoder is open, and the reason for a failure, which
  // is empty when there was none.
  doorlock_.State = {"COM3", false, "编码器无应答，结果 261"};
  const TRequestContext context = Context();
  TRequestService service(context);
  EXPECT_FALSE(service.OpenEncoder());  // before the window, as the program does it
  TMainForm form(context, script_.Dialogs(), service);
  // The failure was reported before this window existed to hear it, so the window has to fetch the
  // encoder's state itself when it is built.
  EXPECT_EQ(Panel(form, "EncoderPanel"), "编码器 COM3：打开失败（编码器无应答，结果 261）");

  doorlock_.State = {"COM3", true, ""};
  EXPECT_TRUE(service.OpenEncoder());
  EXPECT_EQ(Panel(form, "EncoderPanel"), "编码器 COM3：已打开");
  // The test dialog closes it; the window looks again once the dialog is gone.
  doorlock_.State.Open = false;
  // The scripted test dialog only counts its call, so the driver's state was set to closed
  // beforehand, as a real dialog would leave it.
  form.findChild<QAction*>("TestAction")->trigger();
  EXPECT_EQ(Panel(form, "EncoderPanel"), "编码器 COM3：已关闭");

  withDoorlock_ = false;
  // A fresh context is needed because the first one already carries the driver; the first window
  // goes on using that one.
  const TRequestContext bare = Context();
  TRequestService other(bare);
  TMainForm without(bare, script_.Dialogs(), other);
  EXPECT_EQ(Panel(without, "EncoderPanel"), "编码器：没有门锁驱动");
}

TEST_F(MainFormTest, TheStatusBarShowsTheLastRequestAndItsResult) {
  TRequestContext context = Context();
  // A fixed clock makes the time in the panel exact: the fields 2030, 5, 1, 9, 5, 7 must appear
  // padded as 2030-05-01 09:05:07. It is set before the service and the window receive the
  // context.
  context.Now = [] { return *datetime::FromFields({2030, 5, 1, 9, 5, 7, 0}); };
  doorlock_.CardNoToSet = 12345;
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  EXPECT_EQ(Panel(form, "RequestPanel"), "最近请求：无");
  ASSERT_TRUE(service.StartListener());
  // Sends one request closed by a NUL and waits up to a second for the answer, which ends in a NUL
  // too. An error while reading is swallowed because the last request below is left unanswered on
  // purpose.
  const auto send = [&service](const std::string& request) {
    auto client = tcp::Connect("127.0.0.1", service.ListenerPort(), std::chrono::seconds(20));
    client->Write(request + '\0');
    try {
      client->ReadUntil('\0', 1000);
    } catch (const tcp::Error&) {
      // no answer
    }
  };

  send("<r type=\"ReadCard\"/>");
  // The request is served on another thread, so the panel may still show the old text when send
  // returns. Each wait looks for a word that the previous text did not contain, so a stale panel
  // cannot satisfy it.
  EXPECT_EQ(PanelOnceItShows(form, "RequestPanel", "ReadCard"),
            "最近请求 2030-05-01 09:05:07 ReadCard：200 读卡成功");
  doorlock_.Succeeds = false;
  // The room in the panel is put together from the elements c, d and e: 01, 02 and 03 become
  // 010203. The driver is set to fail, so the request is still answered, but with 500.
  send(
      "<r type=\"IssueCard\"><a/><b/><c>01</c><d>02</d><e>03</e><f>G</f><g>2030-05-01</g>"
      "<h>14:00</h><i>2030-05-03</i><j>12:00</j><k>0</k></r>");
  EXPECT_EQ(PanelOnceItShows(form, "RequestPanel", "IssueCard"),
            "最近请求 2030-05-01 09:05:07 IssueCard 房间 010203：500 发卡失败");
  // The element is never closed, so parsing fails before a type or a room is known, and the panel
  // names neither of them.
  send("<r type=\"IssueCard\">");
  EXPECT_THAT(PanelOnceItShows(form, "RequestPanel", "未应答"),
              HasSubstr("最近请求 2030-05-01 09:05:07：未应答（XML parse error"));
  service.StopListener();
}

TEST_F(MainFormTest, TheInterfaceServesWhileTheWindowIsOpenAndStopsBeforeItGoes) {
  const TRequestContext context = Context();
  TRequestService service(context);
  uint16_t port = 0;
  std::vector<std::string> lines;
  // StartInterface returns only when the window has gone, so the checks on the running window are
  // queued first and made from inside its event loop. They keep the port and the memo lines for
  // the comparisons afterwards.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TMainForm*>(widget); form != nullptr && form->isVisible()) {
        port = service.ListenerPort();
        lines = MemoLines(*form);
        // The script grants the password by default, so this close goes through and lets
        // StartInterface return.
        form->close();
      }
    }
  });
  TSignalStop signalStop;
  StartInterface(context, service, script_.Dialogs(), signalStop);
  EXPECT_NE(port, 0);
  EXPECT_THAT(lines, ElementsAre("门锁接口监听服务器已经启动..."));
  // Once StartInterface is back the listener must be down: the service reports port 0, and the
  // port noted while the window was open refuses connections.
  EXPECT_EQ(service.ListenerPort(), 0);
  EXPECT_THROW(tcp::Connect("127.0.0.1", port), tcp::Error);
}

TEST_F(MainFormTest, ClosingNeedsTheAdminPassword) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  form.show();
  script_.passwordGiven = false;
  // Exit has to go through the same password check as closing the window; a refusal leaves the
  // window on screen.
  form.findChild<QAction*>("ExitAction")->trigger();
  EXPECT_TRUE(form.isVisible());
  script_.passwordGiven = true;
  EXPECT_TRUE(form.close());
  // One prompt for the refused exit and one for the granted close: a single attempt must not ask
  // twice.
  EXPECT_EQ(script_.passwordAsked, 2);

  TRequestService other(context);
  // With empty callbacks there is nobody to ask for a password, so closing succeeds at once
  // instead of being blocked.
  TMainForm unguarded(context, TMainFormDialogs{}, other);
  unguarded.show();
  EXPECT_TRUE(unguarded.close());
}

TEST_F(MainFormTest, TheGuardedActionsAskFirstAndTheTestActionDoesNot) {
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  const auto trigger = [&form](const char* action) { form.findChild<QAction*>(action)->trigger(); };

  script_.passwordGiven = false;
  trigger("OptionAction");
  trigger("HistoryAction");
  trigger("ChangePasswordAction");
  EXPECT_EQ(doorlock_.OptionsShown, 0);
  EXPECT_EQ(script_.historyShown, 0);
  EXPECT_EQ(script_.passwordChanged, 0);

  script_.passwordGiven = true;
  trigger("OptionAction");
  trigger("HistoryAction");
  trigger("ChangePasswordAction");
  EXPECT_EQ(doorlock_.OptionsShown, 1);
  EXPECT_EQ(script_.historyShown, 1);
  EXPECT_EQ(script_.passwordChanged, 1);
  // Three refused triggers and three granted ones make six prompts, one for each trigger.
  EXPECT_EQ(script_.passwordAsked, 6);

  // The count stays at six, so the test dialog opened without a prompt.
  trigger("TestAction");
  EXPECT_EQ(script_.testShown, 1);
  EXPECT_EQ(script_.passwordAsked, 6);
}

TEST_F(MainFormTest, WithoutADriverTheSettingsAndTestActionsShowNothing) {
  withDoorlock_ = false;
  const TRequestContext context = Context();
  TRequestService service(context);
  TMainForm form(context, script_.Dialogs(), service);
  // The password is granted here, so the action gets past the prompt and meets the missing driver,
  // which it must cope with.
  form.findChild<QAction*>("OptionAction")->trigger();
  form.findChild<QAction*>("TestAction")->trigger();
  EXPECT_EQ(script_.testShown, 0);
}

TEST_F(MainFormTest, AStopSignalClosesTheWindowAndItsDialogsWithoutThePassword) {
  // Any prompt would now be refused and keep the window open, so the test can finish only if the
  // signal goes round the password.
  script_.passwordGiven = false;
  // Has to exist before SIGTERM is raised, because the signal's default action would end the whole
  // test process.
  TSignalStop signalStop;
  bool aboutReturned = false;
  // Once the window runs, open the about box and send the signal while it is up.
  QTimer::singleShot(0, [&aboutReturned] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TMainForm*>(widget)) {
        // Queued before the about box is opened, because trigger() does not return while the box
        // is up. The signal is raised about 100 ms later from the box's own event loop.
        QTimer::singleShot(100, [] { raise(SIGTERM); });
        form->findChild<QAction*>("AboutAction")->trigger();
        // Reached only after the about box has closed, and nothing but the signal closes it here.
        aboutReturned = true;
      }
    }
  });
  const TRequestContext context = Context();
  TRequestService service(context);
  StartInterface(context, service, script_.Dialogs(), signalStop);

  EXPECT_TRUE(aboutReturned);
  EXPECT_EQ(script_.passwordAsked, 0);
  EXPECT_THAT(Log(), Contains("收到 SIGTERM 信号，程序退出"));
}

TEST_F(MainFormTest, AStopSignalDuringTheClosingPromptStillCloses) {
  TSignalStop signalStop;
  bool safetyNetUsed = false;
  // Plays a user who is still at the password prompt when the signal arrives: it raises SIGTERM,
  // runs events until signalStop reports it, then answers like a refused prompt. That refusal must
  // not cancel the stop.
  const TMainFormDialogs dialogs{[&signalStop](QWidget*) {
                                   raise(SIGTERM);
                                   // The prompt's own loop, until the signal has come through.
                                   while (signalStop.Received() == 0) {
                                     // Sleeps until an event comes, so the arrival of the signal
                                     // itself has to wake the loop.
                                     QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                                   }
                                   return false;
                                 },
                                 {},
                                 {},
                                 {}};
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TMainForm*>(widget)) {
        form->findChild<QAction*>("ExitAction")->trigger();
      }
    }
  });
  // If the window stayed open, StartInterface would never return. After 20 seconds this timer ends
  // the event loop instead, and the flag turns the hang into an ordinary failure.
  QTimer safetyNet;
  safetyNet.setSingleShot(true);
  QObject::connect(&safetyNet, &QTimer::timeout, [&safetyNetUsed] {
    safetyNetUsed = true;
    QApplication::exit();
  });
  safetyNet.start(20000);
  const TRequestContext context = Context();
  TRequestService service(context);
  StartInterface(context, service, dialogs, signalStop);
  EXPECT_FALSE(safetyNetUsed) << "the window stayed open";
}

// Uses no fixture, so it has to make sure of an application object itself before it builds a
// widget.
TEST(AboutForm, ShowsTheTitleAndVersion) {
  static int argc = 1;
  static char name[] = "lockgate_window_test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  TAboutForm about(nullptr);
  EXPECT_EQ(about.windowTitle().toStdString(), "关于 HaldenOrvik门锁接口");
  EXPECT_EQ(about.lblAppTitle->text().toStdString(), "HaldenOrvik门锁接口");
  EXPECT_EQ(about.lblVersion->text().toStdString(), "版本 1.0.0.0");
  EXPECT_EQ(about.OKButton->text().toStdString(), "确定(&O)");
  EXPECT_FALSE(about.CommentsMemo->isEnabled());
  EXPECT_EQ(about.size(), QSize(413, 262));
}

}  // namespace
}  // namespace lockgate

// The gateway's one window: it shows the request service (a line in its message list when the
// listener starts and one when it stops, a message box when it cannot start, and in its status
// bar the listener, the encoder and the last request) and offers its actions (exit, lock
// settings, lock test, issued-card history, administrator password, about). Closing it ends the
// program and needs the administrator password, except when the system asks the program to stop.
#pragma once

#include <QList>
#include <QMainWindow>
#include <functional>
#include <string>

#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/host/RequestServiceUnit.h"

class QAction;
class QEventLoop;
class QIcon;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;

namespace lockgate {

class TSignalStop;

// The dialogs behind the window's guarded actions, supplied by their own modules. An empty member
// stands for a dialog the program does not have: closing and the guarded actions then ask for
// nothing, and an action that would only show that dialog does nothing.
struct TMainFormDialogs {
  std::function<bool(QWidget* owner)> CheckAdminPassword;
  std::function<void(QWidget* owner)> ChangeAdminPassword;
  std::function<void(QWidget* owner)> ShowDoorlockTest;
  std::function<void(QWidget* owner)> ShowIssueCardHistory;
};

class TMainForm : public QMainWindow, private TRequestServiceObserver {
  Q_OBJECT

 public:
  // The window watches service from now until it is destroyed; service must outlive it.
  TMainForm(const TRequestContext& context, TMainFormDialogs dialogs, TRequestService& service);
  ~TMainForm() override;

  // Shows the window and returns once it has closed.
  void ShowModal();
  // Closes the window without the password: the system asked the program to stop. Logged.
  void StopBySignal(int signalNumber);

  void ShowAbout();

  // The action icons: 0 settings, 1 password, 2 about, 3 exit.
  const QList<QIcon>& Images() const { return ImageList; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();

  void CreateStatusPanels();

  void ListenerStarting() override;
  void ListenerListening(uint16_t port) override;
  void ListenerFailed(const std::string& reason) override;
  void ListenerStopped() override;
  void EncoderChanged(const TEncoderState& state) override;
  // Comes on a connection thread; the panel changes on the window's own.
  void RequestServed(const TRequestOutcome& outcome) override;

  void ExitActionExecute();
  void OptionActionExecute();
  void TestActionExecute();
  void HistoryActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  bool AdminPasswordGiven();

  const TRequestContext& context_;
  const TMainFormDialogs dialogs_;
  TRequestService& service_;

  QStatusBar* StatusBar;
  QLabel* ListenerPanel;
  QLabel* EncoderPanel;
  QLabel* RequestPanel;
  QMenuBar* MainMenu;
  QPlainTextEdit* InfoMemo;
  QToolBar* ToolBar;
  QList<QIcon> ImageList;
  QAction* ExitAction;
  QAction* OptionAction;
  QAction* TestAction;
  QAction* HistoryAction;
  QAction* ChangePasswordAction;
  QAction* AboutAction;

  bool stopping_ = false;
  QEventLoop* modalLoop_ = nullptr;
};

// Whether the program has a screen to show its window and message boxes on.
enum class TScreen { kShown, kNone };

// Runs the window over the service: creates the window, starts the service's listener, shows the
// window until it closes, stops the listener and destroys the window, so the window shows both
// the start and the stop and requests end before anything they use goes away. A stop signal,
// also one that came before the window was shown, closes it. serving, when given, learns the
// listener's port (0 when it did not start) once the listener has been started.
//
// Without a screen nobody would see the error box of a listener that cannot start, and the
// program would run on for ever without one: the listener is started before the window, and
// when it fails this returns false at once (ListenerFailure says why), for the program to end
// with a failure its service manager sees. True otherwise.
bool StartInterface(const TRequestContext& context, TRequestService& service,
                    const TMainFormDialogs& dialogs, TSignalStop& signalStop,
                    TScreen screen = TScreen::kShown,
                    const std::function<void(uint16_t listenerPort)>& serving = {});

}  // namespace lockgate

// The gateway's one window: it owns the TCP listener on which the PMS sends its door-lock
// requests, shows a short message list and offers five actions (exit, lock settings, lock test,
// administrator password, about). Closing it ends the program and needs the administrator
// password, except when the system asks the program to stop.
#pragma once

#include <QList>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "lockgate/base/RequestContextUnit.h"

class QAction;
class QEventLoop;
class QIcon;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;

namespace tcp {
class Connection;
class Server;
}  // namespace tcp

namespace lockgate {

class TSignalStop;

// The dialogs behind the window's guarded actions, supplied by their own modules. An empty member
// stands for a dialog the program does not have: closing and the guarded actions then ask for
// nothing, and an action that would only show that dialog does nothing.
struct TMainFormDialogs {
  std::function<bool(QWidget* owner)> CheckAdminPassword;
  std::function<void(QWidget* owner)> ChangeAdminPassword;
  std::function<void(QWidget* owner)> ShowDoorlockTest;
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // Creating the window starts the listener (see FormCreate).
  TMainForm(const TRequestContext& context, TMainFormDialogs dialogs);
  // Stops the listener first: requests end before anything they use goes away.
  ~TMainForm() override;

  // Shows the window and returns once it has closed.
  void ShowModal();
  // Closes the window without the password: the system asked the program to stop. Logged.
  void StopBySignal(int signalNumber);

  void StartListener();
  void StopListener();
  void ShowAbout();
  // The port the listener took; 0 while it is not listening.
  uint16_t ListenerPort() const;

  // The action icons: 0 settings, 1 password, 2 about, 3 exit.
  const QList<QIcon>& Images() const { return ImageList; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void TCPServerExecute(tcp::Connection& connection);

  void ExitActionExecute();
  void OptionActionExecute();
  void TestActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  bool AdminPasswordGiven();

  const TRequestContext& context_;
  const TMainFormDialogs dialogs_;

  QStatusBar* StatusBar;
  QMenuBar* MainMenu;
  QPlainTextEdit* InfoMemo;
  QToolBar* ToolBar;
  QList<QIcon> ImageList;
  QAction* ExitAction;
  QAction* OptionAction;
  QAction* TestAction;
  QAction* ChangePasswordAction;
  QAction* AboutAction;
  std::unique_ptr<tcp::Server> TCPServer;

  bool stopping_ = false;
  QEventLoop* modalLoop_ = nullptr;
};

// Runs the window: creates it, shows it until it closes, and destroys it (which stops the
// listener). A stop signal, also one that came before the window was shown, closes it.
void StartInterface(const TRequestContext& context, const TMainFormDialogs& dialogs,
                    TSignalStop& signalStop);

}  // namespace lockgate

#include "lockgate/host/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <exception>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/ProgramTitle.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/AboutFormUnit.h"
#include "lockgate/host/RequestServiceUnit.h"
#include "lockgate/host/SignalStopUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "platform/stopsignal/stopsignal.h"
#include "platform/tcp/tcp.h"

namespace lockgate {
namespace {

constexpr int kClientWidth = 857;
constexpr int kClientHeight = 442;
constexpr int kHighestPort = 65535;

enum ImageIndex { kSettingsImage = 0, kPasswordImage = 1, kAboutImage = 2, kExitImage = 3 };

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace

TMainForm::TMainForm(const TRequestContext& context, TMainFormDialogs dialogs)
    : context_(context), dialogs_(std::move(dialogs)) {
  setObjectName("MainForm");
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  setStatusBar(StatusBar);
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  setMenuBar(MainMenu);
  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName("InfoMemo");
  setCentralWidget(InfoMemo);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  addToolBar(ToolBar);
  QStyle* style = QApplication::style();
  ImageList = {style->standardIcon(QStyle::SP_ComputerIcon),
               style->standardIcon(QStyle::SP_DialogApplyButton),
               style->standardIcon(QStyle::SP_MessageBoxInformation),
               style->standardIcon(QStyle::SP_DialogCloseButton)};
  CreateActions();
  CreateMenus();
  CreateToolBar();
  resize(kClientWidth, kClientHeight);
  CentreOnScreen(this);
  FormCreate();
}

TMainForm::~TMainForm() { StopListener(); }

void TMainForm::CreateActions() {
  const auto action = [this](const char* name, const char* caption, void (TMainForm::*handler)(),
                             int image) {
    auto* created = new QAction(QString::fromUtf8(caption), this);
    created->setObjectName(name);
    if (image >= 0) created->setIcon(ImageList[image]);
    connect(created, &QAction::triggered, this, handler);
    return created;
  };
  ExitAction = action("ExitAction", "退出(&X)", &TMainForm::ExitActionExecute, kExitImage);
  OptionAction =
      action("OptionAction", "选项(&O)...", &TMainForm::OptionActionExecute, kSettingsImage);
  TestAction = action("TestAction", "测试(&T)", &TMainForm::TestActionExecute, -1);
  ChangePasswordAction = action("ChangePasswordAction", "更改管理员密码(&C)",
                                &TMainForm::ChangePasswordActionExecute, kPasswordImage);
  AboutAction = action("AboutAction", "关于(&A)...", &TMainForm::AboutActionExecute, kAboutImage);
}

void TMainForm::CreateMenus() {
  QMenu* file = MainMenu->addMenu(QString::fromUtf8("文件(&F)"));
  file->addAction(ExitAction);
  QMenu* tools = MainMenu->addMenu(QString::fromUtf8("工具(&T)"));
  tools->addAction(OptionAction);
  tools->addAction(TestAction);
  tools->addSeparator();
  tools->addAction(ChangePasswordAction);
  QMenu* help = MainMenu->addMenu(QString::fromUtf8("帮助(&H)"));
  help->addAction(AboutAction);
}

void TMainForm::CreateToolBar() {
  ToolBar->addAction(OptionAction);
  ToolBar->addAction(ChangePasswordAction);
  ToolBar->addSeparator();
  ToolBar->addAction(AboutAction);
  ToolBar->addSeparator();
  ToolBar->addAction(ExitAction);
}

// Every text-to-date-time conversion of the program reads one fixed shape ("yyyy-MM-dd" and
// "hh:mm:ss", '-' and ':'), which no regional setting of the user can change.
void TMainForm::FormCreate() {
  const QString title = QString::fromUtf8(kAppTitle);
  // The application's name, not its display name: on X11 a display name is appended to the
  // caption of every other window, and the dialogs' captions must read as they are.
  QCoreApplication::setApplicationName(title);
  setWindowTitle(title);
  try {
    StartListener();
  } catch (const std::exception& e) {
    // Nobody may be watching a screen: the log keeps the reason too.
    context_.LogFile.Write(e.what());
    QMessageBox::critical(this, title, QString::fromUtf8(e.what()));
  }
}

void TMainForm::StartListener() {
  const int port = context_.SysOption.DoorlockPortNo;
  TCPServer = std::make_unique<tcp::Server>(
      tcp::ServerOptions{.port = static_cast<uint16_t>(port)},
      [this](tcp::Connection& connection) { TCPServerExecute(connection); });
  InfoMemo->appendPlainText(QString::fromUtf8("门锁接口监听服务器已经启动..."));
  if (port < 0 || port > kHighestPort) {
    throw tcp::Error("cannot listen on port " + std::to_string(port) + ": no such port");
  }
  TCPServer->Start();
}

void TMainForm::StopListener() {
  if (!TCPServer) return;
  TCPServer->Stop();
  TCPServer.reset();
  InfoMemo->appendPlainText(QString::fromUtf8("接口监听服务器已经停止。"));
}

uint16_t TMainForm::ListenerPort() const {
  return TCPServer && TCPServer->Active() ? TCPServer->LocalPort() : 0;
}

void TMainForm::TCPServerExecute(tcp::Connection& connection) {
  ServeDoorlockRequest(connection, context_);
}

void TMainForm::ShowModal() {
  if (stopping_) return;
  QEventLoop loop;
  modalLoop_ = &loop;
  show();
  loop.exec();
  modalLoop_ = nullptr;
}

void TMainForm::StopBySignal(int signalNumber) {
  if (stopping_) return;
  stopping_ = true;
  context_.LogFile.Write(std::string("收到 ") + stopsignal::Catcher::Name(signalNumber) +
                         " 信号，程序退出");
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A stop signal that comes while the prompt is up cancels the prompt; the signal then decides,
  // so stopping_ is looked at again after the prompt.
  if (!stopping_ && !AdminPasswordGiven() && !stopping_) {
    event->ignore();
    return;
  }
  event->accept();
  if (modalLoop_ != nullptr) modalLoop_->quit();
}

bool TMainForm::AdminPasswordGiven() {
  return !dialogs_.CheckAdminPassword || dialogs_.CheckAdminPassword(this);
}

void TMainForm::ShowAbout() {
  TAboutForm about(this);
  about.exec();
}

void TMainForm::ExitActionExecute() { close(); }

void TMainForm::OptionActionExecute() {
  if (AdminPasswordGiven() && context_.Doorlock != nullptr) context_.Doorlock->ShowOptions();
}

void TMainForm::TestActionExecute() {
  if (context_.Doorlock != nullptr && dialogs_.ShowDoorlockTest) dialogs_.ShowDoorlockTest(this);
}

void TMainForm::ChangePasswordActionExecute() {
  if (AdminPasswordGiven() && dialogs_.ChangeAdminPassword) dialogs_.ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute() { ShowAbout(); }

void StartInterface(const TRequestContext& context, const TMainFormDialogs& dialogs,
                    TSignalStop& signalStop) {
  TMainForm form(context, dialogs);
  QObject::connect(&signalStop, &TSignalStop::Requested, &form, &TMainForm::StopBySignal);
  if (signalStop.Received() != 0) form.StopBySignal(signalStop.Received());
  form.ShowModal();
}

}  // namespace lockgate

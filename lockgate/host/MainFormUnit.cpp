/*
 * Shows the request service in a window and keeps the program running until that window closes.
 * StartInterface builds the window, which registers itself as the service's observer, and
 * ShowModal then runs a local event loop until a close is accepted. News from the service comes
 * back through the observer calls and ends up as text in the status panels and the message list;
 * what arrives on a connection thread is posted to the window's own. A close by the user has to
 * pass the password prompt in closeEvent, while a stop signal sets stopping_ first and so goes
 * past it.
 */
#include "lockgate/host/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/ProgramTitle.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/AboutFormUnit.h"
#include "lockgate/host/SignalStopUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "platform/stopsignal/stopsignal.h"

namespace lockgate {
namespace {

constexpr int kClientWidth = 857;
constexpr int kClientHeight = 442;

// The values are positions in ImageList, so they must keep the order in which the constructor
// fills that list.
enum ImageIndex { kSettingsImage = 0, kPasswordImage = 1, kAboutImage = 2, kExitImage = 3 };

// port is an int so that a configured number outside the port range is shown as it was set: 70000
// stays 70000, where a uint16_t would turn it into 4464.
QString ListenerText(int port, const std::string& state) {
  return QString::fromUtf8("监听端口 " + std::to_string(port) + "：" + state);
}

// An open encoder wins over any failure text, and no failure text means it is simply closed. A
// failure without a port name is shown alone: the service's state for a missing driver, with an
// empty port name, reads "编码器：没有门锁驱动".
QString EncoderText(const TEncoderState& state) {
  const std::string port = state.PortName.empty() ? "" : " " + state.PortName;
  if (state.Open) return QString::fromUtf8("编码器" + port + "：已打开");
  if (state.Failure.empty()) return QString::fromUtf8("编码器" + port + "：已关闭");
  if (state.PortName.empty()) return QString::fromUtf8("编码器：" + state.Failure);
  return QString::fromUtf8("编码器" + port + "：打开失败（" + state.Failure + "）");
}

// Type and room are left out when empty, as for a request whose XML did not parse. An answered one
// ends in code and message, such as "：200 " and the message; an unanswered one ends in the reason,
// in brackets.
QString RequestText(const TRequestOutcome& outcome) {
  std::string text = "最近请求 " + datetime::FormatStamp(outcome.Time);
  if (!outcome.Type.empty()) text += " " + outcome.Type;
  if (!outcome.RoomNo.empty()) text += " 房间 " + outcome.RoomNo;
  text += outcome.Answered ? "：" + outcome.ResultCode + " " + outcome.ResultMessage
                           : "：未应答（" + outcome.ResultMessage + "）";
  return QString::fromUtf8(text);
}

// Centres within the available area, which leaves out task bars and the like. Without a primary
// screen the window stays where it is.
void CentreOnScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace

// The order matters: the panels go into StatusBar, the actions take their icons from ImageList,
// and the menus and tool bar take the finished actions. FormCreate comes last because it lets the
// service call into the window, which needs the panels and InfoMemo by then.
TMainForm::TMainForm(const TRequestContext& context, TMainFormDialogs dialogs,
                     TRequestService& service)
    : context_(context), dialogs_(std::move(dialogs)), service_(service) {
  setObjectName("MainForm");
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  setStatusBar(StatusBar);
  CreateStatusPanels();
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

// SetObserver takes the lock that Notify holds during a call, so a RequestServed still running on
// a connection thread finishes before the window's parts are destroyed.
TMainForm::~TMainForm() { service_.SetObserver(nullptr); }

// The request panel has the only non-zero stretch, so it takes the width the other two leave.
void TMainForm::CreateStatusPanels() {
  const auto panel = [this](const char* name, const char* text, int stretch) {
    auto* label = new QLabel(QString::fromUtf8(text), StatusBar);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar->addWidget(label, stretch);
    return label;
  };
  ListenerPanel = panel("ListenerPanel", "监听端口：未启动", 0);
  EncoderPanel = panel("EncoderPanel", "编码器：未打开", 0);
  RequestPanel = panel("RequestPanel", "最近请求：无", 1);
}

// A negative image leaves the action without an icon; any other value must be a valid position in
// ImageList.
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
  HistoryAction = action("HistoryAction", "发卡记录(&R)...", &TMainForm::HistoryActionExecute, -1);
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
  tools->addAction(HistoryAction);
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
  // The encoder state asked for below reaches the window only through the observer, so registering
  // has to come first.
  service_.SetObserver(this);
  // The encoder was opened before the window existed.
  service_.ShowEncoderState();
}

void TMainForm::ListenerStarting() {
  InfoMemo->appendPlainText(QString::fromUtf8("门锁接口监听服务器已经启动..."));
  ListenerPanel->setText(ListenerText(context_.SysOption.DoorlockPortNo, "正在启动"));
}

// Shows the port the server reports, while the starting and failed texts show the configured one.
void TMainForm::ListenerListening(uint16_t port) {
  ListenerPanel->setText(ListenerText(port, "正在监听"));
}

// The panel is set first because the box returns only once it is dismissed. Notify holds the
// observer lock all that time, so nothing run from here may call SetObserver or ShowEncoderState.
void TMainForm::ListenerFailed(const std::string& reason) {
  ListenerPanel->setText(
      ListenerText(context_.SysOption.DoorlockPortNo, "未能监听（" + reason + "）"));
  QMessageBox::critical(this, QString::fromUtf8(kAppTitle), QString::fromUtf8(reason));
}

void TMainForm::ListenerStopped() {
  InfoMemo->appendPlainText(QString::fromUtf8("接口监听服务器已经停止。"));
  ListenerPanel->setText(QString::fromUtf8("监听端口：已停止"));
}

void TMainForm::EncoderChanged(const TEncoderState& state) {
  EncoderPanel->setText(EncoderText(state));
}

// The text is built here, on the connection thread, so the posted call does not depend on outcome
// still existing. The call must stay queued and not wait: StopListener, run on the window's
// thread, waits for the connection threads, and the two would then wait for each other.
void TMainForm::RequestServed(const TRequestOutcome& outcome) {
  // A window already being destroyed drops the call.
  QMetaObject::invokeMethod(
      this, [this, text = RequestText(outcome)] { RequestPanel->setText(text); },
      Qt::QueuedConnection);
}

// modalLoop_ points at a local object, so it is set only while the loop runs. If a signal came
// before this call, the window is never shown.
void TMainForm::ShowModal() {
  if (stopping_) return;
  QEventLoop loop;
  modalLoop_ = &loop;
  show();
  loop.exec();
  modalLoop_ = nullptr;
}

// Only the first signal counts. stopping_ must be set before close(), because closeEvent reads it
// to decide whether to ask for the password.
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
  // Null when a signal closes the window before ShowModal has started its loop.
  if (modalLoop_ != nullptr) modalLoop_->quit();
}

// The emptiness test comes first because calling an empty std::function throws. No success is
// remembered, so each guarded action asks again.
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
  if (context_.Doorlock == nullptr || !dialogs_.ShowDoorlockTest) return;
  dialogs_.ShowDoorlockTest(this);
  // The dialog may have opened or closed the encoder.
  service_.ShowEncoderState();
}

void TMainForm::HistoryActionExecute() {
  if (AdminPasswordGiven() && dialogs_.ShowIssueCardHistory) dialogs_.ShowIssueCardHistory(this);
}

void TMainForm::ChangePasswordActionExecute() {
  if (AdminPasswordGiven() && dialogs_.ChangeAdminPassword) dialogs_.ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute() { ShowAbout(); }

bool StartInterface(const TRequestContext& context, TRequestService& service,
                    const TMainFormDialogs& dialogs, TSignalStop& signalStop, TScreen screen,
                    const std::function<void(uint16_t listenerPort)>& serving) {
  if (screen == TScreen::kNone && !service.StartListener()) return false;
  TMainForm form(context, dialogs, service);
  // The result is not needed here: on failure the window has already shown the reason, and it
  // stays open without a listener.
  if (screen == TScreen::kShown) service.StartListener();
  if (serving) serving(service.ListenerPort());
  // Connecting before looking at Received leaves no gap in which a signal could be missed. If one
  // is seen both ways, stopping_ makes the second call do nothing.
  QObject::connect(&signalStop, &TSignalStop::Requested, &form, &TMainForm::StopBySignal);
  if (signalStop.Received() != 0) form.StopBySignal(signalStop.Received());
  form.ShowModal();
  service.StopListener();
  return true;
}

}  // namespace lockgate

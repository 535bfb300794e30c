/*
 * Builds a modal dialog for trying the lock driver by hand, and turns each button click into one
 * driver call or one card issue. The constructor creates the controls and then fills in the two
 * times, which the handlers later read back from the boxes as text. Port, beep, read and erase
 * clicks go straight to the driver, while a write goes through TGuestCardIssuer, which also gets
 * the record manager. Handlers take the context's RequestLock around that work, so a click waits
 * for whoever else holds the lock.
 */
#include "lockgate/lock/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>

#include "lockgate/base/PromptBoxUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "lockgate/lock/GuestCardIssueUnit.h"
#include "platform/datetime/datetime.h"

namespace lockgate {
namespace {

constexpr QSize kClientSize(599, 394);
constexpr QSize kButtonSize(75, 25);
constexpr QSize kCodeBoxSize(71, 21);
constexpr QSize kTimeBoxSize(121, 21);
// DateTime counts days, so an hour is 1/24 and two days are simply 2.
constexpr datetime::DateTime kOneHour = 1.0 / 24;
constexpr datetime::DateTime kTwoDays = 2;
const char* const kGuestName = "Test";

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int left,
                       int top) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(QRect(QPoint(left, top), kButtonSize));
  // Qt makes a push button in a dialog an auto-default one, and Enter in a text box would then
  // click such a button, here possibly a card operation.
  button->setAutoDefault(false);
  return button;
}

QLineEdit* NewBox(QWidget* parent, const char* name, const QString& text, int left, int top,
                  QSize size) {
  auto* box = new QLineEdit(text, parent);
  box->setObjectName(name);
  box->setGeometry(QRect(QPoint(left, top), size));
  return box;
}

void NewLabel(QWidget* parent, const QString& text, int left, int top, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  // No layout manages the label, so it has to take its size from its text itself.
  label->adjustSize();
  if (buddy != nullptr) label->setBuddy(buddy);
}

std::string Text(const QLineEdit* box) { return box->text().toStdString(); }

}  // namespace

TDoorlockTestForm::TDoorlockTestForm(const TRequestContext& context, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), context_(context) {
  setObjectName("DoorlockTestForm");
  setWindowTitle(QStringLiteral("测试"));
  // The controls sit at fixed pixel positions and would not follow a resize.
  setFixedSize(kClientSize);
  // Has to come before FormCreate, which writes into the time boxes made here.
  CreateControls();
  FormCreate();
}

void TDoorlockTestForm::CreateControls() {
  OpenPortBtn = NewButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24);
  beepBtn = NewButton(this, "beepBtn", "Beep", 280, 24);
  ClosePortBtn = NewButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24);

  RoomBuildingCodeTxt = NewBox(this, "RoomBuildingCodeTxt", "00", 160, 152, kCodeBoxSize);
  RoomFloorCodeTxt = NewBox(this, "RoomFloorCodeTxt", "01", 280, 152, kCodeBoxSize);
  RoomNoTxt = NewBox(this, "RoomNoTxt", "01", 424, 152, kCodeBoxSize);
  NewLabel(this, QStringLiteral("楼号:"), 104, 152, RoomBuildingCodeTxt);
  NewLabel(this, QStringLiteral("楼层:"), 248, 152, RoomFloorCodeTxt);
  NewLabel(this, QStringLiteral("房号:"), 392, 152, RoomNoTxt);

  CheckInDateTimeTxt = NewBox(this, "CheckInDateTimeTxt", "", 160, 200, kTimeBoxSize);
  CheckOutDateTimeTxt = NewBox(this, "CheckOutDateTimeTxt", "", 336, 200, kTimeBoxSize);
  NewLabel(this, QStringLiteral("起始时间："), 96, 200, CheckInDateTimeTxt);
  NewLabel(this, QStringLiteral("到"), 304, 200, CheckOutDateTimeTxt);

  IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
  IsCopyCheckBox->setObjectName("IsCopyCheckBox");
  IsCopyCheckBox->setGeometry(320, 256, 57, 17);
  WriteCardBtn = NewButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248);

  CardNoTxt = NewBox(this, "CardNoTxt", "", 160, 304, kTimeBoxSize);
  NewLabel(this, QStringLiteral("卡号"), 104, 312, CardNoTxt);
  ReadCardBtn = NewButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304);
  EraseCardBtn = NewButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304);

  connect(OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
  connect(beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
  connect(ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
  connect(WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
  connect(ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
  connect(EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);
}

// Proposes a stay that has already begun: opened at 14:00 on the 1st, the form shows 13:00 on the
// 1st to 14:00 on the 3rd. Both times derive from a single reading of the clock, so they are
// exactly two days and one hour apart.
void TDoorlockTestForm::FormCreate() {
  const datetime::DateTime now = context_.Now();
  CheckInDateTimeTxt->setText(QString::fromStdString(datetime::FormatStamp(now - kOneHour)));
  CheckOutDateTimeTxt->setText(QString::fromStdString(datetime::FormatStamp(now + kTwoDays)));
}

void TDoorlockTestForm::OpenPortBtnClick() {
  if (context_.Doorlock == nullptr) return;
  // Held until the handler returns, so the driver call runs entirely under the lock. The click
  // runs on the window's thread, which stands still while it waits here and while the driver
  // works.
  std::lock_guard encoderInUse(context_.RequestLock);
  context_.Doorlock->OpenPort();
}

void TDoorlockTestForm::ClosePortBtnClick() {
  if (context_.Doorlock == nullptr) return;
  std::lock_guard encoderInUse(context_.RequestLock);
  context_.Doorlock->ClosePort();
}

void TDoorlockTestForm::beepBtnClick() {
  if (context_.Doorlock == nullptr) return;
  std::lock_guard encoderInUse(context_.RequestLock);
  context_.Doorlock->Beep();
}

// The typed times go onto the card and into the record as they are: the delays that a request's
// times get are not applied here.
void TDoorlockTestForm::WriteCardBtnClick() {
  // The codes are passed on exactly as typed, and the registration identifier stays empty because
  // no check-in stands behind a test card.
  TGuestCardRequest request{.RegisterId = "",
                            .BuildingCode = Text(RoomBuildingCodeTxt),
                            .FloorCode = Text(RoomFloorCodeTxt),
                            .RoomCode = Text(RoomNoTxt),
                            .GuestName = kGuestName,
                            .IsCopy = IsCopyCheckBox->isChecked()};
  // Both times are parsed before the lock is taken, so the message box for a mistyped time never
  // holds up other users of the encoder. The first time that fails ends the click with nothing
  // written.
  try {
    request.CheckInTime = datetime::Parse(Text(CheckInDateTimeTxt));
    request.CheckOutTime = datetime::Parse(Text(CheckOutDateTimeTxt));
  } catch (const datetime::ConversionError& error) {
    ShowPromptBox(this, QMessageBox::Critical, QString::fromStdString(error.what()));
    return;
  }
  std::lock_guard encoderInUse(context_.RequestLock);
  // Whether the room's stamp was kept is for the PMS to hear; here the log tells it.
  TGuestCardIssuer(context_.SysOption, context_.Doorlock, context_.RecordManager, context_.Now)
      .Issue(request);
}

void TDoorlockTestForm::ReadCardBtnClick() {
  // Stays 0 without a driver, and also after a failed read, as ReadCard then leaves it alone; a 0
  // in the box therefore means that no number was read.
  int64_t cardNo = 0;
  if (context_.Doorlock != nullptr) {
    std::lock_guard encoderInUse(context_.RequestLock);
    context_.Doorlock->ReadCard(cardNo);
  }
  CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
  if (context_.Doorlock == nullptr) return;
  std::lock_guard encoderInUse(context_.RequestLock);
  context_.Doorlock->EraseCard();
}

// The form lives on the stack: exec returns only once the dialog is closed, and the controls,
// being its children, are destroyed with it.
void ShowDoorlockTestForm(QWidget* owner, const TRequestContext& context) {
  TDoorlockTestForm form(context, owner);
  form.exec();
}

}  // namespace lockgate

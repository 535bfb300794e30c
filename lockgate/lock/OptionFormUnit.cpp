/*
 * Builds the settings window in code at fixed pixel positions and moves four settings between its
 * controls and the TOption. The constructor creates the controls, connects the buttons and calls
 * FormCreate last, because that fills controls which must already exist. OKBtnClick copies the
 * values back under the request lock and releases it before saving and showing a message, so card
 * requests do not wait on the file or the user. Cancel closes the dialog without touching the
 * option.
 */
#include "lockgate/lock/OptionFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/PromptBoxUnit.h"

namespace lockgate {
namespace {

// The four rows start at 24, 64, 104 and 144. The last ends at 165, above the buttons at 176, so a
// fifth row needs a taller window and lower buttons.
constexpr QSize kClientSize(281, 218);
constexpr int kLabelLeft = 24;
constexpr int kFieldLeft = 112;
constexpr int kFieldWidth = 129;
constexpr int kDTEditWidth = 121;
constexpr int kFieldHeight = 21;
constexpr int kRowTop = 24;
constexpr int kRowStep = 40;

// The item texts are also the stored values, so rewording one leaves settings saved under the old
// text with no match in the list.
const QStringList kSoftwareNames = {"TQ 2.1", "TQ 3.1"};
const QStringList kPortNames = {"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

// The parent widget owns the label and deletes it with itself, as with the controls made by the
// helpers below.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int row) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(kLabelLeft, kRowTop + row * kRowStep, kFieldLeft - kLabelLeft, kFieldHeight);
  return label;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, int width, int row) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(kFieldLeft, kRowTop + row * kRowStep, width, kFieldHeight);
  return edit;
}

QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items, int row) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setEditable(false);
  list->addItems(items);
  list->setGeometry(kFieldLeft, kRowTop + row * kRowStep, kFieldWidth, kFieldHeight);
  return list;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, int left) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(left, 176, 75, 25);
  return button;
}

// Selects the item whose text is exactly the stored one, or nothing.
void SelectExactly(QComboBox* list, const std::string& stored) {
  // findText gives -1 when nothing matches, for example for "tq 2.1", and setCurrentIndex(-1)
  // clears the selection. Without that the list would stay on its first item, and OK would save a
  // choice nobody made.
  list->setCurrentIndex(
      list->findText(QString::fromStdString(stored), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The selected item's text, empty when nothing is selected.
std::string Selection(const QComboBox* list) {
  return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

}  // namespace

TOptionForm::TOptionForm(TOption& option, std::mutex& requestLock, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      option_(option),
      requestLock_(requestLock) {
  setObjectName("OptionForm");
  setWindowTitle(QStringLiteral("Kelv门锁接口配置"));
  setFixedSize(kClientSize);

  ServerLabel = NewLabel(this, "ServerLabel", QStringLiteral("服务器："), 0);
  ServerEdit = NewEdit(this, "ServerEdit", kFieldWidth, 0);
  SoftwareNameLabel = NewLabel(this, "SoftwareNameLabel", QStringLiteral("门锁软件："), 1);
  SoftwareNameCmb = NewList(this, "SoftwareNameCmb", kSoftwareNames, 1);
  PortNameLabel = NewLabel(this, "PortNameLabel", QStringLiteral("端    口："), 2);
  PortNameCmb = NewList(this, "PortNameCmb", kPortNames, 2);
  DTLabel = NewLabel(this, "DTLabel", QStringLiteral("多路电梯"), 3);
  DTEdit = NewEdit(this, "DTEdit", kDTEditWidth, 3);
  ServerLabel->setBuddy(ServerEdit);
  SoftwareNameLabel->setBuddy(SoftwareNameCmb);
  PortNameLabel->setBuddy(PortNameCmb);
  DTLabel->setBuddy(DTEdit);

  // With a width of 75, left edges of 56 and 150 leave a margin of 56 on both sides of the
  // 281-pixel window.
  OKBtn = NewButton(this, "OKBtn", QStringLiteral("确定"), 56);
  OKBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", QStringLiteral("取消"), 150);
  connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
}

// Mirrors the assignments in OKBtnClick; a setting added to one belongs in the other too.
void TOptionForm::FormCreate() {
  ServerEdit->setText(QString::fromStdString(option_.Server));
  SelectExactly(SoftwareNameCmb, option_.SoftwareName);
  SelectExactly(PortNameCmb, option_.PortName);
  DTEdit->setText(QString::fromStdString(option_.DT));
}

void TOptionForm::OKBtnClick() {
  {
    // Waits for a card request in progress to finish, then keeps new ones out until all four
    // fields are changed, so no request sees a mix of old and new values.
    std::lock_guard noCardBeingWritten(requestLock_);
    option_.Server = ServerEdit->text().toStdString();
    option_.SoftwareName = Selection(SoftwareNameCmb);
    option_.PortName = Selection(PortNameCmb);
    option_.DT = DTEdit->text().toStdString();
  }
  try {
    option_.Save();
  } catch (const std::exception& error) {
    ShowPromptBox(this, QMessageBox::Critical, QString::fromStdString(error.what()));
    return;
  }
  ShowPromptBox(this, QMessageBox::Information,
                QStringLiteral("请重新启动程序,以启用设置的参数！"));
  accept();
}

void ShowOptionForm(TOption& option, std::mutex& requestLock) {
  // The form can live on the stack because exec returns only once the dialog has closed.
  TOptionForm form(option, requestLock);
  form.exec();
}

}  // namespace lockgate

// The lock test dialog: the front-desk operator works the encoder by hand, without the hotel
// software (open and close it, write a guest card for a room and a stay, read the number of the
// card on it, erase it). Writing goes through the same issue sequence as a PMS request, record
// store included, with the guest name "Test". The dialog shows no outcome of its own: the driver
// logs it.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lockgate {

struct TRequestContext;

class TDoorlockTestForm : public QDialog {
  Q_OBJECT

 public:
  // Every button that drives the encoder holds the context's request lock for the whole of its
  // work, so a button and a PMS request never drive the encoder at once.
  TDoorlockTestForm(const TRequestContext& context, QWidget* owner);

  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
  QLineEdit* RoomBuildingCodeTxt;
  QLineEdit* RoomFloorCodeTxt;
  QLineEdit* RoomNoTxt;
  QLineEdit* CheckInDateTimeTxt;
  QLineEdit* CheckOutDateTimeTxt;
  QCheckBox* IsCopyCheckBox;
  QPushButton* WriteCardBtn;
  QLineEdit* CardNoTxt;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;

 private slots:
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  // A time box that does not hold a date and time stops the write with an error box, before
  // anything reaches the encoder or the record store.
  void WriteCardBtnClick();
  // Shows the number of the card on the encoder; 0 when there is none.
  void ReadCardBtnClick();
  void EraseCardBtnClick();

 private:
  // Fills the time boxes: from an hour ago until two days from now.
  void FormCreate();
  void CreateControls();

  const TRequestContext& context_;
};

// What the main window's test action does: shows the dialog modally over owner and destroys it
// when it closes.
void ShowDoorlockTestForm(QWidget* owner, const TRequestContext& context);

}  // namespace lockgate

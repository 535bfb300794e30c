// The lock settings dialog: where an administrator sets how the gateway reaches the encoder (the
// lock software's server and version, the encoder port and the lift data written into cards).
// It edits four of the lock driver's seven keys and saves all seven.
#pragma once

#include <QDialog>
#include <mutex>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lockgate {

class TOption;

class TOptionForm : public QDialog {
  Q_OBJECT

 public:
  // requestLock is the lock a request holds while it drives the encoder: connection threads read
  // option's DT while they write cards, so its fields change only under that lock.
  TOptionForm(TOption& option, std::mutex& requestLock, QWidget* owner = nullptr);

  QLabel* ServerLabel;
  QLineEdit* ServerEdit;
  QLabel* SoftwareNameLabel;
  QComboBox* SoftwareNameCmb;
  QLabel* PortNameLabel;
  QComboBox* PortNameCmb;
  QLabel* DTLabel;
  QLineEdit* DTEdit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private slots:
  // Stores the four controls, saves, asks for a restart and closes. When the file cannot be
  // written the error is shown and the dialog stays open; the new values are in force until
  // the program ends all the same.
  void OKBtnClick();

 private:
  // Shows the stored values; a list whose stored text is none of its items selects nothing.
  void FormCreate();

  TOption& option_;
  std::mutex& requestLock_;
};

// What the lock driver's ShowOptions does: shows the dialog modally, without an owner, and
// destroys it when it closes.
void ShowOptionForm(TOption& option, std::mutex& requestLock);

}  // namespace lockgate

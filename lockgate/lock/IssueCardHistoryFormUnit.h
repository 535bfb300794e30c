// The issued-card history dialog: the front desk searches the cards the gateway issued by room,
// guest, card number and issue date, newest first, each with its local times, whether it was a
// new card or a copy and whether the encoder wrote it. It reads the record store on a connection
// of its own (TIssueCardHistory, on Client.db or the hotel's shared database) and shows what it
// could not read in place of the records.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace lockgate {

class TIssueCardHistory;
struct TIssuedCard;

// Opens the history the dialog searches (TIssueCardHistory::Open); throws THistoryError.
using THistoryOpener = std::function<std::unique_ptr<TIssueCardHistory>()>;

class TIssueCardHistoryForm : public QDialog {
  Q_OBJECT

 public:
  // The most records one search shows; the dialog says when more matched.
  static constexpr int kMostRows = 1000;

  // Searches the history openHistory opens; opens showing the newest records.
  TIssueCardHistoryForm(THistoryOpener openHistory, QWidget* owner);
  ~TIssueCardHistoryForm() override;

  QLineEdit* RoomNoEdit;
  QLineEdit* GuestNameEdit;
  QLineEdit* CardNoEdit;
  QCheckBox* FromCheck;
  QDateEdit* FromDateEdit;
  QCheckBox* ToCheck;
  QDateEdit* ToDateEdit;
  QPushButton* SearchBtn;
  QTableWidget* RecordGrid;
  QLabel* CountLabel;
  QPushButton* CloseBtn;

 private slots:
  void SearchBtnClick();

 private:
  void CreateControls();
  void ShowRecords(const std::vector<TIssuedCard>& records);

  const THistoryOpener openHistory_;
  std::unique_ptr<TIssueCardHistory> history_;
};

// What the main window's history action does: shows the dialog modally over owner.
void ShowIssueCardHistoryForm(QWidget* owner, THistoryOpener openHistory);

}  // namespace lockgate

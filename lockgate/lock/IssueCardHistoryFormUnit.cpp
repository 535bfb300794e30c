/*
 * Builds the history dialog's window and turns its boxes into one query at a time. The constructor
 * creates the controls and then runs a first search, so the boxes must exist before SearchBtnClick
 * reads them. A search collects the criteria into a TIssueCardSearch, opens the history if none is
 * held, and hands the result to ShowRecords, which refills the grid and the count line. A
 * THistoryError ends in the count line in place of the records, and the held history is dropped.
 */
#include "lockgate/lock/IssueCardHistoryFormUnit.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "lockgate/lock/IssueCardHistoryUnit.h"

namespace lockgate {
namespace {

constexpr QSize kInitialSize(900, 520);
// How far back the from box is preset. The preset filters nothing until its check box is ticked.
constexpr int kDefaultDays = 30;
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// The grid's columns from left to right. The values index kColumnTitles and the cells of a row, so
// a new column goes before kColumnCount and needs its title at the same position in that array.
enum Column {
  kIssuedColumn,
  kRoomColumn,
  kGuestColumn,
  kCardNoColumn,
  kKindColumn,
  kOutcomeColumn,
  kCheckInColumn,
  kCheckOutColumn,
  kCardStartColumn,
  kRegisterIdColumn,
  kColumnCount
};

const char* const kColumnTitles[kColumnCount] = {"发卡时间",   "房间号", "客人",     "卡号",
                                                 "新卡/复制",  "结果",   "入住时间", "离店时间",
                                                 "卡起始时间", "登记号"};

// A time the record lacks becomes an empty cell, not a formatted zero date.
QString TimeText(const std::optional<datetime::DateTime>& time) {
  return time ? QString::fromStdString(datetime::FormatStamp(*time)) : QString();
}

QDateEdit* NewDateEdit(QWidget* parent, const char* name, const QDate& date) {
  auto* edit = new QDateEdit(date, parent);
  edit->setObjectName(name);
  edit->setDisplayFormat(kDateFormat);
  edit->setCalendarPopup(true);
  return edit;
}

QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setClearButtonEnabled(true);
  return edit;
}

std::optional<datetime::DateTime> Start(const QDate& date) {
  return DayStart(date.year(), date.month(), date.day());
}

// The upper bound is exclusive, so the chosen day counts in full: with 2024-03-31 in the to box
// the search stops before the start of 2024-04-01, and a card issued late on the 31st is still
// found.
std::optional<datetime::DateTime> End(const QDate& date) {
  return DayAfter(date.year(), date.month(), date.day());
}

}  // namespace

TIssueCardHistoryForm::TIssueCardHistoryForm(THistoryOpener openHistory, QWidget* owner)
    : QDialog(owner), openHistory_(std::move(openHistory)) {
  setObjectName("IssueCardHistoryForm");
  setWindowTitle(QStringLiteral("发卡记录"));
  resize(kInitialSize);
  CreateControls();
  // Both date boxes start unticked and the text boxes empty, so this first search has no
  // conditions and brings the newest records of the whole store.
  SearchBtnClick();
}

// Defined here, where TIssueCardHistory is a complete type: the header only declares it, and
// history_'s unique_ptr needs the full type to delete it.
TIssueCardHistoryForm::~TIssueCardHistoryForm() = default;

void TIssueCardHistoryForm::CreateControls() {
  RoomNoEdit = NewEdit(this, "RoomNoEdit");
  GuestNameEdit = NewEdit(this, "GuestNameEdit");
  CardNoEdit = NewEdit(this, "CardNoEdit");
  const QDate today = QDate::currentDate();
  FromCheck = new QCheckBox(QStringLiteral("从"), this);
  FromCheck->setObjectName("FromCheck");
  FromDateEdit = NewDateEdit(this, "FromDateEdit", today.addDays(-kDefaultDays));
  ToCheck = new QCheckBox(QStringLiteral("到"), this);
  ToCheck->setObjectName("ToCheck");
  ToDateEdit = NewDateEdit(this, "ToDateEdit", today);
  SearchBtn = new QPushButton(QStringLiteral("查询"), this);
  SearchBtn->setObjectName("SearchBtn");
  // Enter in one of the text boxes runs the search.
  SearchBtn->setDefault(true);
  connect(SearchBtn, &QPushButton::clicked, this, &TIssueCardHistoryForm::SearchBtnClick);

  auto* criteria = new QGridLayout;
  // Puts a label in the given column and its field in the next one, so the calls below step by
  // two: 0, 2 and 4 leave 1, 3 and 5 to the fields.
  const auto labelled = [this, criteria](const char* text, QWidget* field, int row, int column) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setBuddy(field);
    criteria->addWidget(label, row, column);
    criteria->addWidget(field, row, column + 1);
  };
  labelled("房间号：", RoomNoEdit, 0, 0);
  labelled("客人：", GuestNameEdit, 0, 2);
  labelled("卡号：", CardNoEdit, 0, 4);
  criteria->addWidget(FromCheck, 1, 0);
  criteria->addWidget(FromDateEdit, 1, 1);
  criteria->addWidget(ToCheck, 1, 2);
  criteria->addWidget(ToDateEdit, 1, 3);
  criteria->addWidget(SearchBtn, 1, 5);

  RecordGrid = new QTableWidget(0, kColumnCount, this);
  RecordGrid->setObjectName("RecordGrid");
  QStringList titles;
  for (const char* title : kColumnTitles) titles << QString::fromUtf8(title);
  RecordGrid->setHorizontalHeaderLabels(titles);
  RecordGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  RecordGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  RecordGrid->verticalHeader()->setVisible(false);
  RecordGrid->horizontalHeader()->setStretchLastSection(true);

  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  CloseBtn = new QPushButton(QStringLiteral("关闭"), this);
  CloseBtn->setObjectName("CloseBtn");
  // Without this a push button in a dialog takes over as the default when it gets the focus, and
  // Enter there would close the dialog.
  CloseBtn->setAutoDefault(false);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CountLabel, 1);
  bottom->addWidget(CloseBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(criteria);
  layout->addWidget(RecordGrid, 1);
  layout->addLayout(bottom);
}

void TIssueCardHistoryForm::SearchBtnClick() {
  TIssueCardSearch search;
  // Trimmed, since the spaces around a pasted value would become part of what is searched for; a
  // box holding nothing but spaces asks for nothing.
  search.RoomNo = RoomNoEdit->text().trimmed().toStdString();
  search.GuestName = GuestNameEdit->text().trimmed().toStdString();
  search.CardNo = CardNoEdit->text().trimmed().toStdString();
  // An unticked box leaves its bound empty, whatever date it shows.
  if (FromCheck->isChecked()) search.IssuedFrom = Start(FromDateEdit->date());
  if (ToCheck->isChecked()) search.IssuedBefore = End(ToDateEdit->date());
  // One more than shown, to tell whether there were more.
  search.Limit = kMostRows + 1;
  try {
    // Opened at the first search rather than in the constructor, so a store that cannot be opened
    // still leaves a usable dialog with the reason in it. Later searches reuse the same
    // connection.
    if (!history_) history_ = openHistory_();
    ShowRecords(history_->Search(search));
  } catch (const THistoryError& error) {
    // A store that opens later (a restored backup) is tried again at the next search.
    history_.reset();
    // The rows of the previous search go, or they would pass for the answer to this one.
    RecordGrid->setRowCount(0);
    CountLabel->setText(QStringLiteral("无法读取发卡记录：") +
                        QString::fromStdString(error.what()));
  }
}

void TIssueCardHistoryForm::ShowRecords(const std::vector<TIssuedCard>& records) {
  // The search may bring one record more than the grid shows: of 1001 records the first 1000 are
  // shown, and the last serves only to choose the count line's text.
  const int shown = std::min<int>(static_cast<int>(records.size()), kMostRows);
  RecordGrid->setRowCount(shown);
  for (int row = 0; row < shown; ++row) {
    const TIssuedCard& card = records[static_cast<size_t>(row)];
    const auto cell = [this, row](Column column, const QString& text) {
      // The table takes ownership of the item and deletes the one it replaces, so repeated
      // searches do not pile up items.
      RecordGrid->setItem(row, column, new QTableWidgetItem(text));
    };
    cell(kIssuedColumn, TimeText(card.OpratingTime));
    cell(kRoomColumn, QString::fromStdString(card.RoomNo));
    cell(kGuestColumn, QString::fromStdString(card.GuestName));
    cell(kCardNoColumn, QString::fromStdString(card.CardNo));
    cell(kKindColumn, card.IsCopy ? QStringLiteral("复制") : QStringLiteral("新卡"));
    cell(kOutcomeColumn, card.CardWritten() ? QStringLiteral("已写卡") : QStringLiteral("未写卡"));
    cell(kCheckInColumn, TimeText(card.CheckInTime));
    cell(kCheckOutColumn, TimeText(card.CheckOutTime));
    cell(kCardStartColumn, TimeText(card.LastCheckInTime));
    cell(kRegisterIdColumn, QString::fromStdString(card.RegisterId));
  }
  RecordGrid->resizeColumnsToContents();
  // Tests the number of records found, not the number shown: exactly 1000 matches give the plain
  // total, 1001 give the request to narrow the search.
  CountLabel->setText(
      static_cast<int>(records.size()) > kMostRows
          ? QStringLiteral("显示最近的 %1 条，还有更多；请缩小查询范围").arg(kMostRows)
          : QStringLiteral("共 %1 条").arg(shown));
}

// The form lives on the stack for the length of exec(), so its history, and the connection with
// it, is closed by the time this returns.
void ShowIssueCardHistoryForm(QWidget* owner, THistoryOpener openHistory) {
  TIssueCardHistoryForm form(std::move(openHistory), owner);
  form.exec();
}

}  // namespace lockgate

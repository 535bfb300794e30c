// The lock test dialog on the whole card chain: the LockCore driver, libLockCore, libtessera and
// a simulated encoder on a pseudo-terminal linked as COM1, with the record store on Client.db.
// The card the simulator holds is read back through LockCore, as the front desk would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>
#include <fstream>

#include "lockcore/LockCore.h"
#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/base/tests/WidgetTestSupport.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/DoorlockTestFormUnit.h"
#include "lockgate/lock/IssueCardHistoryFormUnit.h"
#include "lockgate/lock/IssueCardHistoryUnit.h"
#include "lockgate/lock/KelvDoorlockUnit.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "sim/encoder/encoder_on_pty.h"
#include "sim/lockcards/lock_cards.h"

namespace lockgate {
namespace {

using testing::Click;
using testing::ModalSteps;
using testing::Type;

// The driver reads this code from LockCore.ini, while the simulated encoder takes its keys from
// kHotel. The first four digits, 4B3A, are the two bytes of kHotel, so change both together.
constexpr const char* kHotelCode = "4B3A0123456789ABCDEF0123";
constexpr lockcards::HotelCode kHotel{0x4B, 0x3A};
constexpr mifare::Uid kUid = {0xC1, 0x7E, 0x5A, 0x7D};

struct CardOnEncoder {
  int32_t result = -1;
  std::string room, guest, period;
  int32_t cardNo = 0;
};

CardOnEncoder ReadBack() {
  char room[LOCKCORE_TEXT_SIZE], guest[LOCKCORE_TEXT_SIZE], period[LOCKCORE_TEXT_SIZE],
      text[LOCKCORE_TEXT_SIZE], five[LOCKCORE_TEXT_SIZE], eight[LOCKCORE_TEXT_SIZE];
  int32_t isCopy = 0, eleven = 0, twelve = 0;
  CardOnEncoder card;
  card.result = ReadCard(room, guest, period, text, five, 0, 0, eight, &card.cardNo, &isCopy,
                         &eleven, &twelve);
  // The buffers start uninitialised, so they are copied only after the driver reports success; a
  // failed read may leave them without a terminated string.
  if (card.result == LOCKCORE_OK) {
    card.room = room;
    card.guest = guest;
    card.period = period;
  }
  return card;
}

constexpr int kHistoryCardNoColumn = 3;

// Looks the box up by object name and type. An unknown name yields null, which the tests here
// would dereference, so a control renamed in the dialog must be renamed here too.
QLineEdit* Box(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }
QPushButton* Button(QWidget& form, const char* name) { return form.findChild<QPushButton*>(name); }

class DoorlockTestFormEncoderTest : public testing::ScratchDirTest {
 protected:
  // Order matters: the directories, the driver's settings and the COM1 link are in place before
  // the doorlock is built, and the tables exist before the record manager is given the database. A
  // failed ASSERT skips the rest and the test body, yet TearDown still runs, possibly with sim_
  // and doorlock_ empty.
  void SetUp() override {
    ScratchDirTest::SetUp();
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    setenv("LOCKCORE_DIR", dir_.c_str(), 1);
    // The temporary stream closes at the end of the statement, so the settings are written out
    // before anything reads them.
    std::ofstream(dir_ / "LockCore.ini")
        << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\nSector=1\r\n";
    std::string error;
    sim_ = encodersim::EncoderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_TRUE(sim_->host().Link(dir_ / "COM1", &error)) << error;
    sim_->encoder().SetKeySupplier(lockcards::HotelKeys(kHotel));
    sim_->encoder().PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid));

    option_.FileName = sysOption_.FileName = dir_ / "Option.ini";
    log_ = std::make_unique<TLogFile>(dir_ / "test.LOG", sysOption_);
    testing::CreateClientDb(dir_ / "Client.db", CLIENT_SCHEMA);
    store_ = std::make_unique<TDoorlockRecordManager>(dir_ / "Client.db", *log_);
    doorlock_ = std::make_unique<TKelvDoorlock>(option_, *log_, requestLock_);
  }
  // Goes from user to used: the doorlock, then the session, then the simulated encoder at the
  // other end of the link, and last the base class's teardown, since the link and the files live
  // in dir_.
  void TearDown() override {
    doorlock_.reset();
    EndSession();
    sim_.reset();
    ScratchDirTest::TearDown();
  }

  // Opens the dialog as the main window's test action does and lets step work it; the encoder
  // is opened first with the dialog's own button, as an operator starts.
  void WithDialog(const std::function<void(TDoorlockTestForm&)>& step) {
    // The clock lambda reads now_ on each call, so a step can move the time while the dialog is
    // open.
    const TRequestContext context{
        option_,      sysOption_,      *log_,        doorlock_.get(),
        store_.get(), keepConnection_, requestLock_, [this] { return now_; }};
    ModalSteps steps;
    steps.Then<TDoorlockTestForm>([&step](TDoorlockTestForm& form) {
      Click(Button(form, "OpenPortBtn"));
      step(form);
      form.close();
    });
    // The steps are queued and started first, because ShowDoorlockTestForm returns only once the
    // form has closed. AllRan then fails the test if the dialog did not come up.
    steps.Start();
    ShowDoorlockTestForm(nullptr, context);
    EXPECT_TRUE(steps.AllRan());
  }

  std::vector<testing::Row> IssueRecords() {
    return testing::Database(dir_ / "Client.db")
        .Rows("select RegisterId, CardNo, RoomNo, GuestName from T_IssueCardRecord");
  }

  QApplication& application_ = testing::TestApplication();
  std::unique_ptr<encodersim::EncoderOnPty> sim_;
  TOption option_{""};
  TSysOption sysOption_{"", "mirvek"};
  std::unique_ptr<TLogFile> log_;
  std::unique_ptr<TDoorlockRecordManager> store_;
  std::mutex requestLock_;
  std::unique_ptr<TKelvDoorlock> doorlock_;
  std::atomic<bool> keepConnection_{false};
  // Cards are written for stays to come.
  datetime::DateTime now_ = *datetime::FromFields({2031, 5, 1, 13, 30, 15, 0});
};

TEST_F(DoorlockTestFormEncoderTest, DefaultsWriteTheCardForTestAndRecordRoom000101) {
  sysOption_.SaveDoorlockRecord = true;
  WithDialog([](TDoorlockTestForm& form) {
    Click(Button(form, "WriteCardBtn"));
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "1");
  });
  const CardOnEncoder card = ReadBack();
  ASSERT_EQ(card.result, LOCKCORE_OK);
  EXPECT_EQ(card.room, "01");  // these locks know the room code alone
  EXPECT_EQ(card.guest, "Test");
  // Start and end run together as year, month, day, hour and minute: an hour before 13:30 gives
  // 203105011230, two days on gives 203105031330, and the 15 seconds are dropped.
  EXPECT_EQ(card.period, "203105011230203105031330");
  EXPECT_EQ(card.cardNo, 1);
  EXPECT_EQ(IssueRecords(), (std::vector<testing::Row>{{"", "1", "000101", "Test"}}));
}

TEST_F(DoorlockTestFormEncoderTest, TypedTimesReachTheCardUnchangedWhenTheStoreKeepsNoStamps) {
  // Non-zero delays make an unwanted shift visible: 30 or 45 minutes either way would move 09:05
  // or 12:00 in the period.
  sysOption_.DelayMinutes = 30;
  sysOption_.DelayMinutes2 = 45;
  WithDialog([](TDoorlockTestForm& form) {
    Type(Box(form, "RoomFloorCodeTxt"), "03");
    Type(Box(form, "RoomNoTxt"), "12");
    Type(Box(form, "CheckInDateTimeTxt"), "2031-06-01 09:05:00");
    Type(Box(form, "CheckOutDateTimeTxt"), "2031-06-03 12:00:00");
    Click(Button(form, "WriteCardBtn"));
  });
  const CardOnEncoder card = ReadBack();
  ASSERT_EQ(card.result, LOCKCORE_OK);
  EXPECT_EQ(card.room, "12");
  EXPECT_EQ(card.period, "203106010905203106031200");
}

TEST_F(DoorlockTestFormEncoderTest, AWriteWithTheEncoderUnpluggedIsStillRecorded) {
  sysOption_.SaveDoorlockRecord = true;
  // The encoder stops before the dialog opens, so both the open button and the write meet a silent
  // port.
  sim_->StopServing();
  WithDialog([](TDoorlockTestForm& form) { Click(Button(form, "WriteCardBtn")); });
  EXPECT_EQ(IssueRecords(), (std::vector<testing::Row>{{"", "0", "000101", "Test"}}));
  // The driver tried the encoder first, and said why it would not open.
  const std::vector<std::string> log = testing::LogMessages(dir_ / "test.LOG");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "串口打开失败: COM1");
  EXPECT_EQ(log[1], "编码器在 COM1 上没有应答（结果 4）");
  EXPECT_NE(std::find(log.begin(), log.end(), "发卡失败257"), log.end());
}

TEST_F(DoorlockTestFormEncoderTest, ReadShowsZeroWhenNoCardCanBeReadAndEraseCancelsTheCard) {
  // The reads follow the card through four states: blank, written, erased and taken away. Only the
  // written one shows a number; the others give 0.
  WithDialog([this](TDoorlockTestForm& form) {
    Click(Button(form, "ReadCardBtn"));  // a blank card carries no number
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "0");
    Click(Button(form, "WriteCardBtn"));
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "1");
    Click(Button(form, "EraseCardBtn"));
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "0");
    sim_->encoder().RemoveCard();
    Click(Button(form, "ReadCardBtn"));
    EXPECT_EQ(Box(form, "CardNoTxt")->text(), "0");
  });
  EXPECT_NE(ReadBack().result, LOCKCORE_OK);
}

TEST_F(DoorlockTestFormEncoderTest, AMonthThirteenWritesNothing) {
  sysOption_.SaveDoorlockRecord = true;
  const TRequestContext context{
      option_,      sysOption_,      *log_,        doorlock_.get(),
      store_.get(), keepConnection_, requestLock_, [this] { return now_; }};
  ModalSteps steps;
  // WithDialog does not fit here, because it closes the form in the same step as the write, and
  // the error prompt has to be answered in between. So the form is handled twice, before and after
  // the prompt.
  steps
      .Then<TDoorlockTestForm>([](TDoorlockTestForm& form) {
        Click(Button(form, "OpenPortBtn"));
        Type(Box(form, "CheckOutDateTimeTxt"), "2031-13-01 12:00:00");
        Click(Button(form, "WriteCardBtn"));
      })
      .ThenPrompt(QMessageBox::Critical, "'2031-13-01 12:00:00' is not a valid date and time")
      .Then<TDoorlockTestForm>([](TDoorlockTestForm& form) { form.close(); });
  steps.Start();
  ShowDoorlockTestForm(nullptr, context);
  EXPECT_TRUE(steps.AllRan());
  EXPECT_NE(ReadBack().result, LOCKCORE_OK);  // the card is still blank
  EXPECT_TRUE(IssueRecords().empty());
}

// Every cell of the history dialog's grid, row by row.
std::vector<std::vector<std::string>> GridRows(const TIssueCardHistoryForm& history) {
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < history.RecordGrid->rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < history.RecordGrid->columnCount(); ++column) {
      // item() returns null for a cell that was not filled, so this relies on the dialog setting
      // an item even for empty texts such as the last column.
      cells.push_back(history.RecordGrid->item(row, column)->text().toStdString());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

TEST_F(DoorlockTestFormEncoderTest, TheHistoryDialogFindsWhatWasIssuedNewestFirst) {
  sysOption_.SaveDoorlockRecord = true;
  sysOption_.UseNativeDoorlockDb = true;
  // Three writes an hour apart give the card numbers 1, 2 and 0, the last because the card was
  // removed. The times in the form's boxes stay at 12:30:15 and 13:30:15, as filled on opening,
  // although the clock moves on.
  WithDialog([this](TDoorlockTestForm& form) {
    Click(Button(form, "WriteCardBtn"));  // a new card for 000101
    // A DateTime counts in days, so 1.0 / 24 is one hour: 13:30:15 becomes 14:30:15.
    now_ += 1.0 / 24;
    form.IsCopyCheckBox->setChecked(true);
    Click(Button(form, "WriteCardBtn"));  // its copy
    now_ += 1.0 / 24;
    form.IsCopyCheckBox->setChecked(false);
    Type(Box(form, "RoomNoTxt"), "02");
    sim_->encoder().RemoveCard();
    Click(Button(form, "WriteCardBtn"));  // nothing to write on
  });

  using Row = std::vector<std::string>;
  ModalSteps steps;
  steps.Then<TIssueCardHistoryForm>([](TIssueCardHistoryForm& history) {
    EXPECT_EQ(history.windowTitle().toStdString(), "发卡记录");
    // In the ninth column the copy repeats 13:30:15 from the card it copies, while a new card
    // carries the time of its own write, 15:30:15 for the last one.
    EXPECT_THAT(GridRows(history),
                ::testing::ElementsAre(
                    Row{"2031-05-01 15:30:15", "000102", "Test", "0", "新卡", "未写卡",
                        "2031-05-01 12:30:15", "2031-05-03 13:30:15", "2031-05-01 15:30:15", ""},
                    Row{"2031-05-01 14:30:15", "000101", "Test", "2", "复制", "已写卡",
                        "2031-05-01 12:30:15", "2031-05-03 13:30:15", "2031-05-01 13:30:15", ""},
                    Row{"2031-05-01 13:30:15", "000101", "Test", "1", "新卡", "已写卡",
                        "2031-05-01 12:30:15", "2031-05-03 13:30:15", "2031-05-01 13:30:15", ""}));
    EXPECT_EQ(history.CountLabel->text().toStdString(), "共 3 条");

    // Part of a room number is enough: 0101 finds 000101, which has cards 1 and 2, and the card
    // number narrows that to one row.
    Type(history.RoomNoEdit, "0101");
    Type(history.CardNoEdit, "2");
    Click(history.SearchBtn);
    ASSERT_EQ(GridRows(history).size(), 1u);
    EXPECT_EQ(GridRows(history)[0][kHistoryCardNoColumn], "2");

    // Clearing the number leaves the room filter in place, which alone would match two rows again.
    // The start date of 2 May then excludes both, as they were issued on 1 May.
    Type(history.CardNoEdit, "");
    history.FromCheck->setChecked(true);
    history.FromDateEdit->setDate(QDate(2031, 5, 2));
    Click(history.SearchBtn);
    EXPECT_TRUE(GridRows(history).empty());
    EXPECT_EQ(history.CountLabel->text().toStdString(), "共 0 条");
    history.close();
  });
  steps.Start();
  ShowIssueCardHistoryForm(
      nullptr, [this] { return std::make_unique<TIssueCardHistory>(dir_ / "Client.db"); });
  EXPECT_TRUE(steps.AllRan());
}

}  // namespace
}  // namespace lockgate

// The issued-card history on a Client.db that the card record store filled.
#include "lockgate/lock/IssueCardHistoryUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"

namespace lockgate {
namespace {

using testing::Database;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

datetime::DateTime At(int day, int hour, int minute = 0) {
  return *datetime::FromFields({2030, 5, day, hour, minute, 0, 0});
}

class IssueCardHistoryTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    db_ = TDoorlockRecordManager::PathBeside(dir_);
  }

  // Writes the records through the store, as the gateway does, into the shipped schema.
  void Fill() {
    testing::CreateClientDb(db_, CLIENT_SCHEMA);
    WriteRecords();
  }
  void WriteRecords() {
    TLogFile log(dir_ / "test.LOG", sysOption_);
    TDoorlockRecordManager store(db_, log);
    for (const TIssueCardRecord& record : records_)
      ASSERT_TRUE(store.InsertIssueCardRecord(record));
  }

  // The card numbers a search finds, in its order.
  std::vector<std::string> Found(const std::function<void(TIssueCardSearch&)>& ask) {
    TIssueCardSearch search;
    if (ask) ask(search);
    std::vector<std::string> numbers;
    for (const TIssuedCard& card : TIssueCardHistory(db_).Search(search)) {
      numbers.push_back(card.CardNo);
    }
    return numbers;
  }

  static TIssueCardRecord Record(std::string cardNo, std::string roomNo, std::string guest,
                                 datetime::DateTime issued, bool isCopy = false) {
    TIssueCardRecord record;
    record.RegisterId = "R" + cardNo;
    record.CardNo = std::move(cardNo);
    record.RoomNo = std::move(roomNo);
    record.GuestName = std::move(guest);
    record.IsCopy = isCopy;
    record.LastCheckInTime = issued - 1.0 / 48;
    record.CheckInTime = issued - 1.0 / 24;
    record.CheckOutTime = issued + 2;
    record.OpratingTime = issued;
    return record;
  }

  TSysOption sysOption_{dir_ / "Option.ini", "mirvek"};
  std::filesystem::path db_;
  std::vector<TIssueCardRecord> records_ = {
      Record("1", "010203", "张三", At(1, 9)),      Record("2", "010203", "张三", At(1, 10), true),
      Record("3", "010204", "李四", At(2, 23, 59)), Record("0", "020101", "Wang_Wu", At(3, 0)),
      Record("12", "0201%1", "王五", At(4, 12)),
  };
};

TEST_F(IssueCardHistoryTest, FindsByEveryFieldNewestFirst) {
  Fill();
  using Search = TIssueCardSearch;
  struct Case {
    const char* what;
    std::function<void(Search&)> ask;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"everything", nullptr, {"12", "0", "3", "2", "1"}},
      {"a part of the room", [](Search& s) { s.RoomNo = "0102"; }, {"3", "2", "1"}},
      {"a room's % is taken as it stands", [](Search& s) { s.RoomNo = "01%"; }, {"12"}},
      {"a part of the guest", [](Search& s) { s.GuestName = "张"; }, {"2", "1"}},
      {"a guest's _ is taken as it stands", [](Search& s) { s.GuestName = "g_W"; }, {"0"}},
      {"the card number whole", [](Search& s) { s.CardNo = "1"; }, {"1"}},
      {"a day",
       [](Search& s) {
         s.IssuedFrom = At(2, 0);
         s.IssuedBefore = At(3, 0);
       },
       {"3"}},
      {"from a time on", [](Search& s) { s.IssuedFrom = At(3, 0); }, {"12", "0"}},
      {"every field together",
       [](Search& s) {
         s.RoomNo = "0203";
         s.GuestName = "三";
         s.CardNo = "2";
       },
       {"2"}},
      {"the newest few", [](Search& s) { s.Limit = 2; }, {"12", "0"}},
      {"nothing matches", [](Search& s) { s.RoomNo = "9999"; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Found(c.ask), ElementsAreArray(c.found));
  }
}

TEST_F(IssueCardHistoryTest, GivesEveryFieldAsTheStoreWroteIt) {
  Fill();
  TIssueCardSearch second;
  second.CardNo = "2";
  const std::vector<TIssuedCard> found = TIssueCardHistory(db_).Search(second);
  ASSERT_EQ(found.size(), 1u);
  const TIssuedCard& card = found[0];
  const TIssueCardRecord& written = records_[1];
  EXPECT_EQ(card.RegisterId, "R2");
  EXPECT_EQ(card.RoomNo, "010203");
  EXPECT_EQ(card.GuestName, "张三");
  EXPECT_EQ(card.CardType, 1);
  EXPECT_TRUE(card.IsCopy);
  EXPECT_EQ(card.LastCheckInTime, written.LastCheckInTime);
  EXPECT_EQ(card.CheckInTime, written.CheckInTime);
  EXPECT_EQ(card.CheckOutTime, written.CheckOutTime);
  EXPECT_EQ(card.OpratingTime, written.OpratingTime);
  EXPECT_TRUE(card.CardWritten());
  TIssueCardSearch failed;
  failed.CardNo = "0";
  EXPECT_FALSE(TIssueCardHistory(db_).Search(failed).at(0).CardWritten());
}

TEST_F(IssueCardHistoryTest, ARowWithNullsReadsAsEmptyFields) {
  testing::CreateClientDb(db_, CLIENT_SCHEMA);
  Database(db_).Exec("insert into T_IssueCardRecord(CardNo) values ('7')");
  const std::vector<TIssuedCard> found = TIssueCardHistory(db_).Search({});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].CardNo, "7");
  EXPECT_EQ(found[0].RoomNo, "");
  EXPECT_FALSE(found[0].OpratingTime);
  EXPECT_FALSE(found[0].IsCopy);
}

TEST_F(IssueCardHistoryTest, AFileItCannotReadIsAnErrorNamingIt) {
  EXPECT_THAT([this] { TIssueCardHistory history(db_); },
              ::testing::ThrowsMessage<THistoryError>(HasSubstr(db_.string())));
  EXPECT_FALSE(std::filesystem::exists(db_)) << "the history created the file";

  Database(db_).Exec("create table Other(x)");
  TIssueCardHistory history(db_);
  EXPECT_THAT(
      [&history] { history.Search({}); },
      ::testing::ThrowsMessage<THistoryError>(HasSubstr("no such table: T_IssueCardRecord")));
}

TEST_F(IssueCardHistoryTest, ASearchHoldsNoReadThatWouldKeepTheStoreWaiting) {
  // Without the write-ahead log a reader that stayed in the file would lock the store out.
  Database plain(db_);
  plain.Exec(testing::ReadFile(CLIENT_SCHEMA));
  plain.Exec("pragma journal_mode=delete");
  WriteRecords();
  TIssueCardHistory history(db_);
  TIssueCardSearch newest;
  newest.Limit = 1;
  EXPECT_EQ(history.Search(newest).size(), 1u);  // stops before the last row

  sqlite3_busy_timeout(plain.handle(), 0);
  EXPECT_EQ(plain.Exec("insert into T_Room values ('0101', 1)"), SQLITE_OK);
}

TEST_F(IssueCardHistoryTest, TheViewsShowTheLocalTimesTheHistoryReads) {
  testing::CreateClientDb(db_, CLIENT_SCHEMA);
  Database db(db_);
  // A time a hair off its second, midnight, and a day count before 1899-12-30.
  const std::vector<double> times = {39569.5625, At(2, 23, 59) + 59.9996 / 86400, 47969, -1.25};
  for (double time : times) {
    db.Exec("insert into T_IssueCardRecord(CardNo, OpratingTime, CheckInTime) values ('1', " +
            std::to_string(time) + ", null)");
    db.Exec("insert into T_Room values ('" + std::to_string(time) + "', " + std::to_string(time) +
            ")");
  }
  std::vector<std::string> expected;
  for (double time : times) expected.push_back(datetime::FormatStamp(time));
  std::vector<std::string> viewed;
  for (const testing::Row& row :
       db.Rows("select OpratingTime, CheckInTime from V_IssueCardRecord")) {
    viewed.push_back(row[0].value_or("null"));
    EXPECT_FALSE(row[1]) << "a null time stays null";
  }
  EXPECT_THAT(viewed, ElementsAreArray(expected));
  viewed.clear();
  for (const testing::Row& row : db.Rows("select LastCheckInTime from V_Room")) {
    viewed.push_back(row[0].value_or("null"));
  }
  EXPECT_THAT(viewed, ElementsAreArray(expected));
}

TEST(WholeDays, RunFromTheStartOfTheFirstToTheStartOfTheDayAfterTheLast) {
  EXPECT_EQ(DayStart(2030, 5, 1), At(1, 0));
  EXPECT_EQ(DayAfter(2030, 5, 31), *datetime::FromFields({2030, 6, 1, 0, 0, 0, 0}));
  EXPECT_EQ(DayAfter(2028, 2, 28), *datetime::FromFields({2028, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(DayStart(2030, 2, 30));
  EXPECT_FALSE(DayAfter(2030, 13, 1));
}

}  // namespace
}  // namespace lockgate

// The issued-card history on both databases of the record store, Client.db and a PostgreSQL
// server the test starts itself, filled by the record store as the gateway fills them. The same
// cases run on both, so the history reads them alike; what only one has (a file it must not
// create or lock, a setting that holds a password) is tested on that one.
#include "lockgate/lock/IssueCardHistoryUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/DoorlockRecordManagerUnit.h"
#include "lockgate/lock/tests/BothDatabasesTestSupport.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"

namespace lockgate {
namespace {

using testing::Database;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The result of FromFields is dereferenced unchecked, so day, hour and minute must make a real
// time in May 2030.
datetime::DateTime At(int day, int hour, int minute = 0) {
  return *datetime::FromFields({2030, 5, day, hour, minute, 0, 0});
}

// Times count in days, so 1.0 / 48 is half an hour. A card issued on the 1st at 10:00 gets a last
// check-in of 09:30, a check-in of 09:00 and a check-out on the 3rd at 10:00. The four times
// differ, so a history that mixed up two columns would be caught.
TIssueCardRecord Record(std::string cardNo, std::string roomNo, std::string guest,
                        datetime::DateTime issued, bool isCopy = false) {
  TIssueCardRecord record;
  // Must come before cardNo is moved from on the next line.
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

using testing::Backend;
using testing::BackendName;

class IssueCardHistoryTest : public testing::BothDatabasesTest {
 protected:
  // Writes the records through the store, as the gateway does, into the shipped schema.
  void Fill() {
    // The tables have to exist before the store inserts into them.
    ApplySchema();
    TLogFile log(dir_ / "test.LOG", sysOption_);
    // The store lives only as long as this method, so it is gone before a test starts to search.
    // The log is declared first and so outlives it.
    const std::unique_ptr<TDoorlockRecordManager> store =
        TDoorlockRecordManager::Open(RecordStore(), dir_, log);
    for (const TIssueCardRecord& record : records_)
      ASSERT_TRUE(store->InsertIssueCardRecord(record));
  }

  // The history of the gateway's store, found as the gateway finds it.
  std::unique_ptr<TIssueCardHistory> History() {
    return TIssueCardHistory::Open(RecordStore(), dir_);
  }

  // The card numbers a search finds, in its order.
  std::vector<std::string> Found(const std::function<void(TIssueCardSearch&)>& ask) {
    // An empty ask leaves the search at its defaults, which finds every card.
    TIssueCardSearch search;
    if (ask) ask(search);
    std::vector<std::string> numbers;
    for (const TIssuedCard& card : History()->Search(search)) numbers.push_back(card.CardNo);
    return numbers;
  }

  TSysOption sysOption_{dir_ / "Option.ini", "mirvek"};
  // Issue times rise down the list, while the card numbers do not. The values are picked for the
  // edges: "12" contains "1", "Wang_Wu" and "0201%1" hold the wildcards of SQL's like, and cards 3
  // and 0 lie on either side of the midnight that ends 2 May.
  std::vector<TIssueCardRecord> records_ = {
      Record("1", "010203", "张三", At(1, 9)),      Record("2", "010203", "张三", At(1, 10), true),
      Record("3", "010204", "李四", At(2, 23, 59)), Record("0", "020101", "Wang_Wu", At(3, 0)),
      Record("12", "0201%1", "王五", At(4, 12)),
  };
};

INSTANTIATE_TEST_SUITE_P(BothDatabases, IssueCardHistoryTest,
                         ::testing::Values(Backend::kClientDb, Backend::kServer), BackendName);

// The order is by issue time. Card 0 shows it: sorted by number it would come last, but it was
// issued on 3 May and stands second.
TEST_P(IssueCardHistoryTest, FindsByEveryFieldNewestFirst) {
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
         // The lower bound is included and the upper one is not: card 3, issued on the 2nd at
         // 23:59, is found, while card 0, issued at exactly 00:00 on the 3rd, is left out.
         s.IssuedFrom = At(2, 0);
         s.IssuedBefore = At(3, 0);
       },
       {"3"}},
      {"from a time on", [](Search& s) { s.IssuedFrom = At(3, 0); }, {"12", "0"}},
      {"every field together",
       [](Search& s) {
         // The fields narrow each other. Room and guest alone both match cards 1 and 2, and the
         // card number leaves only 2.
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
    // ElementsAreArray compares order and length as well, so an extra card or a wrong order fails
    // the case.
    EXPECT_THAT(Found(c.ask), ElementsAreArray(c.found));
  }
}

TEST_P(IssueCardHistoryTest, GivesEveryFieldAsTheStoreWroteIt) {
  Fill();
  TIssueCardSearch second;
  second.CardNo = "2";
  const std::vector<TIssuedCard> found = History()->Search(second);
  ASSERT_EQ(found.size(), 1u);
  const TIssuedCard& card = found[0];
  // The second record is card 2, the only one written as a copy, so IsCopy is seen to come from
  // its row.
  const TIssueCardRecord& written = records_[1];
  EXPECT_EQ(card.RegisterId, "R2");
  EXPECT_EQ(card.RoomNo, "010203");
  EXPECT_EQ(card.GuestName, "张三");
  // Record() sets no card type, so this is the value a row gets when nobody chose one.
  EXPECT_EQ(card.CardType, 1);
  EXPECT_TRUE(card.IsCopy);
  // The times are compared exactly, not within a tolerance: neither writing nor reading may round
  // them, though a half-hour step has no exact binary fraction.
  EXPECT_EQ(card.LastCheckInTime, written.LastCheckInTime);
  EXPECT_EQ(card.CheckInTime, written.CheckInTime);
  EXPECT_EQ(card.CheckOutTime, written.CheckOutTime);
  EXPECT_EQ(card.OpratingTime, written.OpratingTime);
  EXPECT_TRUE(card.CardWritten());
  TIssueCardSearch failed;
  // Card number 0 marks an issue that wrote no card, which is what CardWritten() tells apart.
  failed.CardNo = "0";
  EXPECT_FALSE(History()->Search(failed).at(0).CardWritten());
}

TEST_P(IssueCardHistoryTest, ARowWithNullsReadsAsEmptyFields) {
  ApplySchema();
  Exec("insert into T_IssueCardRecord(CardNo) values ('7')");
  const std::vector<TIssuedCard> found = History()->Search({});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].CardNo, "7");
  EXPECT_EQ(found[0].RoomNo, "");
  EXPECT_FALSE(found[0].OpratingTime);
  EXPECT_FALSE(found[0].IsCopy);
}

TEST_P(IssueCardHistoryTest, ADatabaseWithoutTheTablesIsAnErrorSaidAsTheStoreSaysIt) {
  // Client.db needs some table so that the file exists. Without the file the opening itself would
  // fail, and the search would never be reached.
  if (!OnServer()) Database(db_path_).Exec("create table Other(x)");
  const std::unique_ptr<TIssueCardHistory> history = History();
  const std::string where = OnServer() ? "RecordStore: " : db_path_.string();
  // Only the search is inside the lambda, so the history must open without complaint and report
  // the absent tables when it is asked.
  EXPECT_THAT([&history] { history->Search({}); },
              ::testing::ThrowsMessage<THistoryError>(HasSubstr(where)));
}

TEST_P(IssueCardHistoryTest, TheViewsShowTheLocalTimesTheHistoryReads) {
  ApplySchema();
  // A time a hair off its second, midnight, and a day count before 1899-12-30.
  const std::vector<double> times = {39569.5625, At(2, 23, 59) + 59.9996 / 86400, 47969, -1.25};
  std::vector<std::string> expected;
  for (size_t i = 0; i < times.size(); ++i) {
    char value[32];
    // Seventeen significant digits bring a double back unchanged, so the time just short of its
    // second reaches the database as it stands here.
    std::snprintf(value, sizeof value, "%.17g", times[i]);
    // The keys sort as text in the views below, which matches the order of the list while they
    // have one digit.
    const std::string key = std::to_string(i);
    Exec("insert into T_IssueCardRecord(CardNo, OpratingTime, CheckInTime) values ('" + key +
         "', " + value + ", null)");
    Exec("insert into T_Room values ('" + key + "', " + value + ")");
    expected.push_back(datetime::FormatStamp(times[i]));
  }
  std::vector<std::string> viewed;
  for (const testing::Row& row :
       Rows("select OpratingTime, CheckInTime from V_IssueCardRecord order by CardNo")) {
    // A null turns into the word "null" and fails the comparison below, where reading an absent
    // value would end the test.
    viewed.push_back(row[0].value_or("null"));
    EXPECT_FALSE(row[1]) << "a null time stays null";
  }
  EXPECT_THAT(viewed, ElementsAreArray(expected));
  viewed.clear();
  for (const testing::Row& row : Rows("select LastCheckInTime from V_Room order by RoomNo")) {
    viewed.push_back(row[0].value_or("null"));
  }
  EXPECT_THAT(viewed, ElementsAreArray(expected));
}

// Tests of a derived fixture form a suite of their own, so the shared cases above are not run
// again for it.
class ClientDbHistoryTest : public IssueCardHistoryTest {};
INSTANTIATE_TEST_SUITE_P(ClientDb, ClientDbHistoryTest, ::testing::Values(Backend::kClientDb),
                         BackendName);

TEST_P(ClientDbHistoryTest, AMissingFileIsAnErrorNamingItAndIsNotCreated) {
  // Opening alone must fail here; no search is made.
  EXPECT_THAT([this] { History(); },
              ::testing::ThrowsMessage<THistoryError>(HasSubstr(db_path_.string())));
  EXPECT_FALSE(std::filesystem::exists(db_path_)) << "the history created the file";
}

TEST_P(ClientDbHistoryTest, ASearchHoldsNoReadThatWouldKeepTheStoreWaiting) {
  // Without the write-ahead log a reader that stayed in the file would lock the store out.
  ApplySchema();
  Database plain(db_path_);
  // SQLite can leave the write-ahead log only while no other connection has the file open, so this
  // comes before the store is opened.
  plain.Exec("pragma journal_mode=delete");
  {
    TLogFile log(dir_ / "test.LOG", sysOption_);
    TDoorlockRecordManager store(db_path_, log);
    for (const TIssueCardRecord& record : records_)
      ASSERT_TRUE(store.InsertIssueCardRecord(record));
  }
  const std::unique_ptr<TIssueCardHistory> history = History();
  TIssueCardSearch newest;
  // With five rows in the table, a limit of one leaves a query with rows still to give, the state
  // in which an unfinished statement would keep its read lock.
  newest.Limit = 1;
  EXPECT_EQ(history->Search(newest).size(), 1u);  // stops before the last row

  // With no busy timeout a lock shows at once as SQLITE_BUSY. The history is still alive at this
  // point, so a lock it kept would make the insert fail.
  sqlite3_busy_timeout(plain.handle(), 0);
  EXPECT_EQ(plain.Exec("insert into T_Room values ('0101', 1)"), SQLITE_OK);
}

class ServerHistoryTest : public IssueCardHistoryTest {};
INSTANTIATE_TEST_SUITE_P(Server, ServerHistoryTest, ::testing::Values(Backend::kServer),
                         BackendName);

TEST_P(ServerHistoryTest, ReadsInSessionsThatCannotWriteAndNeverShowsTheSetting) {
  Fill();
  // A setting with a password is refused, and the message shows neither it nor the setting.
  const std::string withPassword = RecordStore() + " password=secret";
  // The constructor has to throw; reaching the line after it is the failure.
  try {
    TIssueCardHistory refused(withPassword, dir_);
    ADD_FAILURE() << "a setting with a password was taken";
  } catch (const THistoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("RecordStore: "));
    EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
    // The database name is part of the setting and stands for the rest of it.
    EXPECT_THAT(error.what(), Not(HasSubstr(database_.name)));
  }
  EXPECT_EQ(Found(nullptr).size(), records_.size());
  // PostgreSQL reports a session that began a transaction and then went quiet as 'idle in
  // transaction'.
  EXPECT_EQ(
      Server().Number(database_.name, "select count(*) from pg_stat_activity where datname = '" +
                                          database_.name + "' and state = 'idle in transaction'"),
      0)
      << "a search left its transaction open";
}

// DayAfter gives the first moment past a day, which fits the excluded upper bound of a search. It
// carries over a month's end, 31 May to 1 June, and knows leap years, 28 to 29 February 2028. A
// date that does not exist, such as 30 February or month 13, gives no value and is not moved to a
// neighbouring day.
TEST(WholeDays, RunFromTheStartOfTheFirstToTheStartOfTheDayAfterTheLast) {
  EXPECT_EQ(DayStart(2030, 5, 1), At(1, 0));
  EXPECT_EQ(DayAfter(2030, 5, 31), *datetime::FromFields({2030, 6, 1, 0, 0, 0, 0}));
  EXPECT_EQ(DayAfter(2028, 2, 28), *datetime::FromFields({2028, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(DayStart(2030, 2, 30));
  EXPECT_FALSE(DayAfter(2030, 13, 1));
}

}  // namespace
}  // namespace lockgate

#include "lockgate/lock/DoorlockRecordManagerUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"

namespace lockgate {
namespace {

using testing::Database;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogMessages;

// An issue record with the given texts and every other field left at its default.
TIssueCardRecord Record(std::string roomNo, std::string cardNo = "0", std::string text = "") {
  TIssueCardRecord record;
  record.RegisterId = text;
  record.CardNo = std::move(cardNo);
  record.RoomNo = std::move(roomNo);
  record.GuestName = text;
  return record;
}

class RecordManagerTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    db_path_ = TDoorlockRecordManager::PathBeside(dir_);
    log_path_ = dir_ / "20080501.LOG";
  }
  void CreateDatabase() { testing::CreateClientDb(db_path_, CLIENT_SCHEMA); }
  std::vector<std::string> Log() const {
    return std::filesystem::exists(log_path_) ? LogMessages(log_path_) : std::vector<std::string>{};
  }

  TSysOption sys_option_{dir_ / "Option.ini", "mirvek"};
  std::filesystem::path db_path_;
  std::filesystem::path log_path_;
};

TEST_F(RecordManagerTest, MissingFileIsNeitherCreatedNorFatal) {
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  EXPECT_FALSE(store.Connected());
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_THAT(Log()[0], HasSubstr(db_path_.string()));

  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  EXPECT_FALSE(store.UpdateLastCheckInTime("0101", 39569.5));
  EXPECT_FALSE(store.InsertRoom("0101", 39569.5));
  EXPECT_FALSE(store.InsertIssueCardRecord(Record("0101")));

  // Every operation failed on its own and said why, with the reason the file did not open.
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line, lines[0]);
  EXPECT_FALSE(std::filesystem::exists(db_path_));
}

TEST_F(RecordManagerTest, RoomStampIsKeptAsTheDayCount) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  ASSERT_TRUE(store.Connected());
  const datetime::DateTime first = 39569.5625;  // 2008-05-01 13:30
  const datetime::DateTime second = 39571.000694444444;

  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  // An update of an unknown room inserts it and still counts as done.
  EXPECT_TRUE(store.UpdateLastCheckInTime("0101", first));
  EXPECT_EQ(store.GetLastCheckInTime("0101"), first);
  EXPECT_TRUE(store.UpdateLastCheckInTime("0101", second));
  EXPECT_EQ(store.GetLastCheckInTime("0101"), second);
  EXPECT_THAT(Log(), ElementsAre("新建房间0101"));

  Database db(db_path_);
  EXPECT_THAT(db.Rows("select RoomNo, typeof(LastCheckInTime) from T_Room"),
              ElementsAre(ElementsAre("0101", "real")));
  EXPECT_EQ(db.Number("select LastCheckInTime from T_Room"), second);
}

TEST_F(RecordManagerTest, InsertRoomLogsTheNewRoomAndRefusesATwin) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  EXPECT_TRUE(store.InsertRoom("A1203", 39569.5));
  EXPECT_FALSE(store.InsertRoom("A1203", 39570.5));
  EXPECT_EQ(store.GetLastCheckInTime("A1203"), 39569.5);
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "新建房间A1203");
  // The database's own message, without a prefix of ours.
  EXPECT_THAT(lines[1], HasSubstr("UNIQUE constraint failed: T_Room.RoomNo"));
}

TEST_F(RecordManagerTest, NullStampReadsAsNone) {
  CreateDatabase();
  Database(db_path_).Exec("insert into T_Room(RoomNo) values('0101')");
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(RecordManagerTest, TextsSurviveTheRoundTripAsData) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  const std::vector<std::string> texts = {"1'01",    "O'Brien's \"suite\"",     "贵宾楼三层", "?",
                                          ":RoomNo", "x');drop table T_Room;--"};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const datetime::DateTime stamp = 39569 + static_cast<double>(i);
    EXPECT_TRUE(store.UpdateLastCheckInTime(texts[i], stamp));
    EXPECT_EQ(store.GetLastCheckInTime(texts[i]), stamp);
    EXPECT_TRUE(store.InsertIssueCardRecord(Record(texts[i], "0", texts[i])));
  }
  Database db(db_path_);
  const auto rows = db.Rows("select RegisterId, RoomNo, GuestName from T_IssueCardRecord");
  ASSERT_EQ(rows.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_THAT(rows[i], ElementsAre(texts[i], texts[i], texts[i]));
  }
  EXPECT_EQ(db.Rows("select RoomNo from T_Room").size(), texts.size());
}

TEST_F(RecordManagerTest, IssueRecordKeepsEveryFieldWithItsType) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  EXPECT_TRUE(store.InsertIssueCardRecord({.RegisterId = "R-17",
                                           .CardNo = "-1",
                                           .RoomNo = "A0312",
                                           .CardType = 1,
                                           .LastCheckInTime = 39569.5625,
                                           .CheckInTime = 39569.5,
                                           .CheckOutTime = 39571.541666666664,
                                           .IsCopy = true,
                                           .GuestName = "张三",
                                           .OpratingTime = 39569.6}));
  EXPECT_TRUE(store.InsertIssueCardRecord(Record("A0312")));
  Database db(db_path_);
  EXPECT_THAT(
      db.Rows("select RegisterId, CardNo, RoomNo, CardType, typeof(CardType), IsCopy, GuestName,"
              " typeof(LastCheckInTime), typeof(CheckInTime), typeof(CheckOutTime),"
              " typeof(OpratingTime) from T_IssueCardRecord"),
      ElementsAre(
          ElementsAre("R-17", "-1", "A0312", "1", "integer", "1", "张三", "real", "real", "real",
                      "real"),
          ElementsAre("", "0", "A0312", "1", "integer", "0", "", "real", "real", "real", "real")));
  EXPECT_EQ(db.Number("select CheckOutTime from T_IssueCardRecord where RegisterId='R-17'"),
            39571.541666666664);
  EXPECT_EQ(db.Number("select LastCheckInTime from T_IssueCardRecord where RegisterId='R-17'"),
            39569.5625);
}

TEST_F(RecordManagerTest, FileWithoutTablesFailsEachOperationWithTheDatabaseMessage) {
  Database(db_path_).Exec("create table Other(x)");
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  EXPECT_TRUE(store.Connected());
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  EXPECT_FALSE(store.UpdateLastCheckInTime("0101", 1));
  EXPECT_FALSE(store.InsertIssueCardRecord({}));
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("no such table: T_Room"));
  EXPECT_THAT(lines[1], HasSubstr("no such table: T_Room"));
  EXPECT_THAT(lines[2], HasSubstr("no such table: T_IssueCardRecord"));
  // The store goes on working once the tables are there: nothing stays broken.
  Database(db_path_).Exec(testing::ReadFile(CLIENT_SCHEMA));
  EXPECT_TRUE(store.UpdateLastCheckInTime("0101", 1));
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 1);
}

TEST_F(RecordManagerTest, LeavesTheFileFreeForOtherWritersBetweenOperations) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  store.InsertRoom("0101", 1);
  store.InsertRoom("0102", 2);
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 1);

  // A technician's tool writing at once, without waiting: it must not find the file locked.
  Database other(db_path_);
  sqlite3_busy_timeout(other.handle(), 0);
  EXPECT_EQ(other.Exec("update T_Room set LastCheckInTime=5 where RoomNo='0102'"), SQLITE_OK);
  EXPECT_EQ(store.GetLastCheckInTime("0102"), 5);
}

TEST_F(RecordManagerTest, ThreadsShareTheOneStatementSafely) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string room = "R";
      room += std::to_string(t);
      for (int i = 1; i <= kRounds; ++i) {
        if (!store.UpdateLastCheckInTime(room, i)) ++failures;
        if (store.GetLastCheckInTime(room) != i) ++failures;
        if (!store.InsertIssueCardRecord(Record(room, std::to_string(i)))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  Database db(db_path_);
  EXPECT_EQ(db.Number("select count(*) from T_IssueCardRecord"), kThreads * kRounds);
  EXPECT_EQ(db.Number("select count(*) from T_Room"), kThreads);
  EXPECT_EQ(db.Number("select min(LastCheckInTime) from T_Room"), kRounds);
}

}  // namespace
}  // namespace lockgate

// The record store on both of its databases: Client.db, and a PostgreSQL server the test starts
// itself. The same cases run on both, so the two stay equal; what only one of them has (a file
// other programs lock, a server that goes away and comes back) is tested on that one.
#include "lockgate/lock/DoorlockRecordManagerUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/tests/BothDatabasesTestSupport.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"

namespace lockgate {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using testing::Database;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogMessages;
using ::testing::Not;
using testing::Row;
using ::testing::UnorderedElementsAreArray;

// An issue record with the given texts and every other field left at its default.
TIssueCardRecord Record(std::string roomNo, std::string cardNo = "0", std::string text = "") {
  TIssueCardRecord record;
  record.RegisterId = text;
  record.CardNo = std::move(cardNo);
  record.RoomNo = std::move(roomNo);
  record.GuestName = text;
  return record;
}

using testing::Backend;
using testing::BackendName;

// The database messages the cases expect, as each database words them.
struct Messages {
  std::string duplicateRoom;
  std::string noRoomTable;
  std::string noRecordTable;
};

const Messages kClientDbMessages = {"UNIQUE constraint failed: T_Room.RoomNo",
                                    "no such table: T_Room", "no such table: T_IssueCardRecord"};
const Messages kServerMessages = {"duplicate key value violates unique constraint",
                                  "relation \"t_room\" does not exist",
                                  "relation \"t_issuecardrecord\" does not exist"};

class RecordManagerTest : public testing::BothDatabasesTest {
 protected:
  void SetUp() override {
    BothDatabasesTest::SetUp();
    log_path_ = dir_ / "20080501.LOG";
  }

  const Messages& Expected() const { return OnServer() ? kServerMessages : kClientDbMessages; }

  // The database as installation leaves it: with its tables.
  void CreateDatabase() {
    CreateDatabaseWithoutTables();
    ApplySchema();
  }
  // The server's database has no tables until the script is applied.
  void CreateDatabaseWithoutTables() {
    if (!OnServer()) Database(db_path_).Exec("create table Other(x)");
  }
  bool DatabaseExists() {
    if (!OnServer()) return std::filesystem::exists(db_path_);
    return Server().Number("postgres", "select count(*) from pg_database where datname = '" +
                                           database_.name + "'") == 1;
  }

  std::unique_ptr<TDoorlockRecordManager> OpenStore(TLogFile& log) {
    if (OnServer()) return std::make_unique<TDoorlockRecordManager>(RecordStore(), dir_, log);
    return std::make_unique<TDoorlockRecordManager>(db_path_, log);
  }

  std::vector<std::string> Log() const {
    return std::filesystem::exists(log_path_) ? LogMessages(log_path_) : std::vector<std::string>{};
  }

  TSysOption sys_option_{dir_ / "Option.ini", "mirvek"};
  std::filesystem::path log_path_;
};

INSTANTIATE_TEST_SUITE_P(BothDatabases, RecordManagerTest,
                         ::testing::Values(Backend::kClientDb, Backend::kServer), BackendName);

TEST_P(RecordManagerTest, MissingDatabaseIsNeitherCreatedNorFatal) {
  if (OnServer()) Server().Execute("postgres", "drop database " + database_.name);
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_FALSE(store->Connected());
  ASSERT_EQ(Log().size(), 1u);
  // Named by what a technician would look at: the file, or the setting (never its value).
  if (OnServer()) {
    EXPECT_THAT(Log()[0], AllOf(HasSubstr("RecordStore: "), HasSubstr("does not exist"),
                                Not(HasSubstr("user=" + database_.owner))));
  } else {
    EXPECT_THAT(Log()[0], HasSubstr(db_path_.string()));
  }

  EXPECT_EQ(store->GetLastCheckInTime("0101"), 0);
  EXPECT_FALSE(store->UpdateLastCheckInTime("0101", 39569.5));
  EXPECT_FALSE(store->InsertRoom("0101", 39569.5));
  EXPECT_FALSE(store->InsertIssueCardRecord(Record("0101")));

  // Every operation failed on its own and said why, with the reason the database did not open.
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line, lines[0]);
  EXPECT_FALSE(DatabaseExists());
}

TEST_P(RecordManagerTest, RoomStampIsKeptAsTheDayCount) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  ASSERT_TRUE(store->Connected());
  const datetime::DateTime first = 39569.5625;  // 2008-05-01 13:30
  const datetime::DateTime second = 39571.000694444444;

  EXPECT_EQ(store->GetLastCheckInTime("0101"), 0);
  // An update of an unknown room inserts it and still counts as done.
  EXPECT_TRUE(store->UpdateLastCheckInTime("0101", first));
  EXPECT_EQ(store->GetLastCheckInTime("0101"), first);
  EXPECT_TRUE(store->UpdateLastCheckInTime("0101", second));
  EXPECT_EQ(store->GetLastCheckInTime("0101"), second);
  EXPECT_THAT(Log(), ElementsAre("新建房间0101"));

  EXPECT_THAT(Rows("select RoomNo from T_Room"), ElementsAre(ElementsAre("0101")));
  EXPECT_EQ(Number("select LastCheckInTime from T_Room"), second);
  if (!OnServer()) {
    EXPECT_EQ(Database(db_path_).Rows("select typeof(LastCheckInTime) from T_Room")[0][0], "real");
  }
}

TEST_P(RecordManagerTest, InsertRoomLogsTheNewRoomAndRefusesATwin) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_TRUE(store->InsertRoom("A1203", 39569.5));
  EXPECT_FALSE(store->InsertRoom("A1203", 39570.5));
  EXPECT_EQ(store->GetLastCheckInTime("A1203"), 39569.5);
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "新建房间A1203");
  // The database's own message, on one line, without a prefix of ours.
  EXPECT_THAT(lines[1], AllOf(HasSubstr(Expected().duplicateRoom), Not(HasSubstr("\n"))));
  EXPECT_THAT(lines[1], Not(HasSubstr("RecordStore")));
}

TEST_P(RecordManagerTest, NullStampReadsAsNone) {
  CreateDatabase();
  Exec("insert into T_Room(RoomNo) values('0101')");
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 0);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_P(RecordManagerTest, TextsSurviveTheRoundTripAsData) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  const std::vector<std::string> texts = {"1'01",    "O'Brien's \"suite\"",      "贵宾楼三层", "?",
                                          ":RoomNo", "x');drop table T_Room;--", "$1"};
  std::vector<Row> expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const datetime::DateTime stamp = 39569 + static_cast<double>(i);
    EXPECT_TRUE(store->UpdateLastCheckInTime(texts[i], stamp));
    EXPECT_EQ(store->GetLastCheckInTime(texts[i]), stamp);
    EXPECT_TRUE(store->InsertIssueCardRecord(Record(texts[i], "0", texts[i])));
    expected.push_back({texts[i], texts[i], texts[i]});
  }
  EXPECT_THAT(Rows("select RegisterId, RoomNo, GuestName from T_IssueCardRecord"),
              UnorderedElementsAreArray(expected));
  EXPECT_EQ(Rows("select RoomNo from T_Room").size(), texts.size());
}

TEST_P(RecordManagerTest, IssueRecordKeepsEveryField) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_TRUE(store->InsertIssueCardRecord({.RegisterId = "R-17",
                                            .CardNo = "-1",
                                            .RoomNo = "A0312",
                                            .CardType = 1,
                                            .LastCheckInTime = 39569.5625,
                                            .CheckInTime = 39569.5,
                                            .CheckOutTime = 39571.541666666664,
                                            .IsCopy = true,
                                            .GuestName = "张三",
                                            .OpratingTime = 39569.6}));
  EXPECT_TRUE(store->InsertIssueCardRecord(Record("A0312")));
  EXPECT_THAT(Rows("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName"
                   " from T_IssueCardRecord order by RegisterId desc"),
              ElementsAre(ElementsAre("R-17", "-1", "A0312", "1", "1", "张三"),
                          ElementsAre("", "0", "A0312", "1", "0", "")));
  const std::string ours = " from T_IssueCardRecord where RegisterId='R-17'";
  EXPECT_EQ(Number("select LastCheckInTime" + ours), 39569.5625);
  EXPECT_EQ(Number("select CheckInTime" + ours), 39569.5);
  EXPECT_EQ(Number("select CheckOutTime" + ours), 39571.541666666664);
  EXPECT_EQ(Number("select OpratingTime" + ours), 39569.6);
  if (!OnServer()) {
    // SQLite keeps what is bound: the numbers must go in as numbers.
    EXPECT_THAT(Database(db_path_).Rows("select typeof(CardType), typeof(LastCheckInTime),"
                                        " typeof(CheckInTime), typeof(CheckOutTime),"
                                        " typeof(OpratingTime) from T_IssueCardRecord"),
                Each(ElementsAre("integer", "real", "real", "real", "real")));
  }
}

TEST_P(RecordManagerTest, DatabaseWithoutTablesFailsEachOperationWithItsMessage) {
  CreateDatabaseWithoutTables();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_TRUE(store->Connected());
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 0);
  EXPECT_FALSE(store->UpdateLastCheckInTime("0101", 1));
  EXPECT_FALSE(store->InsertIssueCardRecord({}));
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr(Expected().noRoomTable));
  EXPECT_THAT(lines[1], HasSubstr(Expected().noRoomTable));
  EXPECT_THAT(lines[2], HasSubstr(Expected().noRecordTable));
  // The store goes on working once the tables are there: nothing stays broken.
  ApplySchema();
  EXPECT_TRUE(store->UpdateLastCheckInTime("0101", 1));
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 1);
}

TEST_P(RecordManagerTest, ThreadsShareTheOneStatementSafely) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string room = "R";
      room += std::to_string(t);
      for (int i = 1; i <= kRounds; ++i) {
        if (!store->UpdateLastCheckInTime(room, i)) ++failures;
        if (store->GetLastCheckInTime(room) != i) ++failures;
        if (!store->InsertIssueCardRecord(Record(room, std::to_string(i)))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Number("select count(*) from T_IssueCardRecord"), kThreads * kRounds);
  EXPECT_EQ(Number("select count(*) from T_Room"), kThreads);
  EXPECT_EQ(Number("select min(LastCheckInTime) from T_Room"), kRounds);
}

// Two front desks, each with its store on the one database, stamping the same new rooms at the
// same moment: one of them adds each room, the other finds it added and stamps it after; no
// stamp is refused and no error is logged.
TEST_P(RecordManagerTest, TwoDesksStampingTheSameNewRoomsLoseNothing) {
  CreateDatabase();
  constexpr int kRooms = 60;
  const std::filesystem::path logs[] = {dir_ / "A.LOG", dir_ / "B.LOG"};
  std::atomic<int> refused = 0;
  // Both desks start on each room together.
  std::barrier together(2);
  std::vector<std::thread> desks;
  for (int desk = 0; desk < 2; ++desk) {
    desks.emplace_back([&, desk] {
      TLogFile log(logs[desk], sys_option_);
      const auto store = OpenStore(log);
      for (int room = 0; room < kRooms; ++room) {
        std::string roomNo = "R";
        roomNo += std::to_string(room);
        together.arrive_and_wait();
        if (!store->UpdateLastCheckInTime(roomNo, 40000 + desk)) ++refused;
      }
    });
  }
  for (auto& desk : desks) desk.join();
  EXPECT_EQ(refused, 0);
  std::vector<std::string> lines;
  for (const auto& file : logs) {
    if (std::filesystem::exists(file)) {
      for (auto& line : LogMessages(file)) lines.push_back(std::move(line));
    }
  }
  // Each room is logged as new once, by whichever desk added it, and nothing else is logged.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kRooms));
  EXPECT_THAT(lines, Each(HasSubstr("新建房间R")));
  EXPECT_EQ(Number("select count(*) from T_Room"), kRooms);
  EXPECT_EQ(Number("select count(*) from T_Room where LastCheckInTime not in (40000, 40001)"), 0);
}

using ClientDbTest = RecordManagerTest;
INSTANTIATE_TEST_SUITE_P(ClientDb, ClientDbTest, ::testing::Values(Backend::kClientDb),
                         BackendName);

// A technician deletes Client.db while the gateway runs, then puts a copy back.
TEST_P(ClientDbTest, AFileDeletedWhileOpenIsSaidSoUntilOneIsBackUnderItsName) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(db_path_, log);
  ASSERT_TRUE(store.InsertIssueCardRecord(Record("0101", "1")));
  std::filesystem::remove(db_path_);

  EXPECT_FALSE(store.InsertIssueCardRecord(Record("0101", "2")));
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  const std::string removed =
      "database file removed while in use; no record is kept until it is put back: " +
      db_path_.string();
  EXPECT_THAT(Log(), ElementsAre(removed, removed));
  EXPECT_FALSE(std::filesystem::exists(db_path_));

  CreateDatabase();
  // A reopen is tried at most once a second.
  bool stored = false;
  for (int attempt = 0; attempt < 50 && !stored; ++attempt) {
    stored = store.InsertIssueCardRecord(Record("0101", "3"));
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(stored);
  EXPECT_THAT(Rows("select CardNo from T_IssueCardRecord"), ElementsAre(ElementsAre("3")));
}

TEST_P(ClientDbTest, LeavesTheFileFreeForOtherWritersBetweenOperations) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  store->InsertRoom("0101", 1);
  store->InsertRoom("0102", 2);
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 1);

  // A technician's tool writing at once, without waiting: it must not find the file locked.
  Database other(db_path_);
  sqlite3_busy_timeout(other.handle(), 0);
  EXPECT_EQ(other.Exec("update T_Room set LastCheckInTime=5 where RoomNo='0102'"), SQLITE_OK);
  EXPECT_EQ(store->GetLastCheckInTime("0102"), 5);
}

using ServerTest = RecordManagerTest;
INSTANTIATE_TEST_SUITE_P(Server, ServerTest, ::testing::Values(Backend::kServer), BackendName);

// Polls until the store's records work again; the store tries the server at most once a second.
bool RecordsResume(TDoorlockRecordManager& store) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (store.InsertIssueCardRecord(Record("0101", "resumed"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_P(ServerTest, AServerGoneAndBackNeedsNoRestart) {
  CreateDatabase();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  ASSERT_TRUE(store->UpdateLastCheckInTime("0101", 1));

  Server().Stop();
  // Each operation fails on its own, says why on one line, and never waits on the server.
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 0);
  EXPECT_FALSE(store->UpdateLastCheckInTime("0101", 2));
  EXPECT_FALSE(store->InsertIssueCardRecord(Record("0101", "lost")));
  const auto down = Log();
  ASSERT_EQ(down.size(), 4u);
  EXPECT_THAT(down[1], HasSubstr("RecordStore: "));
  EXPECT_THAT(down, Each(Not(HasSubstr("\n"))));

  Server().Start();
  EXPECT_TRUE(RecordsResume(*store));
  EXPECT_EQ(store->GetLastCheckInTime("0101"), 1);
  EXPECT_THAT(Rows("select CardNo from T_IssueCardRecord"), ElementsAre(ElementsAre("resumed")));

  // A restart while the store was idle is noticed before the next statement: no failure at all.
  const size_t before = Log().size();
  Server().Stop();
  Server().Start();
  EXPECT_TRUE(store->UpdateLastCheckInTime("0101", 3));
  EXPECT_EQ(Log().size(), before);
}

TEST_P(ServerTest, AServerAwayAtStartIsReachedLater) {
  CreateDatabase();
  Server().Stop();
  TLogFile log(log_path_, sys_option_);
  const auto store = OpenStore(log);
  EXPECT_FALSE(store->Connected());
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("RecordStore: ")));
  Server().Start();
  EXPECT_TRUE(RecordsResume(*store));
  EXPECT_TRUE(store->Connected());
}

TEST_P(ServerTest, AnUnusableRecordStoreIsNamedAndItsSecretsNeverLogged) {
  CreateDatabase();
  for (const std::string& extra : {std::string(" hots=db"), std::string(" password=Sekr1t")}) {
    SCOPED_TRACE(extra);
    std::filesystem::remove(log_path_);
    TLogFile log(log_path_, sys_option_);
    TDoorlockRecordManager store(RecordStore() + extra, dir_, log);
    EXPECT_FALSE(store.InsertIssueCardRecord(Record("0101")));
    const auto lines = Log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines, Each(HasSubstr("RecordStore: ")));
    EXPECT_THAT(lines, Each(Not(HasSubstr("Sekr1t"))));
  }
  EXPECT_THAT(Log()[0], HasSubstr("password file"));
}

TEST_P(ServerTest, ThePasswordComesFromThePasswordFileBesideTheProgram) {
  CreateDatabase();
  // A clerk's role of its own, which must give its password.
  const std::string clerk = database_.name + "_clerk";
  Server().Execute("postgres", "create role " + clerk + " login password 'Sekr1t' in role " +
                                   pgsql::testing::Server::kPasswordGroup);
  Server().Execute(database_.name, "grant select, insert, update on T_Room to " + clerk);
  const std::string recordStore = Server().ConnectionString(database_.name, clerk);
  auto passwordFile = [&](const std::string& password) {
    Put(dir_ / ".pgpass", "*:*:" + database_.name + ":" + clerk + ":" + password + "\n");
    chmod((dir_ / ".pgpass").c_str(), 0600);  // libpq ignores a file others may read
  };

  passwordFile("Sekr1t");
  {
    TLogFile log(log_path_, sys_option_);
    TDoorlockRecordManager store(recordStore, dir_, log);
    EXPECT_TRUE(store.UpdateLastCheckInTime("0101", 1));
  }
  passwordFile("Wr0ng");
  TLogFile log(log_path_, sys_option_);
  TDoorlockRecordManager store(recordStore, dir_, log);
  EXPECT_FALSE(store.Connected());
  EXPECT_THAT(Log(), Contains(AllOf(HasSubstr("RecordStore: "),
                                    HasSubstr("password authentication failed"))));
  EXPECT_THAT(Log(), Each(AllOf(Not(HasSubstr("Sekr1t")), Not(HasSubstr("Wr0ng")))));
}

}  // namespace
}  // namespace lockgate

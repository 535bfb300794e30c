// Two front desks of one hotel, each a gateway with its own simulated encoder, sharing one
// PostgreSQL database for their records and their card numbers: a server the test starts
// itself, set up the way the README tells a hotel's operator to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/LockChainTestSupport.h"
#include "lockgate/lock/tests/harness/FrontDesk.h"
#include "platform/pgsql/tests/test_server.h"

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An issue request's answer, as the PMS saw it.
struct Outcome {
  std::string registerId;
  std::optional<std::string> answer;
  std::string Code() const {
    return answer ? Between(*answer, "<ResultCode>", "</ResultCode>") : "";
  }
  std::string CardNo() const { return answer ? Between(*answer, "<CardNo>", "</CardNo>") : ""; }
};

class SharedStoreProcessTest : public ::testing::Test {
 protected:
  pgsql::testing::Server& server() { return pgsql::testing::ProgramServer(); }
  void SetUp() override {
    // Both scripts, as the role the desks use, as the README tells the operator: they apply
    // without a word.
    for (const char* script : {CLIENT_POSTGRESQL_SCHEMA, LOCKCORE_SEQUENCE_SCHEMA}) {
      std::string output;
      ASSERT_EQ(server().ApplyScript(script, database_.name, database_.owner, &output), 0)
          << output;
      EXPECT_EQ(output, "") << script;
    }
  }

  std::string Store() { return server().ConnectionString(database_.name, database_.owner); }

  // A desk with the given stores shared (records, card numbers), on an unpaced line.
  std::unique_ptr<FrontDesk> Desk(bool sharedRecords = true, bool sharedNumbers = true) {
    FrontDeskSetup setup;
    setup.doorlockOptions = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    if (sharedRecords) setup.doorlockOptions += "RecordStore=" + Store() + "\r\n";
    if (sharedNumbers) setup.lockCoreOptions = "CardNumberStore=" + Store() + "\r\n";
    setup.clientDb = !sharedRecords;
    setup.encoderArguments = {"--baud", "0"};
    auto desk = std::make_unique<FrontDesk>(setup);
    EXPECT_TRUE(desk->Ready()) << desk->Problem();
    return desk;
  }

  std::vector<Row> Rows(const std::string& sql) { return server().Rows(database_.name, sql); }
  // Each register identifier's card numbers in the shared records.
  std::map<std::string, std::vector<std::string>> Recorded() {
    std::map<std::string, std::vector<std::string>> recorded;
    for (const Row& row : Rows("select RegisterId, CardNo from T_IssueCardRecord")) {
      recorded[row[0].value_or("")].push_back(row[1].value_or(""));
    }
    return recorded;
  }

  const pgsql::testing::OwnDatabase database_ = pgsql::testing::CreateOwnDatabase();
};

// The desks keep room stamps, so a card starts now: the stay ends later than any run.
Stay Issue(std::string registerId, std::string room, bool copy) {
  Stay stay;
  stay.registerId = std::move(registerId);
  stay.room = std::move(room);
  stay.copy = copy;
  stay.checkIn = "2030-05-01 14:00:00";
  stay.checkOut = "2030-05-03 12:00:00";
  return stay;
}

TEST_F(SharedStoreProcessTest, TwoDesksIssueForTheSameRoomsAsOneHotel) {
  const auto a = Desk();
  const auto b = Desk();
  ASSERT_TRUE(a->Ready() && b->Ready());

  // A new card at desk A, its copy at desk B a day later: the copy starts where A's card does.
  ASSERT_EQ(a->gateway().Ask(IssueRequest(Issue("A-new", "12", false))),
            DoorResponse("200", "发卡成功", 1));
  Stay copy = Issue("B-copy", "12", true);
  copy.checkIn = "2030-05-02 09:00:00";
  ASSERT_EQ(b->gateway().Ask(IssueRequest(copy)), DoorResponse("200", "发卡成功", 2));
  const lockcards::PlainRecord newCard = a->Card();
  const lockcards::PlainRecord copyCard = b->Card();
  EXPECT_EQ(copyCard[7], 0x01);
  EXPECT_EQ(CardPeriod(copyCard).substr(0, 10), CardPeriod(newCard).substr(0, 10));
  EXPECT_EQ(PeriodHalf(server().Number(database_.name, "select LastCheckInTime from T_Room")),
            CardPeriod(newCard).substr(0, 10));

  // Eight PMS clients at each desk at once, new cards and copies for four shared rooms.
  constexpr int kClientsPerDesk = 8;
  constexpr int kRequestsPerClient = 4;
  std::mutex outcomesMutex;
  std::vector<Outcome> outcomes;
  std::vector<std::thread> clients;
  for (FrontDesk* desk : {a.get(), b.get()}) {
    const std::string name = desk == a.get() ? "A" : "B";
    for (int client = 0; client < kClientsPerDesk; ++client) {
      clients.emplace_back([&, desk, name, client] {
        for (int n = 0; n < kRequestsPerClient; ++n) {
          Outcome outcome{name + "-" + std::to_string(client) + "-" + std::to_string(n), {}};
          outcome.answer = desk->gateway().Ask(IssueRequest(
              Issue(outcome.registerId, "2" + std::to_string(client % 4), n % 2 == 1)));
          std::lock_guard lock(outcomesMutex);
          outcomes.push_back(outcome);
        }
      });
    }
  }
  for (auto& client : clients) client.join();

  const auto recorded = Recorded();
  std::set<std::string> cardNumbers = {"1", "2"};
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.registerId);
    ASSERT_EQ(outcome.Code(), "200");
    EXPECT_TRUE(cardNumbers.insert(outcome.CardNo()).second) << "card number repeated";
    ASSERT_TRUE(recorded.count(outcome.registerId));
    EXPECT_THAT(recorded.at(outcome.registerId), ElementsAre(outcome.CardNo()));
  }
  EXPECT_EQ(Rows("select RoomNo from T_Room").size(), 5u);
}

TEST_F(SharedStoreProcessTest, AServerStoppedAndRestartedMidRun) {
  const auto a = Desk();
  const auto b = Desk();
  ASSERT_TRUE(a->Ready() && b->Ready());
  ASSERT_EQ(a->gateway().Ask(IssueRequest(Issue("before", "12", false))),
            DoorResponse("200", "发卡成功", 1));

  server().Stop();
  // No number can be taken: the issue is refused and no card is written; the attempt cannot be
  // recorded either, and the log says why. Reading a card needs no server.
  EXPECT_EQ(a->gateway().Ask(IssueRequest(Issue("down-new", "12", false))),
            DoorResponse("500", "发卡失败", 0));
  EXPECT_EQ(b->gateway().Ask(IssueRequest(Issue("down-copy", "12", true))),
            DoorResponse("500", "发卡失败", 0));
  EXPECT_EQ(CardNumberOn(a->Card()), 1u);
  EXPECT_EQ(a->gateway().Ask(kReadCard), DoorResponse("200", "读卡成功", 1));
  for (FrontDesk* desk : {a.get(), b.get()}) {
    const auto log = desk->gateway().LogMessages();
    EXPECT_THAT(log, Contains("发卡失败263"));
    EXPECT_THAT(log, Contains(HasSubstr("RecordStore: ")));
  }

  server().Start();
  // Both desks issue and record again by themselves; the record store tries the server once a
  // second, so the first request back may still find its stamp unkept.
  for (FrontDesk* desk : {a.get(), b.get()}) {
    std::optional<std::string> answer;
    EXPECT_TRUE(Eventually([&] {
      answer = desk->gateway().Ask(IssueRequest(Issue("after", "12", false)));
      return Between(answer.value_or(""), "<ResultCode>", "</ResultCode>") == "200";
    }));
  }
  const auto recorded = Recorded();
  EXPECT_EQ(recorded.count("before"), 1u);
  EXPECT_EQ(recorded.count("down-new") + recorded.count("down-copy"), 0u);
  EXPECT_GE(recorded.count("after"), 1u);
  EXPECT_EQ(a->gateway().Stop(SIGTERM), 0);
  EXPECT_EQ(b->gateway().Stop(SIGTERM), 0);
}

TEST_F(SharedStoreProcessTest, RecordsAndNumbersCanEachBeSharedAlone) {
  const auto records = Desk(/*sharedRecords=*/true, /*sharedNumbers=*/false);
  const auto numbers = Desk(/*sharedRecords=*/false, /*sharedNumbers=*/true);
  ASSERT_TRUE(records->Ready() && numbers->Ready());
  EXPECT_EQ(records->gateway().Ask(IssueRequest(Issue("shared-records", "12", false))),
            DoorResponse("200", "发卡成功", 1));
  EXPECT_EQ(numbers->gateway().Ask(IssueRequest(Issue("shared-numbers", "12", false))),
            DoorResponse("200", "发卡成功", 1));
  // The first desk counts in its own file and records on the server; the second the reverse.
  EXPECT_TRUE(fs::exists(records->gateway().Bin() / "LockCore.cardno"));
  EXPECT_FALSE(fs::exists(numbers->gateway().Bin() / "LockCore.cardno"));
  EXPECT_EQ(server().Number(database_.name, "select last_value from LockCoreCardNo"), 1);
  EXPECT_THAT(Rows("select RegisterId from T_IssueCardRecord"),
              ElementsAre(ElementsAre("shared-records")));
  EXPECT_THAT(Database(numbers->gateway().Bin() / "Client.db")
                  .Rows("select RegisterId from T_IssueCardRecord"),
              ElementsAre(ElementsAre("shared-numbers")));
}

}  // namespace
}  // namespace lockgate::testing

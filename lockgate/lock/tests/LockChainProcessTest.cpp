// The whole chain as a front desk runs it: lockgate with libLockCore and libtessera, the encoder
// simulator as COM1 on a pseudo-terminal, requests over TCP; the card image the simulator holds,
// the gateway's log and its Client.db are read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lockgate/base/tests/LogReading.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/harness/LockChain.h"
#include "tools/testing/program_run.h"

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using LockChainProcessTest = LockChainTest;

TEST_F(LockChainProcessTest, IssuedCardIsReadBackAndErased) {
  StartEncoder();
  StartGateway("DelayMinutes=30\r\nDelayMinutes2=60\r\n");
  EXPECT_THAT(gateway().LogMessages(), Contains("串口打开成功: COM1"));

  EXPECT_EQ(gateway().Ask(IssueRequest({})), DoorResponse("200", "发卡成功", 1));
  const lockcards::PlainRecord record = Record();
  EXPECT_EQ(CardPeriod(record), "0805011330-0805031300");
  EXPECT_EQ(CardNumberOn(record), 1u);
  EXPECT_EQ(std::string(record.begin() + 20, record.begin() + 22), "12");
  EXPECT_EQ(record[7], 0x00);  // a new card, not a copy

  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("200", "读卡成功", 1));
  EXPECT_EQ(gateway().Ask(kEraseCard), DoorResponse("200", "注销卡成功 ", 0));
  const auto card = encoder_->Card();
  ASSERT_TRUE(card);
  for (int block = 0; block < 3; ++block) {
    const mifare::Block raw = card->RawBlock(kSector, block);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; }));
  }
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("500", "读卡失败", 0));

  const auto log = gateway().LogMessages();
  EXPECT_THAT(log, Contains("发卡成功,卡号为:1"));
  EXPECT_THAT(log, Contains("读卡成功,卡号为:1"));
  EXPECT_THAT(log, Contains("读卡失败7"));
  Database db(ClientDb());
  EXPECT_EQ(db.Number("select count(*) from T_Room"), 0);
  EXPECT_EQ(db.Number("select count(*) from T_IssueCardRecord"), 0);
}

TEST_F(LockChainProcessTest, NewAndCopyCardsUnderEachStoreSetting) {
  struct Case {
    bool native;
    bool save;
  };
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE("UseNativeDoorlockDb=" + std::to_string(c.native) +
                 " SaveDoorlockRecord=" + std::to_string(c.save));
    TearDown();
    SetUp();
    StartEncoder();
    StartGateway("UseNativeDoorlockDb=" + std::to_string(c.native) +
                 "\r\nSaveDoorlockRecord=" + std::to_string(c.save) + "\r\n");
    // With the store's stamps the card starts now: the stay must end after that.
    Stay stay;
    stay.checkIn = "2030-05-01 14:00:00";
    stay.checkOut = "2030-05-03 12:00:00";
    ASSERT_EQ(gateway().Ask(IssueRequest(stay)), DoorResponse("200", "发卡成功", 1));
    const std::string newPeriod = CardPeriod(Record());
    stay.copy = true;
    stay.checkIn = "2030-05-02 09:00:00";
    stay.checkOut = "2030-05-04 12:00:00";
    ASSERT_EQ(gateway().Ask(IssueRequest(stay)), DoorResponse("200", "发卡成功", 2));
    const lockcards::PlainRecord copy = Record();
    EXPECT_EQ(copy[7], 0x01);  // marked as a copy
    EXPECT_EQ(CardNumberOn(copy), 2u);

    Database db(ClientDb());
    const auto rooms = db.Rows("select RoomNo, LastCheckInTime from T_Room");
    if (c.native) {
      // The copy starts where the room's new card started: the stamp the store keeps.
      ASSERT_EQ(rooms.size(), 1u);
      EXPECT_EQ(rooms[0][0], "A0312");
      const std::string stamp = PeriodHalf(db.Number("select LastCheckInTime from T_Room"));
      EXPECT_EQ(newPeriod.substr(0, 10), stamp);
      EXPECT_EQ(CardPeriod(copy), stamp + "-3005041200");
    } else {
      EXPECT_TRUE(rooms.empty());
      EXPECT_EQ(CardPeriod(copy), "3005020900-3005041200");
    }
    const auto records =
        db.Rows("select CardNo, RoomNo, IsCopy, GuestName, RegisterId from T_IssueCardRecord");
    if (c.save) {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_THAT(records[0], ::testing::ElementsAre("1", "A0312", "0", "张三", "R-1"));
      EXPECT_THAT(records[1], ::testing::ElementsAre("2", "A0312", "1", "张三", "R-1"));
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST_F(LockChainProcessTest, FailedIssueIsAnsweredAndStillRecorded) {
  StartEncoder({"--no-card"});
  StartGateway("SaveDoorlockRecord=1\r\n");
  EXPECT_EQ(gateway().Ask(IssueRequest({})), DoorResponse("500", "发卡失败", 0));
  EXPECT_THAT(gateway().LogMessages(), Contains("发卡失败3"));
  Database db(ClientDb());
  EXPECT_THAT(db.Rows("select CardNo, RoomNo from T_IssueCardRecord"),
              ::testing::ElementsAre(::testing::ElementsAre("0", "A0312")));
}

TEST_F(LockChainProcessTest, LockgateRecordsListsWhatTheGatewayRecorded) {
  StartEncoder();
  StartGateway("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  Stay stay;
  // The card starts when it is issued, so the stay must end after today.
  stay.checkIn = "2030-05-01 14:00:00";
  stay.checkOut = "2030-05-03 12:00:00";
  ASSERT_EQ(gateway().Ask(IssueRequest(stay)), DoorResponse("200", "发卡成功", 1));
  stay.copy = true;
  ASSERT_EQ(gateway().Ask(IssueRequest(stay)), DoorResponse("200", "发卡成功", 2));
  ASSERT_EQ(encoder_->Command("remove"), "ok removed");
  stay.registerId = "R-2";
  stay.room = "14";
  stay.guest = "李四";
  stay.copy = false;
  ASSERT_EQ(gateway().Ask(IssueRequest(stay)), DoorResponse("500", "发卡失败", 0));

  // The program beside the gateway finds the gateway's Client.db by itself.
  fs::copy_file(LOCKGATE_RECORDS_PROGRAM, gateway().Bin() / "lockgate-records");
  const std::string program = (gateway().Bin() / "lockgate-records").string();
  const tooltest::ProgramRun all = tooltest::RunProgram(program, {"--format", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Newest first, each with the times the gateway stored, as local time (the view's text).
  Database db(ClientDb());
  std::map<std::string, Row> stored;
  for (const Row& row :
       db.Rows("select CardNo, OpratingTime, LastCheckInTime from V_IssueCardRecord")) {
    stored[*row[0]] = row;
  }
  ASSERT_EQ(stored.size(), 3u);
  const auto record = [&stored](const std::string& room, const std::string& guest,
                                const std::string& cardNo, bool copy,
                                const std::string& register_) {
    return " {\"OpratingTime\": \"" + *stored[cardNo][1] + "\", \"RoomNo\": \"" + room +
           "\", \"GuestName\": \"" + guest + "\", \"CardNo\": \"" + cardNo +
           "\", \"IsCopy\": " + (copy ? "true" : "false") +
           ", \"CardWritten\": " + (cardNo != "0" ? "true" : "false") +
           ", \"CheckInTime\": \"2030-05-01 14:00:00\", \"CheckOutTime\": \"2030-05-03 "
           "12:00:00\", \"LastCheckInTime\": \"" +
           *stored[cardNo][2] + "\", \"RegisterId\": \"" + register_ + "\", \"CardType\": 1}";
  };
  EXPECT_EQ(all.out, "[\n" + record("A0314", "李四", "0", false, "R-2") + ",\n" +
                         record("A0312", "张三", "2", true, "R-1") + ",\n" +
                         record("A0312", "张三", "1", false, "R-1") + "\n]\n");

  const tooltest::ProgramRun copies =
      tooltest::RunProgram(program, {"--room", "0312", "--card", "2", "--format", "csv"});
  EXPECT_EQ(copies.status, 0) << copies.err;
  EXPECT_EQ(std::count(copies.out.begin(), copies.out.end(), '\n'), 2) << copies.out;
  EXPECT_THAT(copies.out, HasSubstr(",A0312,张三,2,true,true,"));
}

// One worked example of the protocol page: a request and the answer it gets, none when nullopt.
struct WorkedExample {
  std::string request;
  std::optional<std::string> answer;
};

// The page's fenced blocks marked "xml request", then "xml answer" or "text answer" (no answer),
// in their order; a block's text is its lines joined by line ends, without the last one.
std::vector<WorkedExample> WorkedExamples(const fs::path& page) {
  std::ifstream in(page);
  std::vector<WorkedExample> examples;
  std::string line, kind, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind("```", 0) == 0) {
      inside = true;
      kind = line.substr(3);
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      if (!block.empty()) block.pop_back();
      if (kind == "xml request") examples.push_back({block, std::nullopt});
      if (kind == "xml answer" && !examples.empty()) examples.back().answer = block;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return examples;
}

TEST_F(LockChainProcessTest, TheProtocolPagesWorkedExamplesGetTheirAnswers) {
  const std::vector<WorkedExample> examples = WorkedExamples(PMS_PROTOCOL_PAGE);
  ASSERT_GE(examples.size(), 8u) << "the page's examples were not found";
  StartEncoder();
  StartGateway("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  for (const WorkedExample& example : examples) {
    SCOPED_TRACE(example.request);
    EXPECT_EQ(gateway().Ask(example.request), example.answer);
  }
}

TEST_F(LockChainProcessTest, WithoutAnEncoderEveryCardRequestFails) {
  StartGateway("");
  EXPECT_THAT(gateway().LogMessages(), Contains("串口打开失败: COM1"));
  EXPECT_EQ(gateway().Ask(IssueRequest({})), DoorResponse("500", "发卡失败", 0));
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("500", "读卡失败", 0));
  EXPECT_EQ(gateway().Ask(kEraseCard), DoorResponse("500", "注销卡失败 ", 0));
}

TEST_F(LockChainProcessTest, MissingClientDbIsLoggedAndCardsStillIssue) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n", /*withClientDb=*/false);
  // The store's complaint comes before the encoder's line: the store opens first.
  const auto log = gateway().LogMessages();
  const auto storeLine = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(ClientDb().string()) != std::string::npos;
  });
  const auto encoderLine = std::find(log.begin(), log.end(), "串口打开成功: COM1");
  ASSERT_NE(storeLine, log.end());
  ASSERT_NE(encoderLine, log.end());
  EXPECT_LT(storeLine, encoderLine);
  EXPECT_EQ(gateway().Ask(IssueRequest({})), DoorResponse("200", "发卡成功", 1));
  EXPECT_FALSE(fs::exists(ClientDb()));
}

// As the service runs it: every file of the gateway and of LockCore in one directory away from the
// program, named on the command line or in the environment.
TEST_F(LockChainProcessTest, AStateDirectoryHoldsTheFilesOfTheGatewayAndOfLockCore) {
  StartEncoder();
  for (const bool byOption : {true, false}) {
    SCOPED_TRACE(byOption ? "--state-dir" : "LOCKGATE_STATE_DIR");
    const fs::path state = scratch_ / (byOption ? "by-option" : "by-variable");
    fs::create_directories(state);
    std::ofstream(state / "Option.ini") << "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\n"
                                           "PortName=COM1\r\nSaveDoorlockRecord=1\r\n";
    std::ofstream(state / "Install.ini") << "[Install]\r\nInitialAdminPassword=site\r\n";
    fs::copy_file(scratch_ / "LockCore.ini", state / "LockCore.ini");
    CreateClientDb(state / "Client.db", CLIENT_SCHEMA);
    InstallLayout layout = InstallLayout::WithOptionIni(std::nullopt);
    layout.clientDb = false;
    layout.environment["COMPORT_DIR"] = scratch_.string();
    if (byOption) {
      layout.arguments = {"--state-dir", state.string()};
    } else {
      layout.environment["LOCKGATE_STATE_DIR"] = state.string();
    }
    gateway_ = std::make_unique<LockgateProcess>(layout);
    gateway_->Start();
    ASSERT_TRUE(gateway_->WaitForListener()) << gateway_->Output();

    EXPECT_EQ(gateway().Ask(IssueRequest({})), DoorResponse("200", "发卡成功", 1));
    EXPECT_EQ(ReadFile(state / "LockCore.cardno"), "0000000001\n");
    EXPECT_EQ(Database(state / "Client.db").Number("select count(*) from T_IssueCardRecord"), 1);
    EXPECT_THAT(gateway().Output(), HasSubstr(", log " + state.string() + "/"));
    // The records tool, told the same way, reads the same store: a heading and the one record.
    tooltest::ProgramOptions records;
    std::vector<std::string> recordsArguments = {"--format", "csv"};
    if (byOption) {
      recordsArguments.insert(recordsArguments.end(), {"--state-dir", state.string()});
    } else {
      records.environment["LOCKGATE_STATE_DIR"] = state.string();
    }
    const tooltest::ProgramRun listed =
        tooltest::RunProgram(LOCKGATE_RECORDS_PROGRAM, recordsArguments, records);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
    const std::vector<std::string> messages = LogMessagesIn(state);
    EXPECT_THAT(messages, Contains("发卡成功,卡号为:1"));
    EXPECT_THAT(messages, Not(Contains(HasSubstr("InitialAdminPassword"))));
    EXPECT_TRUE(gateway().LogFiles().empty());
    EXPECT_FALSE(fs::exists(gateway().Bin() / "LockCore.cardno"));
    EXPECT_FALSE(fs::exists(gateway().Bin() / "Client.db"));
  }
}

TEST_F(LockChainProcessTest, StopLetsTheCardBeingWrittenFinish) {
  // Slow block writes keep the card write going when the stop comes, while the version query
  // stays well inside its 200 ms reply time even on a loaded machine.
  StartEncoder({"--baud", "4800", "--chunks", "1:50", "--only-command", "D3"});
  StartGateway("");
  auto connection = gateway().Connect();
  connection->Write(IssueRequest({}) + '\0');
  ASSERT_TRUE(gateway().WaitForLog("执行操作->"));
  EXPECT_EQ(gateway().Stop(SIGTERM), 0);
  EXPECT_THAT(gateway().LogMessages(), Contains("发卡成功,卡号为:1"));
  EXPECT_EQ(CardNumberOn(Record()), 1u);
}

}  // namespace
}  // namespace lockgate::testing

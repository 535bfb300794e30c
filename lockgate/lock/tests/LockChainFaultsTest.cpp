// The whole chain under the faults an unlucky hotel meets: a PMS that gives up or leaves, a card
// taken away mid-write, an encoder missing at start, a lost card number file, a deleted
// Client.db, crafted values and settings. Each test checks what a user sees: the answer, the
// card on the encoder, the log and the records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/harness/LockChain.h"

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::size_t kAnswerLimit = 1 << 20;
// The answer when nothing could be written: no number was taken.
const std::string kNotIssued = DoorResponse("500", "发卡失败", 0);

// A stay that any card start time lies before, whatever the clock says.
Stay FutureStay(const std::string& room) {
  Stay stay;
  stay.room = room;
  stay.checkIn = "2030-05-01 14:00:00";
  stay.checkOut = "2030-05-03 12:00:00";
  return stay;
}

std::size_t Count(const std::vector<std::string>& log, const std::string& text) {
  return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

bool AllBytesAre(const mifare::ClassicCard& card, uint8_t value) {
  for (int block = 0; block < 3; ++block) {
    const mifare::Block raw = card.RawBlock(kSector, block);
    if (!std::all_of(raw.begin(), raw.end(), [&](uint8_t b) { return b == value; })) return false;
  }
  return true;
}

class LockChainFaults : public LockChainTest {
 protected:
  std::vector<Row> Records() {
    return Database(ClientDb()).Rows("select CardNo, RoomNo from T_IssueCardRecord");
  }
  // The card on the encoder as it stands, blocks 0..2 of the lock's sector unread by the locks.
  mifare::ClassicCard Card() {
    const auto card = encoder_->Card();
    EXPECT_TRUE(card);
    return card ? *card : mifare::ClassicCard::Blank(mifare::CardSize::k1K, {});
  }
};

// A clerk gave up on a request while the encoder was busy with another, and a PMS that keeps
// its connection sent two requests and left: none of the three gets a card when its turn comes.
TEST_F(LockChainFaults, RequestsWhosePeersLeftWhileTheyWaitedAreNotCarriedOut) {
  // Slow block writes keep one issue going for seconds while the others wait for the encoder:
  // each answer comes after noise in two pauses, well inside the reply time, its frame whole.
  StartEncoder({"--noise", "16", "--chunks", "8:800", "--only-command", "D3"});
  StartGateway("SaveDoorlockRecord=1\r\n");
  // This one also keeps every connection open from now on.
  Stay keeping = FutureStay("01");
  keeping.keepConnection = "1";
  auto first = gateway().Connect();
  first->Write(IssueRequest(keeping) + '\0');
  ASSERT_TRUE(gateway().WaitForLog("执行操作->"));
  {
    auto impatient = gateway().Connect(1s);
    impatient->Write(IssueRequest(FutureStay("02")) + '\0');
    EXPECT_THROW(impatient->ReadUntil('\0', kAnswerLimit), tcp::Timeout);
    auto leaving = gateway().Connect();
    leaving->Write(IssueRequest(FutureStay("03")) + '\0' + IssueRequest(FutureStay("04")) + '\0');
  }
  EXPECT_EQ(first->ReadUntil('\0', kAnswerLimit), DoorResponse("200", "发卡成功", 1));
  EXPECT_TRUE(Eventually([&] { return Count(gateway().LogMessages(), "not carried out") == 3; }))
      << Count(gateway().LogMessages(), "not carried out");

  const lockcards::PlainRecord record = Record();
  EXPECT_EQ(CardNumberOn(record), 1u);
  EXPECT_EQ(std::string(record.begin() + 20, record.begin() + 22), "01");
  EXPECT_THAT(Records(), ElementsAre(ElementsAre("1", "A0301")));
}

// A card taken away between the two pieces of its record held the new room and number, and
// opened the door while the PMS heard "500". Put back within a moment, it is made void.
TEST_F(LockChainFaults, ACardTakenAwayMidWriteIsVoidWhenThePmsHearsItFailed) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n");
  EXPECT_EQ(encoder_->Command("lift-after-writes 1 300"), "ok lifting after 1 writes");
  // The answer carries the number that was being written, and so does the record.
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("05"))), DoorResponse("500", "发卡失败", 1));
  EXPECT_TRUE(AllBytesAre(Card(), 0xFF));
  const auto log = gateway().LogMessages();
  const auto failed = std::find(log.begin(), log.end(), "发卡失败1");
  ASSERT_NE(failed, log.end());
  EXPECT_THAT(*(failed + 1), HasSubstr("写卡未完成，读回确认这张卡（卡号 1）已作废"));
  EXPECT_THAT(Records(), ElementsAre(ElementsAre("1", "A0305")));
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("500", "读卡失败", 0));
}

TEST_F(LockChainFaults, ACardThatStaysAwayIsNamedInTheLogToBeErased) {
  StartEncoder();
  StartGateway("");
  EXPECT_EQ(encoder_->Command("lift-after-writes 1"), "ok lifting after 1 writes");
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("05"))), DoorResponse("500", "发卡失败", 1));
  EXPECT_THAT(gateway().LogMessages(),
              Contains(HasSubstr("写卡未完成，无法读回确认这张卡（卡号 1）已作废：它可能还能开门，"
                                 "请放回编码器注销")));
  // Brought back later, it is the torn card the log warned of, and erasing it works.
  EXPECT_EQ(encoder_->Command("lower"), "ok lowered");
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("200", "读卡成功", 1));
  EXPECT_EQ(gateway().Ask(kEraseCard), DoorResponse("200", "注销卡成功 ", 0));
  EXPECT_TRUE(AllBytesAre(Card(), 0xFF));
}

TEST_F(LockChainFaults, ADeletedCardNumberFileNeverGivesANumberTwice) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n");
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("01"))), DoorResponse("200", "发卡成功", 1));
  fs::remove(gateway().Bin() / "LockCore.cardno");
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("02"))), DoorResponse("200", "发卡成功", 2));
  EXPECT_THAT(Records(), ElementsAre(ElementsAre("1", "A0301"), ElementsAre("2", "A0302")));
  EXPECT_THAT(gateway().LogMessages(), Contains(HasSubstr("已按另一个恢复")));

  // Both spoiled: nothing is issued until a technician puts a number back.
  std::ofstream(gateway().Bin() / "LockCore.cardno") << "?";
  std::ofstream(gateway().Bin() / "LockCore.cardno.copy") << "?";
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("03"))), kNotIssued);
  EXPECT_THAT(gateway().LogMessages(), Contains("发卡失败263"));
  EXPECT_THAT(gateway().LogMessages(), Contains(HasSubstr("停止发卡")));
  EXPECT_EQ(CardNumberOn(Record()), 2u);
}

// An encoder that did not answer at start (here a silent one) no longer fails every request
// until a restart: once a working encoder is on the line, the next request opens it.
TEST_F(LockChainFaults, AnEncoderSilentAtStartIsOpenedByTheFirstRequestAfterItWorks) {
  StartEncoder({"--silent"});
  StartGateway("");
  const auto log = gateway().LogMessages();
  EXPECT_THAT(log, ElementsAre("串口打开失败: COM1", HasSubstr("编码器在 COM1 上没有应答")));
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("01"))), kNotIssued);
  EXPECT_THAT(gateway().LogMessages(), Contains("发卡失败257"));

  encoder_.reset();
  StartEncoder();
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("01"))), DoorResponse("200", "发卡成功", 1));
  EXPECT_THAT(gateway().LogMessages(), Contains("串口打开成功: COM1"));
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("200", "读卡成功", 1));
  EXPECT_EQ(Count(gateway().LogMessages(), "串口打开成功: COM1"), 1u);
}

TEST_F(LockChainFaults, ABadSettingsFileIsNamedWithItsKey) {
  std::ofstream(scratch_ / "LockCore.ini") << "[LockCore]\r\nHotelCode=4B3A\r\n";
  StartEncoder();
  StartGateway("");
  const std::string ini = (gateway().Bin() / "LockCore.ini").string();
  EXPECT_THAT(
      gateway().LogMessages(),
      ElementsAre("串口打开失败: COM1", StartsWith("设置文件 " + ini + " 中 HotelCode=4B3A 不对")));
}

TEST_F(LockChainFaults, ValuesCanNeitherForgeALogLineNorHideANul) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n");
  Stay forging = FutureStay("01");
  forging.guest = "李&#13;&#10;2030-05-01 10:00:00 发卡成功,卡号为:99";
  EXPECT_EQ(gateway().Ask(IssueRequest(forging)), DoorResponse("200", "发卡成功", 1));
  forging.room = "01&#13;&#10;2030-05-01 10:00:00 x";
  gateway().Ask(IssueRequest(forging));
  EXPECT_THAT(gateway().LogMessages(), Not(Contains(StartsWith("发卡成功,卡号为:99"))));
  EXPECT_THAT(gateway().LogMessages(), Contains("房间(01\\r\\n2030-05-01 10:00:00 x)发卡失败"));

  // "A&#0;B" would be written as "A": the request is malformed, and nothing is issued.
  Stay hiding = FutureStay("02");
  hiding.guest = "A&#0;B";
  EXPECT_EQ(gateway().Ask(IssueRequest(hiding)), std::nullopt);
  EXPECT_TRUE(gateway().WaitForLog("stands for NUL"));
  EXPECT_EQ(CardNumberOn(Record()), 1u);
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(LockChainFaults, AStayThatEndsBeforeItBeginsGetsNoCard) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n");
  Stay backwards = FutureStay("01");
  backwards.checkIn = "2030-05-03 14:00:00";
  backwards.checkOut = "2030-05-01 12:00:00";
  EXPECT_EQ(gateway().Ask(IssueRequest(backwards)), kNotIssued);
  const auto log = gateway().LogMessages();
  const auto failed = std::find(log.begin(), log.end(), "发卡失败262");
  ASSERT_NE(failed, log.end());
  EXPECT_THAT(*(failed + 1), StartsWith("有效期 203005031400203005011200 不对"));
  EXPECT_THAT(log, Contains("房间(01)发卡失败"));
  EXPECT_THAT(Records(), ElementsAre(ElementsAre("0", "A0301")));
  EXPECT_EQ(gateway().Ask(kReadCard), DoorResponse("500", "读卡失败", 0));
}

TEST_F(LockChainFaults, ADelayBeyondAWeekIsRefusedAndTheStayIsKept) {
  StartEncoder();
  StartGateway("DelayMinutes=-2147483648\r\nDelayMinutes2=60\r\n");
  EXPECT_THAT(
      gateway().LogMessages(),
      Contains(HasSubstr("DelayMinutes=-2147483648 超出范围 (-10080..10080)，改用默认值 0")));
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("01"))), DoorResponse("200", "发卡成功", 1));
  EXPECT_EQ(CardPeriod(Record()), "3005011400-3005031300");
}

TEST_F(LockChainFaults, AClientDbDeletedWhileRunningIsSaidSoUntilItIsBack) {
  StartEncoder();
  StartGateway("SaveDoorlockRecord=1\r\n");
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("01"))), DoorResponse("200", "发卡成功", 1));
  fs::remove(ClientDb());
  // The card is still issued; the log says its record went nowhere.
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("02"))), DoorResponse("200", "发卡成功", 2));
  EXPECT_THAT(gateway().LogMessages(),
              Contains("database file removed while in use; no record is kept until it is put "
                       "back: " +
                       ClientDb().string()));
  EXPECT_FALSE(fs::exists(ClientDb()));

  CreateClientDb(ClientDb(), CLIENT_SCHEMA);
  // The store tries the file again at most once a second.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(gateway().Ask(IssueRequest(FutureStay("03"))), DoorResponse("200", "发卡成功", 3));
  EXPECT_THAT(Records(), ElementsAre(ElementsAre("3", "A0303")));
}

}  // namespace
}  // namespace lockgate::testing

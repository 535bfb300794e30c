// libLockCore.so as lockgate calls it, on libtessera.so and a simulated encoder reached as COM1
// through a pseudo-terminal; the card image the simulator holds is read back as the locks would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lockcore/LockCore.h"
#include "sim/encoder/encoder_on_pty.h"
#include "sim/lockcards/lock_cards.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr int32_t kCom1 = 1;
constexpr const char* kHotelCode = "4B3A0123456789ABCDEF0123";
constexpr lockcards::HotelCode kHotel{0x4B, 0x3A};
constexpr mifare::Uid kUid = {0xC1, 0x7E, 0x5A, 0x7D};
constexpr int kSector = 1;
constexpr const char* kPeriod = "200805011330200805031300";
// "张三" in GBK.
constexpr const char* kGuestGbk = "\xD5\xC5\xC8\xFD";

struct ReadBack {
  int32_t result = -1;
  std::string room, guest, period, cardText;
  int32_t cardNo = 0, isCopy = -1;
};

ReadBack ReadTheCard() {
  char room[LOCKCORE_TEXT_SIZE], guest[LOCKCORE_TEXT_SIZE], period[LOCKCORE_TEXT_SIZE],
      text[LOCKCORE_TEXT_SIZE], five[LOCKCORE_TEXT_SIZE], eight[LOCKCORE_TEXT_SIZE];
  ReadBack back;
  int32_t eleven = -1, twelve = -1;
  back.result = ReadCard(room, guest, period, text, five, 0, 0, eight, &back.cardNo, &back.isCopy,
                         &eleven, &twelve);
  if (back.result == LOCKCORE_OK) {
    back.room = room;
    back.guest = guest;
    back.period = period;
    back.cardText = text;
  }
  return back;
}

int32_t IssueNew(const char* room, int64_t* cardNo, const char* period = kPeriod) {
  return NewKey(room, 0, period, kGuestGbk, 0, 1, 0, cardNo, 0, 0, 0, "");
}

// What the last call had to say.
std::string Message() {
  char text[1024];
  EXPECT_EQ(GetLastMessage(text, sizeof text), LOCKCORE_OK);
  return text;
}

bool IsBlank(const mifare::ClassicCard& card, int sector) {
  for (int block = 0; block < 3; ++block) {
    const mifare::Block raw = card.RawBlock(sector, block);
    if (!std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF || b == 0; })) {
      return false;
    }
  }
  return true;
}

class LockCoreEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lockcore-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    setenv("LOCKCORE_DIR", dir_.c_str(), 1);
    std::string error;
    sim_ = encodersim::EncoderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_TRUE(sim_->host().Link(dir_ / "COM1", &error)) << error;
    encoder().SetKeySupplier(lockcards::HotelKeys(kHotel));
    encoder().PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid));
    WriteSettings("");
  }
  void TearDown() override {
    EndSession();
    sim_.reset();
    fs::remove_all(dir_);
  }

  void WriteSettings(const std::string& more) {
    std::ofstream(dir_ / "LockCore.ini")
        << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\nSector=" << kSector << "\r\n"
        << more;
  }
  encodersim::Encoder& encoder() { return sim_->encoder(); }
  lockcards::PlainRecord Record() const {
    return lockcards::ReadLockRecord(*sim_->encoder().Card(), kSector);
  }

  fs::path dir_;
  std::unique_ptr<encodersim::EncoderOnPty> sim_;
};

TEST_F(LockCoreEncoderTest, InitNeedsAKnownPortItsSettingsAndAnAnsweringEncoder) {
  EXPECT_EQ(Init(30, "(local)", "Interface", 7, 0, 5), LOCKCORE_BAD_PORT);
  EXPECT_EQ(Init(30, "(local)", "Interface", 2, 0, 5), LOCKCORE_NO_ENCODER);  // nothing at COM2
  fs::remove(dir_ / "LockCore.ini");
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_NO_SETTINGS);
  std::ofstream(dir_ / "LockCore.ini") << "[LockCore]\nHotelCode=4B3A\n";
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_BAD_SETTINGS);
  WriteSettings("");
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  EXPECT_EQ(EndSession(), LOCKCORE_OK);
  int64_t cardNo = 0;
  EXPECT_EQ(IssueNew("0312", &cardNo), LOCKCORE_NOT_OPEN);
  // A failed Init ends the session it replaces.
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  EXPECT_EQ(Init(30, "(local)", "Interface", 7, 0, 5), LOCKCORE_BAD_PORT);
  EXPECT_EQ(ReadTheCard().result, LOCKCORE_NOT_OPEN);
}

// Every refusal of Init names what is wrong, for the caller's log.
TEST_F(LockCoreEncoderTest, InitSaysWhyItFailed) {
  const std::string ini = (dir_ / "LockCore.ini").string();
  EXPECT_EQ(Init(30, "(local)", "Interface", 7, 0, 5), LOCKCORE_BAD_PORT);
  EXPECT_THAT(Message(), HasSubstr("端口代码 7"));
  EXPECT_EQ(Init(30, "(local)", "Interface", 2, 0, 5), LOCKCORE_NO_ENCODER);
  EXPECT_THAT(Message(), HasSubstr("编码器在 COM2 上没有应答"));
  fs::remove(dir_ / "LockCore.ini");
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_NO_SETTINGS);
  EXPECT_EQ(Message(), "找不到设置文件 " + ini);
  std::ofstream(dir_ / "LockCore.ini") << "[LockCore]\nHotelCode=4B3A\n";
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_BAD_SETTINGS);
  EXPECT_THAT(Message(), HasSubstr(ini + " 中 HotelCode=4B3A 不对"));
  WriteSettings("");
  EXPECT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  EXPECT_EQ(Message(), "");
}

TEST_F(LockCoreEncoderTest, NewKeyWritesTheGuestCardTheLocksRead) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = -5;
  ASSERT_EQ(IssueNew("0312", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 1);

  const lockcards::PlainRecord record = Record();
  // Class 9, this hotel, word 0000, a new card; the period in the guest format: BCD minutes and
  // hours, packed dates (2008-05-01 is 0x10A1, 2008-05-03 0x10A3).
  const uint8_t head[16] = {0x90, 0x00, 0x00, 0x4B, 0x3A, 0x00, 0x00, 0x00,
                            0x30, 0x13, 0xA1, 0x10, 0x00, 0x13, 0xA3, 0x10};
  EXPECT_THAT(std::vector<uint8_t>(record.begin(), record.begin() + 16), ElementsAreArray(head));
  const uint8_t extra[32] = {1, 0, 0, 0, '0', '3', '1', '2', 0, 0, 0, 0, 0xD5, 0xC5, 0xC8, 0xFD};
  EXPECT_THAT(std::vector<uint8_t>(record.begin() + 16, record.end()), ElementsAreArray(extra));
}

TEST_F(LockCoreEncoderTest, ReadCardGivesBackWhatTheIssueWrote) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("A0312", &cardNo), LOCKCORE_OK);
  ReadBack back = ReadTheCard();
  ASSERT_EQ(back.result, LOCKCORE_OK);
  EXPECT_EQ(back.cardNo, cardNo);
  EXPECT_EQ(back.room, "A0312");
  EXPECT_EQ(back.guest, kGuestGbk);
  EXPECT_EQ(back.period, kPeriod);
  EXPECT_EQ(back.isCopy, 0);
  EXPECT_EQ(back.cardText.substr(0, 10), "9000004B3A");

  // A copy gets a number of its own and says that it is a copy.
  ASSERT_EQ(
      DupKey("A0312", 0, "200805011330200805041200", kGuestGbk, 0, 1, 0, &cardNo, 0, 0, 0, ""),
      LOCKCORE_OK);
  back = ReadTheCard();
  EXPECT_EQ(back.cardNo, 2);
  EXPECT_EQ(cardNo, 2);
  EXPECT_EQ(back.isCopy, 1);
  EXPECT_EQ(back.period, "200805011330200805041200");
  EXPECT_EQ(Record()[7], 0x01);
}

TEST_F(LockCoreEncoderTest, CardNumbersGoOnAcrossSessions) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t first = 0, second = 0;
  ASSERT_EQ(IssueNew("0101", &first), LOCKCORE_OK);
  EndSession();
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  ASSERT_EQ(IssueNew("0101", &second), LOCKCORE_OK);
  EXPECT_EQ(second, first + 1);
  std::ifstream numbers(dir_ / "LockCore.cardno");
  std::string last;
  numbers >> last;
  EXPECT_EQ(last, "0000000002");
}

TEST_F(LockCoreEncoderTest, ACardNumberThatCannotBeTakenWritesNoCard) {
  struct Case {
    std::string store;
    int32_t code;
  };
  const std::string nowhere = "host=" + (dir_ / "no-server").string() + " dbname=hotel";
  for (const Case& c : {Case{nowhere, LOCKCORE_CARD_NUMBERS},
                        Case{"host=db user=desk password=x", LOCKCORE_CARD_NUMBER_STORE},
                        Case{"hots=db", LOCKCORE_CARD_NUMBER_STORE}}) {
    SCOPED_TRACE(c.store);
    WriteSettings("CardNumberStore=" + c.store + "\r\n");
    // The encoder opens and reads all the same: only issuing needs a number.
    ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
    int64_t cardNo = 77;
    EXPECT_EQ(IssueNew("0312", &cardNo), c.code);
    EXPECT_EQ(DupKey("0312", 0, kPeriod, kGuestGbk, 0, 1, 0, &cardNo, 0, 0, 0, ""), c.code);
    EXPECT_EQ(cardNo, 77);
    EXPECT_EQ(ReadTheCard().result, 7);  // still blank
    // Nor does the desk fall back on a counter of its own, which other desks would repeat.
    EXPECT_FALSE(fs::exists(dir_ / "LockCore.cardno"));
  }
}

TEST_F(LockCoreEncoderTest, RefusedArgumentsWriteNothingAndUseNoNumber) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 77;
  EXPECT_EQ(IssueNew("0312", &cardNo, "2008050113302008050313"), LOCKCORE_BAD_ARGUMENT);
  EXPECT_EQ(IssueNew("0312", &cardNo, "199905011330199905031300"), LOCKCORE_BAD_ARGUMENT);
  // A stay that ends before, or when, it begins would be a card that opens no door.
  EXPECT_EQ(IssueNew("0312", &cardNo, "200805031200200805011400"), LOCKCORE_BAD_ARGUMENT);
  EXPECT_THAT(Message(), HasSubstr("有效期 200805031200200805011400 不对"));
  EXPECT_EQ(IssueNew("0312", &cardNo, "200805011400200805011400"), LOCKCORE_BAD_ARGUMENT);
  EXPECT_EQ(IssueNew("123456789", &cardNo), LOCKCORE_BAD_ARGUMENT);
  EXPECT_EQ(IssueNew("", &cardNo), LOCKCORE_BAD_ARGUMENT);
  EXPECT_EQ(cardNo, 77);
  EXPECT_EQ(ReadTheCard().result, 7);  // still blank
  ASSERT_EQ(IssueNew("0312", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 1);
}

TEST_F(LockCoreEncoderTest, ADeletedCardNumberFileNeverBringsANumberBack) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("0101", &cardNo), LOCKCORE_OK);
  EXPECT_THAT(Message(), HasSubstr("新建卡号文件"));
  ASSERT_EQ(IssueNew("0101", &cardNo), LOCKCORE_OK);
  fs::remove(dir_ / "LockCore.cardno");
  ASSERT_EQ(IssueNew("0101", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 3);
  EXPECT_THAT(Message(), HasSubstr("已按另一个恢复"));

  // Both damaged: no card until a technician puts the number back.
  std::ofstream(dir_ / "LockCore.cardno") << "lost";
  std::ofstream(dir_ / "LockCore.cardno.copy") << "lost";
  cardNo = 0;
  EXPECT_EQ(IssueNew("0101", &cardNo), LOCKCORE_CARD_NUMBERS);
  EXPECT_THAT(Message(), HasSubstr("停止发卡"));
  EXPECT_EQ(cardNo, 0);
  EXPECT_EQ(ReadTheCard().cardNo, 3);
}

// A card taken away between the two pieces of its record: the first piece (card number, room,
// period) is on it, the guest name's end is not, and it would open the room.
TEST_F(LockCoreEncoderTest, ACardTakenAwayMidWriteIsMadeVoidWhenItComesBack) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("0311", &cardNo), LOCKCORE_OK);
  encoder().LiftAfterWrites(1, 300ms);
  EXPECT_NE(IssueNew("0312", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 2);  // the number that was being written, for the caller's records
  EXPECT_THAT(Message(), HasSubstr("读回确认这张卡（卡号 2）已作废"));
  EXPECT_TRUE(IsBlank(*encoder().Card(), kSector));
  EXPECT_EQ(ReadTheCard().result, 7);
}

TEST_F(LockCoreEncoderTest, ACardThatStaysAwayIsReportedAsPerhapsStillOpeningADoor) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  encoder().LiftAfterWrites(1);
  int64_t cardNo = 0;
  EXPECT_NE(IssueNew("0312", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 1);
  EXPECT_THAT(Message(), HasSubstr("无法读回确认这张卡（卡号 1）已作废"));
  // No write order helps here: the first piece carries everything a lock checks.
  ASSERT_TRUE(encoder().LowerCard());
  EXPECT_EQ(ReadTheCard().cardNo, 1);
  int32_t erased = 0;
  EXPECT_EQ(EraseCard(1, 0, 0, &erased), LOCKCORE_OK);
  EXPECT_EQ(ReadTheCard().result, 7);
}

// The write failed before it touched the card: a guest card of another number and period on the
// encoder is somebody's, and stays as it is.
TEST_F(LockCoreEncoderTest, AFailedWriteLeavesAnotherGuestsCardAlone) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("0311", &cardNo, "200805011330200805031300"), LOCKCORE_OK);
  // The encoder refuses every write from now on.
  encoder().SetKeySupplier([](const mifare::Uid&, int, encodersim::KeyUse use) {
    return use == encodersim::KeyUse::kRead ? lockcards::HotelKeys(kHotel)(kUid, kSector, use)
                                            : std::vector<encodersim::SuppliedKey>{};
  });
  EXPECT_NE(IssueNew("0312", &cardNo, "200806011330200806031300"), LOCKCORE_OK);
  EXPECT_EQ(cardNo, 2);
  EXPECT_THAT(Message(), HasSubstr("另一张卡"));
  const ReadBack back = ReadTheCard();
  EXPECT_EQ(back.cardNo, 1);
  EXPECT_EQ(back.room, "0311");
}

TEST_F(LockCoreEncoderTest, EraseCancelsOnlyTheCardWithTheNumberGiven) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("0312", &cardNo), LOCKCORE_OK);
  int32_t erased = -1;
  EXPECT_EQ(EraseCard(static_cast<int32_t>(cardNo) + 1, 0, 0, &erased), LOCKCORE_WRONG_CARD);
  EXPECT_EQ(erased, -1);
  EXPECT_EQ(ReadTheCard().result, LOCKCORE_OK);

  EXPECT_EQ(EraseCard(static_cast<int32_t>(cardNo), 0, 0, &erased), LOCKCORE_OK);
  EXPECT_EQ(erased, cardNo);
  EXPECT_EQ(ReadTheCard().result, 7);  // a cancelled card reads as blank
  EXPECT_EQ(EraseCard(static_cast<int32_t>(cardNo), 0, 0, &erased), 7);
}

TEST_F(LockCoreEncoderTest, NoCardOnTheEncoderIsCodeThreeEverywhere) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  encoder().RemoveCard();
  int64_t cardNo = 0;
  EXPECT_EQ(IssueNew("0312", &cardNo), 3);
  EXPECT_EQ(cardNo, 0);
  EXPECT_EQ(ReadTheCard().result, 3);
  int32_t erased = 0;
  EXPECT_EQ(EraseCard(1, 0, 0, &erased), 3);
}

TEST_F(LockCoreEncoderTest, ACardLockCoreDidNotWriteIsNotAGuestCard) {
  lockcards::PlainRecord staff{};
  staff[0] = 0x40;  // a staff card of this hotel
  staff[3] = kHotel.byte0;
  staff[4] = kHotel.byte1;
  mifare::ClassicCard card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid);
  lockcards::WriteLockRecord(card, kSector, staff);
  encoder().PlaceCard(card);
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  EXPECT_EQ(ReadTheCard().result, LOCKCORE_NOT_GUEST_CARD);
  int32_t erased = 0;
  EXPECT_EQ(EraseCard(0, 0, 0, &erased), LOCKCORE_NOT_GUEST_CARD);
}

TEST_F(LockCoreEncoderTest, UnderKeyModeOneAFreshCardGetsTheHotelKeysFirst) {
  WriteSettings("KeyMode=1\r\n");
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  int64_t cardNo = 0;
  ASSERT_EQ(IssueNew("0312", &cardNo), LOCKCORE_OK);
  const mifare::ClassicCard card = *encoder().Card();
  const mifare::Block trailer = card.RawBlock(kSector, 3);
  const mifare::Key keyB = lockcards::DerivedKeyB(kUid, kHotel);
  EXPECT_TRUE(std::equal(keyB.begin(), keyB.end(), trailer.begin() + 10));
  EXPECT_EQ(ReadTheCard().cardNo, cardNo);

  // Cancelled, the card reads blank but keeps its keys; it takes a new guest all the same.
  int32_t erased = 0;
  ASSERT_EQ(EraseCard(static_cast<int32_t>(cardNo), 0, 0, &erased), LOCKCORE_OK);
  ASSERT_EQ(IssueNew("0313", &cardNo), LOCKCORE_OK);
  EXPECT_EQ(ReadTheCard().room, "0313");
}

TEST_F(LockCoreEncoderTest, ACallWhileAnotherRunsIsRefused) {
  ASSERT_EQ(Init(30, "(local)", "Interface", kCom1, 0, 5), LOCKCORE_OK);
  sim_->host().SetBaud(2400);  // slow enough for a card issue to take a good while
  std::atomic<bool> issuing = true;
  int32_t issued = LOCKCORE_BUSY;
  std::thread writer([&] {
    int64_t cardNo = 0;
    while (issued == LOCKCORE_BUSY) issued = IssueNew("0312", &cardNo);
    issuing = false;
  });
  // A refused argument ends a call at once, so the other thread is never held off for long.
  int busy = 0;
  while (issuing) {
    int64_t cardNo = 0;
    if (IssueNew(nullptr, &cardNo) == LOCKCORE_BUSY) ++busy;
  }
  writer.join();
  EXPECT_EQ(issued, LOCKCORE_OK);
  EXPECT_GT(busy, 0);
  EXPECT_EQ(ReadTheCard().result, LOCKCORE_OK);
}

}  // namespace

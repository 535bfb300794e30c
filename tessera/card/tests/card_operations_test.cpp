// Guest and staff cards, sector keys and the data-card dump against the encoder simulator over
// a pseudo-terminal: the results the library gives and the card image the simulator holds.
#include "tessera/card/card_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>

#include "platform/file/file.h"
#include "sim/lockcards/lock_cards.h"
#include "tessera/card/card_text.h"
#include "tessera/result.h"
#include "tessera/tests/encoder_fixture.h"
#include "wire/encoder/firmware.h"

namespace tessera::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fw = wire::encoder;

// The first four digits are the hotel code that records carry: "0123" is stored as bytes 0x01,
// 0x23, the value of kHotelBytes. Change the two together, or the owner bytes expected in nearly
// every test stop matching.
constexpr const char* kHotel = "0123456789ABCDEF01234567";
constexpr lockcards::HotelCode kHotelBytes{0x01, 0x23};
constexpr lockcards::HotelCode kOtherHotel{0x0F, 0xAA};
// 18 August 2008 14:15 to 22 August 2008 12:00.
constexpr const char* kStay = "200808181415200808221200";
// Start and end are each a little-endian minute of the day followed by a little-endian packed
// date. 14:15 is 14 * 60 + 15 = 855 = 0x0357, stored as 57 03, and 12:00 is 720 = 0x02D0. The date
// 0x1112 packs year 8, month 8 and day 18 as 8 << 9 | 8 << 5 | 18; 0x1116 differs only in the day,
// 22.
constexpr std::array<uint8_t, 8> kStayFormatA = {0x57, 0x03, 0x12, 0x11, 0xD0, 0x02, 0x16, 0x11};
// The dates are the same as in format A, but each time is two BCD bytes with the minute first:
// 14:15 becomes 15 14 and 12:00 becomes 00 12.
constexpr std::array<uint8_t, 8> kStayFormatC = {0x15, 0x14, 0x12, 0x11, 0x00, 0x12, 0x16, 0x11};
constexpr mifare::Key kFactory = mifare::kFactoryKey;

// Bytes 0xC0 to 0xDF, each different and none zero, so a shifted or shortened copy of the extra
// data shows up in a comparison. The first one, 0xC0, is also the "C0" that ends several of the
// texts read back below.
std::array<uint8_t, 32> Extra() {
  std::array<uint8_t, 32> extra;
  std::iota(extra.begin(), extra.end(), 0xC0);
  return extra;
}

// The plain record a write should leave: type, hotel, word, flag, period, extra data.
lockcards::PlainRecord Expected(std::array<uint8_t, 3> type, std::array<uint8_t, 2> hotel,
                                uint8_t flag, std::span<const uint8_t, 8> period) {
  // Layout in bytes: 0..2 type, 3..4 hotel, 5..6 word, 7 flag, 8..15 period, 16..47 extra data.
  // The word is fixed at 0xBEEF because the issuing helpers and the texts for changing a card pass
  // "BEEF"; a test with another word cannot use this function.
  lockcards::PlainRecord record{};
  std::copy(type.begin(), type.end(), record.begin());
  record[3] = hotel[0];
  record[4] = hotel[1];
  record[5] = 0xBE;
  record[6] = 0xEF;
  record[7] = flag;
  std::copy(period.begin(), period.end(), record.begin() + 8);
  const auto extra = Extra();
  std::copy(extra.begin(), extra.end(), record.begin() + 16);
  return record;
}

// One WRITE_CARD_DATA request as the encoder saw it.
struct CardWrite {
  // Sector and block come from one little-endian address, sector * 256 + block, whose low byte is
  // request byte 4 and high byte is request byte 5. Sector 1, block 3 is 259 = 0x0103, sent as 03
  // 01.
  int sector;
  int block;
  uint8_t key_type;
  mifare::Key key;
};

// Sets up a library configured for kHotel and a simulated encoder holding that hotel's keys. A
// test places a card, calls the library, and then checks three things: the returned code, the raw
// card image, and the requests the encoder recorded. The request log grows over the whole test, so
// a test that looks at one call among several clears it just before that call.
class CardOperationsTest : public EncoderFixture {
 protected:
  void SetUp() override {
    EncoderFixture::SetUp();
    library().Ps(kHotel);
    // The encoder answers key lookups for hotel 0x0123 alone. That is how a sector prepared for
    // kOtherHotel comes to be refused when a write relies on the encoder's own key.
    encoder().SetKeySupplier(lockcards::HotelKeys(kHotelBytes));
  }

  // Takes out whatever card is in the field first, so a test can call this repeatedly, with no
  // regard to the card the previous case left behind.
  void Place(mifare::ClassicCard card) {
    encoder().RemoveCard();
    encoder().PlaceCard(std::move(card));
  }

  static mifare::ClassicCard Blank(mifare::CardSize size = mifare::CardSize::k1K) {
    return mifare::ClassicCard::Blank(size, kUid);
  }

  // A card holding a record of `hotel` in `sector`, found through a MAD.
  static mifare::ClassicCard Holding(lockcards::HotelCode hotel, int sector, uint8_t type0 = 0x80) {
    // Writes a version 1 directory, so `sector` has to lie in 1..15. Only the type's first byte
    // and the hotel bytes are filled in; the rest of the record stays zero. A nonzero type0 gives
    // the card its class, for example 0x20 for class 2.
    auto card = Blank();
    lockcards::WriteMad(card, lockcards::MadVersion::k1, sector);
    lockcards::PlainRecord record{};
    record[0] = type0;
    record[3] = hotel.byte0;
    record[4] = hotel.byte1;
    lockcards::WriteLockRecord(card, sector, record);
    return card;
  }

  // Decodes the record of the card now in the field, so expectations can be written in plain
  // bytes, not in the nibble encoding that RawBlock shows.
  lockcards::PlainRecord RecordAt(int sector) { return lockcards::ReadLockRecord(Card(), sector); }
  std::vector<uint8_t> PeriodAt(int sector) {
    const auto record = RecordAt(sector);
    return {record.begin() + 8, record.begin() + 16};
  }

  // Guest issue takes no mode or value. The word is fixed to match Expected(), and `extra` is a
  // named local so that the pointer passed along is valid for the whole call.
  int32_t IssueGuest(const char* type, const char* flag, const char* period) {
    const auto extra = Extra();
    return IssueOHGuest(library(), {type, "BEEF", flag, period, extra.data()}, kSerialPort);
  }

  // Staff issue with the flag fixed at "05". Its low digit is not 4, so a class 2 card issued
  // through here is not turned into an all-sector card by its flag.
  int32_t IssueStaff(const char* type, const char* period, uint32_t mode, int32_t value = 0) {
    const auto extra = Extra();
    return IssueOHCard(library(), {type, "BEEF", "05", period, extra.data()}, mode, value,
                       kSerialPort);
  }

  // Lists write requests, not successful writes: one the card refused is here too. Tests that
  // compare key bytes first select version "V4.1.4", which puts the key header on the line in
  // plain form.
  std::vector<CardWrite> CardWrites() {
    std::vector<CardWrite> writes;
    for (const auto& request : encoder().requests()) {
      if (request[2] != fw::kWriteCardData) continue;
      // Byte 7 is the key type and bytes 8..13 are the six key bytes. For the encoder's own key
      // types those six bytes are filler, which the key rule tests also check.
      CardWrite write{request[5], request[4], request[7], {}};
      std::copy_n(request.begin() + 8, 6, write.key.begin());
      writes.push_back(write);
    }
    return writes;
  }

  // Sectors in the order they were requested, counting only writes that start at block 0 so that a
  // sector is listed once however many requests its blocks take. A trailer write, as InitCard
  // makes at block 3, does not appear. Refused attempts do, as in CardWrites().
  std::vector<int> WrittenSectors() {
    std::vector<int> sectors;
    for (const CardWrite& write : CardWrites()) {
      if (write.block == 0) sectors.push_back(write.sector);
    }
    return sectors;
  }

  // Takes the card out of the field once `count` requests with this command code have been
  // answered; removed() then holds it.
  void RemoveCardAfter(uint8_t command, int count) {
    // The counter and the result are shared pointers held by the hook, so they outlive this
    // function. A later call makes a fresh pair, and an earlier hook cannot fill the new result.
    auto seen = std::make_shared<int>(0);
    removed_ = std::make_shared<std::optional<mifare::ClassicCard>>();
    link().SetMisbehaviour({.raw_answer = [this, command, count, seen,
                                           removed = removed_](std::span<const uint8_t> message)
                                -> std::optional<std::vector<uint8_t>> {
      // The counter keeps rising after the match, so the card is taken out once even though the
      // hook stays installed. Returning nullopt supplies no replacement answer.
      if (message[2] == command && ++*seen == count) *removed = encoder().RemoveCard();
      return std::nullopt;
    }});
  }

  // Call RemoveCardAfter() first: until then removed_ is null and this dereferences it. An empty
  // optional means that the chosen request count was not reached.
  const std::optional<mifare::ClassicCard>& removed() const { return *removed_; }

 private:
  std::shared_ptr<std::optional<mifare::ClassicCard>> removed_;
};

// ---- Issuing.

TEST_F(CardOperationsTest, GuestCardOfClassEightCarriesItsStayInFormatC) {
  library().SetSector(3);
  ASSERT_EQ(IssueGuest("8A0102", "05", kStay), kOk);
  EXPECT_THAT(RecordAt(3),
              ElementsAreArray(Expected({0x8A, 0x01, 0x02}, {0x01, 0x23}, 0x05, kStayFormatC)));
  // The record is nibble-encoded on the card, and no other sector was touched.
  EXPECT_EQ(Card().RawBlock(3, 0)[0], fw::kNibbleEncoding[8] << 4 | fw::kNibbleEncoding[0xA]);
  // Holds only because the sector is fixed and the class is 8; the all-sector classes would list 1
  // to 15 here.
  EXPECT_THAT(WrittenSectors(), ElementsAre(3));
}

// The same class can store its period differently by call and mode, so each row names all three.
// In the mode 1 row the start time is 0x0B57, which is 0x0357 for 14:15 with 1 << 11 added; dates
// and end time are as in format A. The hexadecimal rows mix upper and lower case because both must
// decode alike.
TEST_F(CardOperationsTest, PeriodFormatFollowsClassAndMode) {
  library().SetSector(2);
  struct Case {
    const char* type;
    uint32_t mode;
    bool guest;
    const char* period;
    std::array<uint8_t, 8> stored;
  };
  const Case cases[] = {
      {"400000", 0, false, kStay, kStayFormatA},
      {"440000", 1, false, kStay, {0x57, 0x0B, 0x12, 0x11, 0xD0, 0x02, 0x16, 0x11}},
      // Mode 5 and the classes without period text take 16 hex digits unchanged.
      {"400000", 5, false, "0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"200000", 0, false, "0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"400000", 0, true, "FEDCBA9876543210", {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
      {"900000", 0, true, kStay, kStayFormatC},
  };
  // The cases share one card and one sector, so each write goes over the record of the case before
  // it. ASSERT on the result keeps a failed write from being judged by that older record.
  for (const Case& c : cases) {
    const int32_t result =
        c.guest ? IssueGuest(c.type, "05", c.period) : IssueStaff(c.type, c.period, c.mode);
    ASSERT_EQ(result, kOk) << c.type;
    const auto record = RecordAt(2);
    EXPECT_THAT(std::span(record).subspan(8, 8), ElementsAreArray(c.stored))
        << c.type << " " << c.mode;
  }
}

// The text splits as A, 0930, xx, 080822, 1745. 09:30 is 570 = 0x023A, and mode 2 adds 2 << 11 to
// give 0x123A, stored as 3A 12. Then come 'A' and 0x5C, the low byte of 0x1235C. 17:45 is 1065 =
// 0x0429, stored as 29 04, and the end date is 0x1116. The "xx" leaves no trace in the record.
TEST_F(CardOperationsTest, FormatBStoresTheTextCharacterAndTheLowByteOfTheValue) {
  library().SetSector(2);
  ASSERT_EQ(IssueStaff("480000", "A0930xx0808221745", 2, 0x1235C), kOk);
  EXPECT_THAT(PeriodAt(2), ElementsAre(0x3A, 0x12, 'A', 0x5C, 0x29, 0x04, 0x16, 0x11));
}

// The number given to SetSector acts here as a switch: 3 makes a class 1 card fill 1 to 15, not
// just sector 3. With 0 the library looks the sector up, so the second half needs a card with a
// directory.
TEST_F(CardOperationsTest, AllSectorCardsFillSectorsOneToFifteenOnlyWithAFixedSector) {
  library().SetSector(3);
  ASSERT_EQ(IssueStaff("100000", "0011223344556677", 0), kOk);
  std::vector<int> all(15);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(WrittenSectors(), all);
  EXPECT_EQ(RecordAt(15)[0], 0x10);

  // Without a fixed sector the same card goes once to the sector its directory names.
  library().SetSector(0);
  Place(Holding(kHotelBytes, 6));
  encoder().ClearRequests();
  ASSERT_EQ(IssueStaff("100000", "0011223344556677", 0), kOk);
  EXPECT_THAT(WrittenSectors(), ElementsAre(6));
}

// Sector 4 appears in the list because the refused request was still sent. Sector 3 keeps its new
// record, which shows that nothing is rolled back, and sector 5 is still zero, which shows that
// the loop ended at the refusal.
TEST_F(CardOperationsTest, AFailureInTheAllSectorLoopStopsItAndKeepsEarlierSectors) {
  auto card = Blank();
  lockcards::PrepareHotelSector(card, 4, kOtherHotel);  // the encoder holds no key for it
  Place(card);
  library().SetSector(3);
  EXPECT_EQ(IssueGuest("200000", "04", "0011223344556677"), kRefused);
  EXPECT_THAT(WrittenSectors(), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(RecordAt(3)[0], 0x20);
  EXPECT_EQ(Card().RawBlock(5, 0), mifare::Block{});
}

// Each row fixes which key type and bytes the first write must carry. Comparing the request, not
// just the result, matters because on this prepared sector the encoder's key and derived key B
// both succeed, so a wrong choice between them would still return kOk.
TEST_F(CardOperationsTest, KeyRulesPickTheEncoderKeyOrDerivedKeyB) {
  encoder().SetVersion("V4.1.4");  // plain key headers on the line
  library().SetSector(2);
  auto card = Blank();
  lockcards::PrepareHotelSector(card, 2, kHotelBytes);
  Place(card);
  const mifare::Key derived_b = lockcards::DerivedKeyB(kUid, kHotelBytes);
  struct Case {
    int32_t key_mode;
    const char* type;
    const char* flag;
    uint8_t key_type;
    mifare::Key key;
  };
  const mifare::Key zeros{};
  const Case cases[] = {
      {0, "800000", "05", fw::kEncoderWriteKey, zeros},
      {1, "800000", "05", fw::kKeyB, derived_b},
      {1, "200000", "05", fw::kKeyB, derived_b},
      {1, "E10000", "05", fw::kEncoderWriteKey, zeros},
      // Key mode 2 authenticates as key B with bytes in the form of derived key A, which this
      // sector does not hold.
      {2, "800000", "05", fw::kKeyB, lockcards::DerivedKeyA(kUid)},
  };
  for (const Case& c : cases) {
    // The log is cleared per case because CardWrites()[0] must be this case's first write. The
    // refused key mode 2 case still has an entry, since its request went out.
    library().SetKeyMode(c.key_mode);
    encoder().ClearRequests();
    const int32_t result = IssueGuest(c.type, c.flag, "0011223344556677");
    EXPECT_EQ(result, c.key_mode == 2 ? kRefused : kOk) << c.type;
    ASSERT_FALSE(CardWrites().empty()) << c.type;
    EXPECT_EQ(CardWrites()[0].key_type, c.key_type) << c.type << " mode " << c.key_mode;
    EXPECT_EQ(CardWrites()[0].key, c.key) << c.type << " mode " << c.key_mode;
  }
  // Class 2 whose flag ends in 4 is an all-sector card: the encoder's key, even under mode 1.
  library().SetKeyMode(1);
  // With the sector at 0 the card goes to the one sector its directory names, sector 2, yet the
  // key is still chosen as for an all-sector card. The flag decides the key, independent of how
  // many sectors are written.
  library().SetSector(0);
  Place(Holding(kHotelBytes, 2));
  encoder().ClearRequests();
  ASSERT_EQ(IssueGuest("200000", "04", "0011223344556677"), kOk);
  EXPECT_EQ(CardWrites().at(0).key_type, fw::kEncoderWriteKey);
}

// ---- Finding the application sector.

TEST_F(CardOperationsTest, DirectoriesNameTheApplicationSector) {
  struct Case {
    const char* name;
    std::function<mifare::ClassicCard()> card;
    int32_t result;
    int sector;
  };
  const Case cases[] = {
      {"MAD v1 entry 5",
       [] {
         auto card = Blank();
         lockcards::WriteMad(card, lockcards::MadVersion::k1, 5);
         return card;
       },
       kOk, 5},
      {"MAD v2 entry 20",
       [] {
         auto card = Blank(mifare::CardSize::k4K);
         lockcards::WriteMad(card, lockcards::MadVersion::k2, 20);
         return card;
       },
       kOk, 20},
      {"own directory byte 2",
       [] {
         auto card = Blank();
         lockcards::WriteOwnDirectory(card, 2);
         return card;
       },
       kOk, 2},
      {"own directory continued in sector 9",
       [] {
         auto card = Blank(mifare::CardSize::k4K);
         lockcards::WriteOwnDirectory(card, 35, 9);
         return card;
       },
       kOk, 35},
      // Entries 16..39 count only on version 2 cards.
      {"MAD v1 naming sector 20",
       [] {
         auto card = Blank(mifare::CardSize::k4K);
         lockcards::WriteMad(card, lockcards::MadVersion::k2, 20);
         // Byte 9 of the sector 0 trailer carries the directory version. Only that byte changes,
         // so entry 20 is still present and the refusal comes from the version alone.
         auto trailer = card.RawBlock(0, 3);
         trailer[9] = fw::kMadVersion1;
         card.SetRawBlock(0, 3, trailer);
         return card;
       },
       kForeignCard, -1},
      {"neither directory",
       [] {
         auto card = Blank();
         lockcards::WriteOwnDirectory(card, 2);
         // Starts from a card that would be accepted through its own directory and changes byte 0
         // of block 1. Sector 0 still opens with the directory key, so the result is kForeignCard
         // and not kRefused as for the factory card.
         auto map = card.RawBlock(0, 1);
         map[0] = 0xA2;
         card.SetRawBlock(0, 1, map);
         return card;
       },
       kForeignCard, -1},
      // A factory card's sector 0 does not open with the directory key.
      {"factory card", [] { return Blank(); }, kRefused, -1},
  };
  for (const Case& c : cases) {
    Place(c.card());
    encoder().ClearRequests();
    EXPECT_EQ(IssueGuest("800000", "05", kStay), c.result) << c.name;
    if (c.result == kOk) {
      EXPECT_THAT(WrittenSectors(), ElementsAre(c.sector)) << c.name;
      EXPECT_EQ(RecordAt(c.sector)[0], 0x80) << c.name;
    } else {
      EXPECT_TRUE(CardWrites().empty()) << c.name;
    }
  }
}

// A blank card has no directory, so any search would fail; success alone shows that it was
// skipped. The loop also rejects every data read, which means issuing does not look at the old
// record first. The presence test uses a different command and is not counted.
TEST_F(CardOperationsTest, AFixedSectorSendsNothingToFindTheSector) {
  library().SetSector(7);
  Place(Blank());
  ASSERT_EQ(IssueGuest("800000", "05", kStay), kOk);
  for (const auto& request : encoder().requests()) {
    if (request[2] == fw::kReadCardData) ADD_FAILURE() << "read sector " << int(request[5]);
  }
}

// ---- Changing.

TEST_F(CardOperationsTest, ChangeWritesOnlyOverARecordOfThisHotel) {
  auto blank = Blank();
  lockcards::WriteMad(blank, lockcards::MadVersion::k1, 4);
  const auto extra = Extra();
  const CardTexts texts{"800000", "BEEF", "05", kStay, extra.data()};
  struct Case {
    const char* name;
    mifare::ClassicCard card;
    int32_t result;
  };
  const Case cases[] = {
      {"blank", blank, kBlankCard},
      {"another hotel", Holding(kOtherHotel, 4), kForeignCard},
      {"this hotel", Holding(kHotelBytes, 4), kOk},
  };
  for (const Case& c : cases) {
    for (bool guest : {false, true}) {
      Place(c.card);
      encoder().ClearRequests();
      const int32_t result = guest ? ChangeOHGuest(library(), texts, kSerialPort)
                                   : ChangeOHCard(library(), texts, 0, 0, kSerialPort);
      EXPECT_EQ(result, c.result) << c.name;
      if (c.result != kOk) {
        EXPECT_TRUE(CardWrites().empty()) << c.name;
        // Compares the whole image, so a stray write to a sector other than 4 would also be
        // caught.
        EXPECT_TRUE(std::ranges::equal(Card().image(), c.card.image())) << c.name;
      } else {
        // The same texts are stored in format C by the guest call and in format A by the staff
        // call with mode 0, even though the class is 8 both times.
        const auto period = guest ? kStayFormatC : kStayFormatA;
        EXPECT_THAT(RecordAt(4),
                    ElementsAreArray(Expected({0x80, 0, 0}, {0x01, 0x23}, 0x05, period)));
      }
    }
  }
}

// ---- Reading.

TEST_F(CardOperationsTest, ReadOHCardGivesTheTextModeAndValue) {
  library().SetSector(2);
  ASSERT_EQ(IssueGuest("800000", "05", kStay), kOk);
  // The eight extra bytes are a guard: they stay '#' unless the library writes past
  // kCardTextCapacity. The part in front is zeroed so that the text compared ends where the
  // library's output ends.
  char text[kCardTextCapacity + 8];
  std::fill(std::begin(text), std::end(text), '#');
  std::fill(text, text + kCardTextCapacity, '\0');
  int32_t mode = -1, value = -1;
  ASSERT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), kOk);
  // Class 8, validity mode 0: dates replace the packed dates; the BCD end time stays as hex.
  EXPECT_EQ(std::string(text),
            "8000000123BEEF051514"
            "180808"
            "0012"
            "220808");
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(std::string(text + kCardTextCapacity, 8), "########");

  // Class 9 fills the buffer to its last byte and no further.
  ASSERT_EQ(IssueGuest("900000", "05", kStay), kOk);
  // Cleared again because the previous read left text in the buffer, which could otherwise pass
  // for output of this one.
  std::fill(text, text + kCardTextCapacity, '\0');
  ASSERT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), kOk);
  const auto extra = Extra();
  // The first 36 characters are 16 for type, hotel, word and flag, then 4 + 6 + 4 + 6 for the two
  // times and dates. The 32 extra bytes follow as raw bytes, not as hex digits.
  EXPECT_TRUE(std::equal(extra.begin(), extra.end(), reinterpret_cast<uint8_t*>(text + 36)));
  EXPECT_EQ(text[kCardTextCapacity - 1], '\0');
  EXPECT_EQ(std::string(text + kCardTextCapacity, 8), "########");

  // Mode 2 reports record byte 8 as the value.
  ASSERT_EQ(IssueStaff("480000", "A0930xx0808221745", 2, 0x5C), kOk);
  std::fill(text, text + kCardTextCapacity, '\0');
  ASSERT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), kOk);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(value, 0x3A);
  // The period text takes 11 characters from offset 16: byte 0x12, "415C" and "220808". From
  // offset 27 the text agrees with the plain hex of the record, whose bytes 12..16 are 29 04 16 11
  // C0, leaving "4", "1611" and "C0". The literal is split after \x12 because the hex digits that
  // follow would otherwise join the escape.
  EXPECT_EQ(std::string(text),
            "4800000123BEEF05\x12"
            "415C"
            "220808"
            "41611C0");
}

// The period has 17 digits but a record holds 16, so the final 8 does not come back. The text is
// the first 17 record bytes in hex, ending with the first extra byte, 0xC0. For this class the
// mode stays at the caller's 77, while the value is set to 0.
TEST_F(CardOperationsTest, DataCardsReadAsTheirNumberAndKeepTheCallersMode) {
  library().SetSector(2);
  ASSERT_EQ(IssueStaff("E10000", "00112233445566778", 0), kOk);
  char text[kCardTextCapacity] = {};
  int32_t mode = 77, value = 5;
  ASSERT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), kOk);
  EXPECT_EQ(std::string(text), "E100000123BEEF050011223344556677C0");
  EXPECT_EQ(mode, 77);
  EXPECT_EQ(value, 0);

  // The same guard as for the card text, here for the smaller promise of kCardNumberCapacity: four
  // '#' characters behind the buffer must survive.
  char number[kCardNumberCapacity + 4];
  std::fill(std::begin(number), std::end(number), '#');
  std::fill(number, number + kCardNumberCapacity, '\0');
  ASSERT_EQ(GetNo(library(), number, kSerialPort), kOk);
  EXPECT_EQ(std::string(number), "E100000123BEEF050011223344556677C0");
  EXPECT_EQ(std::string(number + kCardNumberCapacity, 4), "####");
}

TEST_F(CardOperationsTest, FailedReadsLeaveTheOutputsAlone) {
  struct Case {
    const char* name;
    mifare::ClassicCard card;
    int32_t result;
  };
  auto blank = Blank();
  lockcards::WriteMad(blank, lockcards::MadVersion::k1, 4);
  const Case cases[] = {
      {"blank", blank, kBlankCard},
      {"another hotel", Holding(kOtherHotel, 4), kForeignCard},
  };
  for (const Case& c : cases) {
    Place(c.card);
    char text[kCardTextCapacity] = "untouched";
    int32_t mode = 9, value = 9;
    EXPECT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), c.result) << c.name;
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(mode, 9);
    // The value is the exception to outputs being left alone: it becomes 0 even when the read
    // fails, while text and mode keep what the caller put there.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(GetNo(library(), text, kSerialPort), c.result) << c.name;
    EXPECT_STREQ(text, "untouched");
  }
  encoder().RemoveCard();
  int32_t mode = 9;
  // Null text and value pointers are accepted here, where the call ends at the missing card with
  // kNoCard.
  EXPECT_EQ(ReadOHCard(library(), nullptr, &mode, nullptr, kSerialPort), kNoCard);
  EXPECT_EQ(mode, 9);
}

// ---- Cancelling.

TEST_F(CardOperationsTest, CancelledCardsReadAsBlank) {
  library().SetSector(2);
  ASSERT_EQ(IssueGuest("800000", "05", kStay), kOk);
  char text[kCardTextCapacity] = {};
  ASSERT_EQ(GetNo(library(), text, kSerialPort), kOk);
  // Cancelling takes the number text that GetNo returned; its leading digits give the class, and
  // its flag helps to decide which key and sectors are used.
  ASSERT_EQ(Canc(library(), text, kSerialPort), kOk);
  const mifare::Block cleared = Card().RawBlock(2, 0);
  // Block 0 filled with 0xFF is what the calls below report as kBlankCard. A second cancel gives
  // the same code, so cancelling twice is not reported as success.
  EXPECT_TRUE(std::ranges::all_of(cleared, [](uint8_t byte) { return byte == 0xFF; }));
  int32_t mode = 0, value = 0;
  EXPECT_EQ(ReadOHCard(library(), text, &mode, &value, kSerialPort), kBlankCard);
  EXPECT_EQ(GetNo(library(), text, kSerialPort), kBlankCard);
  const auto extra = Extra();
  EXPECT_EQ(
      ChangeOHCard(library(), {"800000", "BEEF", "05", kStay, extra.data()}, 0, 0, kSerialPort),
      kBlankCard);
  EXPECT_EQ(ChangeOHGuest(library(), {"800000", "BEEF", "05", kStay, extra.data()}, kSerialPort),
            kBlankCard);
  EXPECT_EQ(Canc(library(), text, kSerialPort), kBlankCard);
}

// The class and flag that choose the key come from the text passed to Canc. Layout as in a record:
// six type digits, four hotel, four word, two flag. In the second text character 15 is the 4 of
// "04", which selects the all-sector path despite the fixed sector 2 and key mode 1.
TEST_F(CardOperationsTest, CancellingUsesTheWriteKeyRulesWithFfFiller) {
  encoder().SetVersion("V4.1.4");
  library().SetSector(2);
  library().SetKeyMode(1);
  auto card = Blank();
  lockcards::PrepareHotelSector(card, 2, kHotelBytes);
  Place(card);
  ASSERT_EQ(IssueGuest("800000", "05", kStay), kOk);
  encoder().ClearRequests();
  // Key mode 1 and a class 8 card: key B from the serial.
  ASSERT_EQ(Canc(library(), "800000012300000000", kSerialPort), kOk);
  EXPECT_EQ(CardWrites().at(0).key_type, fw::kKeyB);
  EXPECT_EQ(CardWrites().at(0).key, lockcards::DerivedKeyB(kUid, kHotelBytes));

  // Class 2 whose flag's low digit (character 15) is 4: the encoder's key with 0xFF filler, on
  // every sector 1..15.
  Place(Holding(kHotelBytes, 2, 0x20));
  encoder().ClearRequests();
  ASSERT_EQ(Canc(library(), "200000012300000400", kSerialPort), kOk);
  EXPECT_EQ(WrittenSectors().size(), 15u);
  EXPECT_EQ(CardWrites().at(0).key_type, fw::kEncoderWriteKey);
  EXPECT_EQ(CardWrites().at(0).key, kFactory);
}

// A data card needs two places cleared: its record and the header holding its count. The header is
// normally in sector 1, but moves to sector 2 when sector 1 is the application sector. Hence the
// order 1, 2 in the first half and 6, 1 in the second.
TEST_F(CardOperationsTest, CancellingADataCardClearsItsRecordHeaderToo) {
  library().SetSector(1);
  Place(lockcards::DataCard({.uid = kUid,
                             .hotel = kHotelBytes,
                             .application_sector = 1,
                             .record_count = 20,
                             .with_mad = false}));
  char text[kCardNumberCapacity] = {};
  ASSERT_EQ(GetNo(library(), text, kSerialPort), kOk);
  ASSERT_EQ(Canc(library(), text, kSerialPort), kOk);
  EXPECT_THAT(WrittenSectors(), ElementsAre(1, 2));
  EXPECT_EQ(Card().RawBlock(2, 1)[8], 0xFF);  // the count bytes
  EXPECT_EQ(Card().RawBlock(2, 1)[9], 0xFF);
  EXPECT_EQ(Card().RawBlock(3, 0)[0], 0x4C);  // the records stay

  // Found through its directory, a data card's header lies in sector 1.
  library().SetSector(0);
  Place(lockcards::DataCard(
      {.uid = kUid, .hotel = kHotelBytes, .application_sector = 6, .record_count = 20}));
  encoder().ClearRequests();
  ASSERT_EQ(Canc(library(), text, kSerialPort), kOk);
  EXPECT_THAT(WrittenSectors(), ElementsAre(6, 1));
}

// ---- A card taken away mid-call.

TEST_F(CardOperationsTest, ACardRemovedBetweenExchangesFailsTheCallAndWritesNothing) {
  const auto extra = Extra();
  const CardTexts texts{"800000", "BEEF", "05", kStay, extra.data()};
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint8_t command;
    int count;
  };
  // The counts follow the read sequence on a card found through its directory: the first two data
  // reads search sector 0 and the third fetches the record. Adding, merging or dropping a read
  // moves the removal to another step, so these numbers must be adjusted with it.
  const Case cases[] = {
      {"issue, after the presence test",
       [&] { return IssueOHGuest(library(), texts, kSerialPort); }, fw::kReadCardId, 1},
      {"change, after the owner test", [&] { return ChangeOHGuest(library(), texts, kSerialPort); },
       fw::kReadCardData, 3},
      {"cancel, inside the directory search", [&] { return Canc(library(), "8", kSerialPort); },
       fw::kReadCardData, 1},
      {"read, before the record", [&] { return GetNo(library(), nullptr, kSerialPort); },
       fw::kReadCardData, 2},
  };
  for (const Case& c : cases) {
    const auto card = Holding(kHotelBytes, 4);
    Place(card);
    RemoveCardAfter(c.command, c.count);
    EXPECT_EQ(c.call(), kRefused) << c.name;
    ASSERT_TRUE(removed()) << c.name;
    // The removed card is compared with the copy made before the call, which proves that no step
    // wrote to it before the card left.
    EXPECT_TRUE(std::ranges::equal(removed()->image(), card.image())) << c.name;
  }
}

// Text at the very end of a readable page whose next page cannot be read: a read past the
// text's NUL faults.
class GuardedText {
 public:
  explicit GuardedText(std::string_view text) {
    // The text and its NUL must fit in one page, since only the first of the two pages is
    // readable.
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // If the mapping fails, text_ stays null and c_str() returns null, while the destructor has
    // nothing to unmap.
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    mprotect(base_ + page_, page_, PROT_NONE);
    // Places the NUL on the last readable byte. For "81" the text starts at page_ - 3 and the NUL
    // sits at page_ - 1, so reading one byte more touches the protected page.
    text_ = base_ + page_ - text.size() - 1;
    std::memcpy(text_, text.data(), text.size());
    text_[text.size()] = '\0';
  }
  ~GuardedText() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  // Not copyable because the destructor unmaps the pages; a copy would unmap them a second time.
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  const char* c_str() const { return text_; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
  char* text_ = nullptr;
};

// Each text is shorter than its full form, and the guard page turns any fixed-length read into a
// crash. Period "20080818" gives the start date 0x1112 with a zero time and a zero end.
TEST_F(CardOperationsTest, ShortTextsAreReadOnlyUpToTheirNul) {
  library().SetSector(2);
  const GuardedText type("81"), word("z"), flag(""), period("20080818"), staff_period("A09");
  const auto extra = Extra();
  ASSERT_EQ(IssueOHGuest(library(),
                         {type.c_str(), word.c_str(), flag.c_str(), period.c_str(), extra.data()},
                         kSerialPort),
            kOk);
  // Missing digits count as '0'; a character that is not hex counts as 0.
  const auto record = RecordAt(2);
  EXPECT_THAT(std::span(record).first(8), ElementsAre(0x81, 0, 0, 0x01, 0x23, 0, 0, 0));
  EXPECT_THAT(std::span(record).subspan(8, 8), ElementsAre(0, 0, 0x12, 0x11, 0, 0, 0, 0));

  const GuardedText staff_type("4");
  ASSERT_EQ(IssueOHCard(library(),
                        {staff_type.c_str(), word.c_str(), flag.c_str(), staff_period.c_str(),
                         extra.data()},
                        2, 7, kSerialPort),
            kOk);
  // "A09" supplies only the hour: 9 * 60 = 540 = 0x021C, plus 2 << 11 for mode 2, is 0x121C. The
  // value 7 is stored unchanged and the absent end time and date become zero.
  EXPECT_THAT(PeriodAt(2), ElementsAre(0x1C, 0x12, 'A', 7, 0, 0, 0, 0));

  const GuardedText card("4");
  EXPECT_EQ(Canc(library(), card.c_str(), kSerialPort), kOk);
}

// ---- Sector keys.

TEST_F(CardOperationsTest, InitCardInstallsTheHotelKeysWhateverTheKeyMode) {
  encoder().SetVersion("V4.1.4");
  for (int32_t key_mode : {0, 1}) {
    library().SetKeyMode(key_mode);
    Place(Blank());
    encoder().ClearRequests();
    ASSERT_EQ(InitCard(library(), fw::kCardTypeRecord, 1, kFactory.data(), kSerialPort), kOk);
    const auto writes = CardWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].sector, 1);
    EXPECT_EQ(writes[0].block, 3);  // block address 259
    EXPECT_EQ(writes[0].key_type, fw::kKeyA);
    EXPECT_EQ(writes[0].key, kFactory);
    const mifare::Key a = lockcards::DerivedKeyA(kUid);
    const mifare::Key b = lockcards::DerivedKeyB(kUid, kHotelBytes);
    mifare::Block trailer{};
    std::copy(a.begin(), a.end(), trailer.begin());
    trailer[6] = 0x08;
    trailer[7] = 0x77;
    trailer[8] = 0x8F;
    trailer[9] = 0xFF;
    std::copy(b.begin(), b.end(), trailer.begin() + 10);
    EXPECT_EQ(Card().RawBlock(1, 3), trailer);
  }
}

TEST_F(CardOperationsTest, APreparedSectorTakesWritesOnlyWithDerivedKeyB) {
  ASSERT_EQ(InitCard(library(), fw::kCardTypeRecord, 4, kFactory.data(), kSerialPort), kOk);
  // InitCard with a key the sector does not have is refused.
  EXPECT_EQ(InitCard(library(), fw::kCardTypeRecord, 4, kFactory.data(), kSerialPort), kRefused);

  // WriteData expects the key in front of the data: one key type byte, six key bytes, then the 16
  // bytes to store. Address 4 * 256 is sector 4, block 0.
  auto write = [&](uint8_t key_type, const mifare::Key& key) {
    std::vector<uint8_t> buffer = {key_type};
    buffer.insert(buffer.end(), key.begin(), key.end());
    buffer.resize(buffer.size() + 16, 0x5A);
    return library().WriteData(4 * 256, 16, buffer.data(), kSerialPort);
  };
  EXPECT_EQ(write(fw::kKeyA, kFactory), kRefused);
  EXPECT_EQ(write(fw::kKeyA, lockcards::DerivedKeyA(kUid)), kRefused);  // reads only
  EXPECT_EQ(Card().RawBlock(4, 0), mifare::Block{});
  EXPECT_EQ(write(fw::kKeyB, lockcards::DerivedKeyB(kUid, kHotelBytes)), kOk);
  EXPECT_EQ(Card().RawBlock(4, 0)[0], 0x5A);

  // A guest card goes onto the prepared sector under either key mode.
  library().SetSector(4);
  // Mode 0 writes with the encoder's key and mode 1 with derived key B. Both fit the trailer that
  // InitCard installed for this hotel.
  for (int32_t key_mode : {0, 1}) {
    library().SetKeyMode(key_mode);
    EXPECT_EQ(IssueGuest("800000", "05", kStay), kOk) << key_mode;
  }
}

TEST_F(CardOperationsTest, UninitCardUnderKeyModeOneUsesTheKeyInitCardInstalled) {
  ASSERT_EQ(InitCard(library(), fw::kCardTypeRecord, 1, kFactory.data(), kSerialPort), kOk);
  // Under key mode 0 the key has the form of derived key A, which is not this sector's key B.
  EXPECT_EQ(UninitCard(library(), fw::kCardTypeRecord, 1, kSerialPort), kRefused);
  library().SetKeyMode(1);
  ASSERT_EQ(UninitCard(library(), fw::kCardTypeRecord, 1, kSerialPort), kOk);
  // The trailer is back in its factory form: both keys are 0xFF bytes and the access bits are the
  // transport setting, so InitCard with kFactory could be used on it again.
  EXPECT_EQ(Card().RawBlock(1, 3), (mifare::Block{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                                  0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  encoder().RemoveCard();
  // With no card in the field the key operations return kRefused, unlike ReadOHCard, which returns
  // kNoCard.
  EXPECT_EQ(UninitCard(library(), fw::kCardTypeRecord, 1, kSerialPort), kRefused);
  EXPECT_EQ(InitCard(library(), fw::kCardTypeRecord, 1, kFactory.data(), kSerialPort), kRefused);
}

// ---- The data-card dump.

class DumpTest : public CardOperationsTest {
 protected:
  // A file that cannot be opened yields an empty string, so the size checks in the tests also
  // catch a missing dump.
  std::string FileText(const char* name) {
    std::ifstream in(dir() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // One dumped record is 20 characters: six hex digits of identifier, "20" and the two-digit year,
  // month, day, hour and minute, then two hex digits of code. The array has one more for the NUL.
  static std::string Entry(int index) {
    const auto event = lockcards::SampleEvent(index);
    char entry[21];
    std::snprintf(entry, sizeof entry, "%02X%02X%02X20%02u%02u%02u%02u%02u%02X",
                  event.identifier[0], event.identifier[1], event.identifier[2], event.year,
                  event.month, event.day, event.hour, event.minute, event.code);
    return entry;
  }

  // Matches by prefix, so it covers both sjk.txt and sjk1.txt, as well as any leftover whose name
  // starts the same way.
  bool AnyDumpFile() const {
    return std::ranges::any_of(std::filesystem::directory_iterator(dir()), [](const auto& entry) {
      return entry.path().filename().string().starts_with("sjk");
    });
  }

  // What the directory holds besides the simulator's COM link and its claim on it.
  std::vector<std::string> FilesBesideTheComLink() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("COM")) names.push_back(name);
    }
    return names;
  }
};

// The file is 64 hex digits for the 32 header bytes, a four-digit decimal count, then 20
// characters per record. The header still shows the card's own count, 500 = 0x01F4 as F401, while
// the decimal field shows the 414 records actually dumped.
TEST_F(DumpTest, PlainCountedCardDumpsAtMostTheRecordArea) {
  Place(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 500}));
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  const std::string text = FileText("sjk.txt");
  ASSERT_EQ(text.size(), 68u + 414 * 20);
  EXPECT_EQ(text.substr(48, 4), "F401");  // header bytes 24..25
  EXPECT_EQ(text.substr(64, 4), "0414");
  EXPECT_EQ(text.substr(68, 20), Entry(0));
  EXPECT_EQ(text.substr(68 + 413 * 20, 20), Entry(413));
  EXPECT_FALSE(std::filesystem::exists(dir() / "sjk1.txt"));
}

// Type 0xE2 selects sjk1.txt and a count measured from 414: 520 - 414 = 106. A count of 300 lies
// below that base and gives zero records, not a wrapped subtraction.
TEST_F(DumpTest, OffsetCountedCardDumpsTheCountLessTheBase) {
  Place(
      lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .type0 = 0xE2, .record_count = 520}));
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  const std::string text = FileText("sjk1.txt");
  ASSERT_EQ(text.size(), 68u + 106 * 20);
  EXPECT_EQ(text.substr(64, 4), "0106");
  EXPECT_EQ(text.substr(68 + 105 * 20), Entry(105));
  // 106 records lie in the first 18 sectors of the area: nothing past them is read.
  int area_reads = 0;
  for (const auto& request : encoder().requests()) {
    // The application sector's record is read with the encoder's key and may lie at sector 2 or
    // higher, so it is left out by key type. What remains is two reads for each of the 18 sectors,
    // at six records per sector: 17 sectors would hold just 102.
    const bool record_read = request[7] == fw::kEncoderReadKey;
    if (request[2] == fw::kReadCardData && request[5] >= 2 && !record_read) ++area_reads;
  }
  EXPECT_EQ(area_reads, 18 * 2);

  // At or below the base the card names no records: the header alone.
  Place(
      lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .type0 = 0xE2, .record_count = 300}));
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  EXPECT_EQ(FileText("sjk1.txt").size(), 68u);
  EXPECT_EQ(FileText("sjk1.txt").substr(64), "0000");
}

TEST_F(DumpTest, ApplicationSectorOneMovesTheHeaderToSectorTwo) {
  library().SetSector(1);
  Place(lockcards::DataCard({.uid = kUid,
                             .hotel = kHotelBytes,
                             .application_sector = 1,
                             .record_count = 7,
                             .with_mad = false}));
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  const std::string text = FileText("sjk.txt");
  EXPECT_EQ(text.substr(64, 4), "0007");
  EXPECT_EQ(text.substr(68, 20), Entry(0));
  EXPECT_EQ(text.substr(68 + 6 * 20), Entry(6));
  std::vector<int> read_sectors;
  for (const auto& request : encoder().requests()) {
    // Counting reads at block 0 lists a sector once although it takes more than one read. The
    // order is record, header, then the record area: seven records at six per sector need sectors
    // 3 and 4.
    if (request[2] == fw::kReadCardData && request[4] == 0) read_sectors.push_back(request[5]);
  }
  EXPECT_THAT(read_sectors, ElementsAre(1, 2, 3, 4));
}

// A dump is all or nothing. Even when the card fails after part of the record area has been read,
// no file may appear.
TEST_F(DumpTest, NoFileUnlessEveryReadSucceeded) {
  struct Case {
    const char* name;
    mifare::ClassicCard card;
    int32_t result;
  };
  auto short_card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid);
  {
    // A data card too small for its count: the area runs past sector 15.
    const auto large =
        lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 100});
    // The first 1024 bytes of the image are sectors 0..15, exactly a 1K card. Its directory and
    // header still promise 100 records, but these need 17 sectors, more than remain after the
    // header.
    auto image = std::vector<uint8_t>(large.image().begin(), large.image().begin() + 1024);
    short_card = *mifare::ClassicCard::FromImage(image);
  }
  auto blank = Blank(mifare::CardSize::k4K);
  lockcards::WriteMad(blank, lockcards::MadVersion::k1, 5);
  const Case cases[] = {
      {"no count", lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes}), kNoRecordCount},
      {"another hotel",
       lockcards::DataCard({.uid = kUid, .hotel = kOtherHotel, .record_count = 10}), kForeignCard},
      {"blank", blank, kBlankCard},
      {"count past the area", short_card, kRefused},
  };
  for (const Case& c : cases) {
    Place(c.card);
    EXPECT_EQ(Rdr(library(), dir(), kSerialPort), c.result) << c.name;
    EXPECT_FALSE(AnyDumpFile()) << c.name;
  }
  // The card leaves the field halfway through the record area.
  Place(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 400}));
  RemoveCardAfter(fw::kReadCardData, 12);
  EXPECT_EQ(Rdr(library(), dir(), kSerialPort), kRefused);
  EXPECT_FALSE(AnyDumpFile());
}

TEST_F(DumpTest, AnUnwritableDirectoryGivesRefusedAndLeavesNoPart) {
  Place(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 3}));
  EXPECT_EQ(Rdr(library(), dir() / "missing", kSerialPort), kRefused);
  // An earlier dump is replaced whole.
  std::ofstream(dir() / "sjk.txt") << "old dump";
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  EXPECT_EQ(FileText("sjk.txt").size(), 68u + 3 * 20);
  // The exact listing, not just a check on sjk.txt, is what shows that no partly written file was
  // left under another name.
  EXPECT_EQ(FilesBesideTheComLink(), std::vector<std::string>{"sjk.txt"});
}

TEST_F(DumpTest, AFullDiskOrARefusedRenameLeavesNoDumpAndNoPart) {
  using platform::file::testing::Fault;
  Place(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 3}));
  for (const Fault fault : {Fault::kDiskFull, Fault::kShortWrite, Fault::kRenameRefused}) {
    // Each round arms one fault for the next dump. The card can stay in place because dumping only
    // reads it.
    platform::file::testing::FailNext(fault);
    EXPECT_EQ(Rdr(library(), dir(), kSerialPort), kRefused);
    EXPECT_EQ(FilesBesideTheComLink(), std::vector<std::string>{});
  }
  // Disarms anything not consumed, so that it cannot hit a later test. The loop uses EXPECT, not
  // ASSERT, so a failed check still reaches this line.
  platform::file::testing::ClearFaults();
}

// If the dump opened its final name for writing, the text would go through the link into
// "precious". The link itself must be replaced by a regular file, and the link's target must keep
// its content.
TEST_F(DumpTest, ALinkPlantedUnderTheDumpsNameIsReplacedNotWrittenThrough) {
  Place(lockcards::DataCard({.uid = kUid, .hotel = kHotelBytes, .record_count = 3}));
  std::ofstream(dir() / "precious") << "kept";
  std::filesystem::create_symlink(dir() / "precious", dir() / "sjk.txt");
  ASSERT_EQ(Rdr(library(), dir(), kSerialPort), kOk);
  EXPECT_FALSE(std::filesystem::is_symlink(dir() / "sjk.txt"));
  EXPECT_EQ(FileText("sjk.txt").size(), 68u + 3 * 20);
  EXPECT_EQ(FileText("precious"), "kept");
}

}  // namespace
}  // namespace tessera::testing

// The encoder model's firmware rules, request by request.
#include "sim/encoder/encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "wire/encoder/firmware.h"
#include "wire/encoder/link_scrambling.h"

namespace encodersim {
namespace {

namespace fw = wire::encoder;

constexpr mifare::Uid kUid = {1, 2, 3, 4};
constexpr mifare::Key kHotelA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr mifare::Key kHotelB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// Builds a card data request. The caller names the sector before the block, but the message
// carries the block first, at index 4, and the sector at index 5. The key takes six bytes from
// index 8 and any data follows it, so a 16-byte write gives 8 + 6 + 16 = 30 bytes.
std::vector<uint8_t> CardData(uint8_t code, uint8_t sector, uint8_t block, uint8_t count,
                              uint8_t key_type, const mifare::Key& key,
                              std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> message(8 + key.size() + data.size());
  const uint8_t head[] = {0xFF, 0x00, code, fw::kCardTypeRecord, block, sector, count, key_type};
  std::copy(std::begin(head), std::end(head), message.begin());
  std::copy(key.begin(), key.end(), message.begin() + 8);
  std::copy(data.begin(), data.end(),
            message.begin() + 8 + static_cast<std::ptrdiff_t>(key.size()));
  return message;
}

// The reply body's status byte, or the body length when it carries data.
int Status(const std::vector<uint8_t>& reply) {
  // The length comes back negated so that it cannot be mistaken for a status: an 18-byte reply
  // gives -16. A body of exactly one byte is taken as a status.
  return reply.size() == 3 ? reply[2] : -static_cast<int>(reply.size() - 2);
}

class EncoderTest : public ::testing::Test {
 protected:
  // Gives sector 1 the hotel keys and leaves sector 2 blank, so the tests have both a locked
  // sector and one that the factory key opens.
  void SetUp() override {
    auto card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid);
    mifare::Block trailer{};
    std::copy(kHotelA.begin(), kHotelA.end(), trailer.begin());
    // These access bytes decode to 110 for the data blocks, read with either key but written with
    // key B alone, and to 011 for the trailer.
    trailer[6] = 0x08;
    trailer[7] = 0x77;
    trailer[8] = 0x8F;
    std::copy(kHotelB.begin(), kHotelB.end(), trailer.begin() + 10);
    card.SetRawBlock(1, 3, trailer);
    encoder_.PlaceCard(std::move(card));
    encoder_.SetVersion("V4.1.0");
  }

  Encoder encoder_;
};

TEST_F(EncoderTest, SuppliesItsOwnKeysForKeyTypesTwoAndThree) {
  const std::vector<uint8_t> data(16, 0x5A);
  const mifare::Key filler = mifare::kFactoryKey;
  // The factory key alone does not open a hotel sector for writing.
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kWriteCardData, 1, 0, 16, 3, filler, data))),
            kStatusAuthFailed);
  // The factory key comes first and does not fit sector 1, so the encoder must go on to the second
  // key to succeed. That one depends on the use because only key B may write here.
  encoder_.SetKeySupplier([](const mifare::Uid& uid, int, KeyUse use) {
    EXPECT_EQ(uid, kUid);
    return std::vector<SuppliedKey>{{mifare::KeySlot::kA, mifare::kFactoryKey},
                                    use == KeyUse::kWrite
                                        ? SuppliedKey{mifare::KeySlot::kB, kHotelB}
                                        : SuppliedKey{mifare::KeySlot::kA, kHotelA}};
  });
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kWriteCardData, 1, 0, 16, 3, filler, data))),
            kStatusDone);
  const auto read = encoder_.Handle(CardData(fw::kReadCardData, 1, 0, 16, 2, filler));
  ASSERT_EQ(Status(read), -16);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + 2));
}

// Key type 0 carries the key plainly and type 4 carries it scrambled. V4.1.0 takes the first and
// refuses the second; V4.1.5 does the reverse. Sector 2 opens with the factory key, so a refusal
// comes from the key's form, not from a wrong key.
TEST_F(EncoderTest, TakesExplicitKeysOnlyInTheFormItsVersionCallsFor) {
  auto scrambled = mifare::kFactoryKey;
  wire::encoder::ScrambleLink(scrambled);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 32, 4, scrambled))),
            kStatusBadRequest);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 32, 0, mifare::kFactoryKey))),
            -32);

  encoder_.SetVersion("V4.1.5");
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 32, 0, mifare::kFactoryKey))),
            kStatusBadRequest);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 32, 4, scrambled))), -32);
}

// The malformed requests run while a card is present, so a missing card cannot be what refuses
// them. They cover a count that is not a whole block, a count of 32 with two data bytes, and an
// unknown command code.
TEST_F(EncoderTest, RefusesMalformedRequestsAndAnEmptyField) {
  const mifare::Key key = mifare::kFactoryKey;
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 8, 0, key))),
            kStatusBadRequest);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kWriteCardData, 2, 0, 32, 0, key, {1, 2}))),
            kStatusBadRequest);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 3, 32, 0, key))),
            kStatusBadRequest)
      << "two blocks from the trailer run past the sector";
  EXPECT_EQ(Status(encoder_.Handle(std::vector<uint8_t>{0xFF, 0x00, 0x42, 0x00})),
            kStatusBadRequest);
  encoder_.RemoveCard();
  EXPECT_EQ(Status(encoder_.Handle(
                std::vector<uint8_t>{0xFF, 0x00, fw::kReadCardId, fw::kCardTypeRecord})),
            kStatusNoCard);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kReadCardData, 2, 0, 16, 0, key))), kStatusNoCard);
}

// Both ejections are counted, although the first leaves the card in place.
TEST_F(EncoderTest, EjectKeepsTheCardUnlessToldToRemoveIt) {
  const std::vector<uint8_t> eject = {0xFF, 0x00, fw::kEjectCard, 0x00};
  EXPECT_EQ(Status(encoder_.Handle(eject)), kStatusDone);
  EXPECT_TRUE(encoder_.Card());
  encoder_.SetEjectRemovesCard(true);
  EXPECT_EQ(Status(encoder_.Handle(eject)), kStatusDone);
  EXPECT_FALSE(encoder_.Card());
  EXPECT_EQ(encoder_.ejections(), 2);
}

TEST_F(EncoderTest, ALiftedCardComesBackAsItLeft) {
  using namespace std::chrono_literals;
  const std::vector<uint8_t> serial = {0xFF, 0x00, fw::kReadCardId, fw::kCardTypeRecord};
  const std::vector<uint8_t> data(16, 0x5A);
  const mifare::Key factory = mifare::kFactoryKey;
  ASSERT_TRUE(encoder_.LiftCard());
  EXPECT_EQ(Status(encoder_.Handle(serial)), kStatusNoCard);
  EXPECT_FALSE(encoder_.LiftCard());
  ASSERT_TRUE(encoder_.LowerCard());
  // The serial is the four-byte uid, hence -4.
  EXPECT_EQ(Status(encoder_.Handle(serial)), -4);
  EXPECT_FALSE(encoder_.LowerCard());

  // Taken away after the first write and back a moment later, with that write on it.
  encoder_.LiftAfterWrites(1, 50ms);
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kWriteCardData, 2, 0, 16, 0, factory, data))),
            kStatusDone);
  // Has to run within the 50 ms absence that the first write started, or the card would be back
  // and take this block too.
  EXPECT_EQ(Status(encoder_.Handle(CardData(fw::kWriteCardData, 2, 1, 16, 0, factory, data))),
            kStatusNoCard);
  // Waits 10 ms longer than the absence. Afterwards block 0 holds the accepted write and block 1
  // is still zero, because the refused write left no trace.
  std::this_thread::sleep_for(60ms);
  ASSERT_TRUE(encoder_.Card());
  EXPECT_EQ(encoder_.Card()->RawBlock(2, 0)[0], 0x5A);
  EXPECT_EQ(encoder_.Card()->RawBlock(2, 1)[0], 0x00);
}

}  // namespace
}  // namespace encodersim

// libtessera.so as a caller links it: every call goes through its C interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/lockcards/lock_cards.h"
#include "tessera/tessera.h"
#include "tessera/tests/encoder_fixture.h"

namespace tessera::testing {
namespace {

using ExportsTest = EncoderFixture;

TEST_F(ExportsTest, SettingsAndEncoderCallsGoThroughTheCInterface) {
  EXPECT_EQ(ps("0011223344556677889900AA"), 12);
  // 24 hex digits and a terminating zero.
  char hotel[25] = {};
  EXPECT_EQ(getps(hotel), 0);
  // The first four bytes come back as entered and the other eight XORed with 0xA7: 44 gives E3, 00
  // gives A7, AA gives 0D.
  EXPECT_EQ(std::string(hotel), "00112233E3F2C1D02F3EA70D");
  EXPECT_EQ(SetSector(2), 2);
  EXPECT_EQ(SetKeyMode(1), 1);

  encoder().SetVersion("V4.2.7");
  char version[60] = {};
  EXPECT_EQ(Get_Version(version, kSerialPort), TESSERA_OK);
  EXPECT_STREQ(version, "V4.2.7");
  EXPECT_EQ(ChkCard(kSerialPort), TESSERA_OK);
  EXPECT_EQ(ChkCard(33), TESSERA_PORT_FAILED);

  // Seven bytes of key header (key type 0, then the six-byte key) stand before the 16 data bytes.
  // The address 3 * 256 + 2 means sector 3, block 2.
  uint8_t write[7 + 16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 16; ++i) write[7 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(WriteData(0, 3 * 256 + 2, 16, write, kSerialPort), TESSERA_OK);
  // One array serves both ways: the key header goes in and the data overwrites it from index 0, so
  // the comparison sets read + 0 against write + 7.
  uint8_t read[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadData(0, 3 * 256 + 2, 16, read, kSerialPort), TESSERA_OK);
  EXPECT_TRUE(std::equal(read, read + 16, write + 7));
  EXPECT_EQ(ReadData(0, 3 * 256 + 2, 8, read, kSerialPort), TESSERA_BAD_BLOCK_DATA);
  EXPECT_EQ(PopCard(kSerialPort), TESSERA_OK);
}

// The guest-card round a front-desk caller makes: hotel code, sector, keys, issue, read, cancel.
TEST_F(ExportsTest, GuestCardRoundThroughTheCInterface) {
  encoder().SetKeySupplier(lockcards::HotelKeys({0x01, 0x23}));
  // The first two bytes, 01 23, must match the hotel the key supplier was built for.
  ASSERT_EQ(ps("0123456789ABCDEF01234567"), 12);
  ASSERT_EQ(SetSector(1), 1);
  ASSERT_EQ(SetKeyMode(0), 0);
  const uint8_t factory[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(InitCard(0x0B, 1, factory, kSerialPort), TESSERA_OK);

  const uint8_t extra[32] = {};
  ASSERT_EQ(IssueOHGuest("800000", "0001", "00", "200808181415200808221200", extra, kSerialPort),
            TESSERA_OK);
  char text[69] = {};
  int32_t mode = -1, value = -1;
  ASSERT_EQ(ReadOHCard(text, &mode, &value, kSerialPort), TESSERA_OK);
  // The hotel bytes 0123 stand between the caller's "800000" and "0001". The times come back
  // smallest unit first: 2008-08-18 14:15 reads as 1514 then 180808.
  EXPECT_EQ(std::string(text),
            "8000000123000100"
            "1514"
            "180808"
            "0012"
            "220808");
  char number[35] = {};
  ASSERT_EQ(getno(number, 0, 0, 0, kSerialPort), TESSERA_OK);
  EXPECT_EQ(std::string(number),
            "8000000123000100"
            "1514121100121611"
            "00");

  // Cancelling takes the number getno has just read, so it has to follow that call; afterwards the
  // card reads as blank.
  ASSERT_EQ(canc(number, 0, kSerialPort), TESSERA_OK);
  EXPECT_EQ(ReadOHCard(text, &mode, &value, kSerialPort), TESSERA_BLANK_CARD);
  EXPECT_EQ(UninitCard(0x0B, 1, kSerialPort), TESSERA_REFUSED);  // key mode 0: not key B
  // Settings outlast the call that makes them, so the sector goes back to 0 before another test
  // runs.
  SetSector(0);
}

TEST_F(ExportsTest, RdrWritesTheDumpIntoTheCurrentDirectory) {
  encoder().SetKeySupplier(lockcards::HotelKeys({0x01, 0x23}));
  ps("0123456789ABCDEF01234567");
  SetSector(0);
  // The fixture starts with a card in place, which makes way for the data card.
  encoder().RemoveCard();
  encoder().PlaceCard(lockcards::DataCard(
      {.uid = kUid, .hotel = {0x01, 0x23}, .type0 = 0xE5, .record_count = 416}));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir());
  const int32_t result = rdr(kSerialPort);
  // The current directory belongs to the whole process, so it is restored before the first
  // assertion that could leave the test.
  std::filesystem::current_path(before);
  ASSERT_EQ(result, TESSERA_OK);
  EXPECT_EQ(std::filesystem::file_size(dir() / "sjk1.txt"), 68u + 2 * 20);
}

}  // namespace
}  // namespace tessera::testing

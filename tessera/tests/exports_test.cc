// libtessera.so as a caller loads it: the names it exports and calls through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "tessera/tessera.h"
#include "tessera/tests/encoder_fixture.h"

namespace tessera::testing {
namespace {

// Compares whole sets, so a missing export and a stray visible symbol both fail.
TEST(SharedLibrary, ExportsExactlyTheNamesOfItsInterface) {
  const std::string command = std::string("nm -D --defined-only ") + TESSERA_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of("\n") + 1);
    // The name follows the last space; without one, npos + 1 wraps to 0 and the whole line is
    // kept.
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"ps", "getps", "SetSector", "SetKeyMode", "Get_Version",
                                          "ChkCard", "PopCard", "ReadData", "WriteData"}));
}

using ExportsTest = EncoderFixture;

// The exports work on their process-wide instance, not the fixture's library(), and reach the
// simulator through COMPORT_DIR.
TEST_F(ExportsTest, SettingsAndEncoderCallsGoThroughTheCInterface) {
  EXPECT_EQ(ps("0011223344556677889900AA"), 12);
  char hotel[25] = {};
  EXPECT_EQ(getps(hotel), 0);
  // The last eight bytes come back XORed with 0xA7, so 0x44 reads E3 and 0x00 reads A7.
  EXPECT_EQ(std::string(hotel), "00112233E3F2C1D02F3EA70D");
  EXPECT_EQ(SetSector(2), 2);
  EXPECT_EQ(SetKeyMode(1), 1);

  encoder().SetVersion("V4.2.7");
  char version[60] = {};
  EXPECT_EQ(Get_Version(version, kSerialPort), TESSERA_OK);
  EXPECT_STREQ(version, "V4.2.7");
  EXPECT_EQ(ChkCard(kSerialPort), TESSERA_OK);
  // 33 lies just past the last serial port, 32.
  EXPECT_EQ(ChkCard(33), TESSERA_PORT_FAILED);

  uint8_t write[7 + 16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 16; ++i) write[7 + i] = static_cast<uint8_t>(0xA0 + i);
  // Address 0x0302 is sector 3, block 2, the last block before the trailer; key type 0 with six
  // 0xFF is a blank card's key A.
  EXPECT_EQ(WriteData(0, 3 * 256 + 2, 16, write, kSerialPort), TESSERA_OK);
  uint8_t read[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadData(0, 3 * 256 + 2, 16, read, kSerialPort), TESSERA_OK);
  EXPECT_TRUE(std::equal(read, read + 16, write + 7));
  // The card is still present, so the call gets as far as the length check.
  EXPECT_EQ(ReadData(0, 3 * 256 + 2, 8, read, kSerialPort), TESSERA_BAD_BLOCK_DATA);
  EXPECT_EQ(PopCard(kSerialPort), TESSERA_OK);
}

}  // namespace
}  // namespace tessera::testing

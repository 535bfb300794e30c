/*
 * Checks the hotel code, sector and key mode a Library keeps, and the hex text conversion, without
 * an encoder. The libraries here get a port opener that opens nothing, so the tests see settings
 * and return values alone. The hotel code is followed from the text passed in, through the stored
 * bytes, to the text handed back.
 */
#include "tessera/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tessera/hex_text.h"
#include "tessera/library.h"

namespace tessera {
namespace {

std::string GetPsText(Library& library) {
  std::string out(24, '\0');
  library.GetPs(out.data());
  return out;
}

Library NoPorts() {
  // Returning nullptr means that no port opens, so a call that needs the encoder could not succeed
  // on this library.
  return Library([](int32_t) { return nullptr; });
}

TEST(HotelCode, PsThenGetPsGivesTheFirstBytesPlainAndTheRestMasked) {
  Library library = NoPorts();
  EXPECT_EQ(library.Ps("0123456789abcdef01234567"), 12);
  // Bytes 4..11 (89 AB CD EF 01 23 45 67) XOR the mask 0xA7.
  EXPECT_EQ(GetPsText(library), "012345672E0C6A48A684E2C0");
  EXPECT_EQ(library.settings().hotel_byte(0), 0x01);
  EXPECT_EQ(library.settings().hotel_byte(1), 0x23);
  const auto& store = library.settings().store();
  // The stored form differs from both the input and the output: 89 goes in, is held as 'K' (4B)
  // and comes back as 2E.
  EXPECT_EQ(std::string(store.begin() + 4, store.begin() + 12), "KELV COP");
}

TEST(HotelCode, BeforePsTheHotelBytesAreZero) {
  Library library = NoPorts();
  EXPECT_EQ(library.settings().hotel_byte(0), 0);
  EXPECT_EQ(library.settings().hotel_byte(1), 0);
}

TEST(HexText, ReadsUpToTheNulAndConvertsAnyCharacter) {
  struct Case {
    const char* text;
    std::array<uint8_t, 3> bytes;
  };
  // Two characters make one byte, high half first: "1" becomes 10, and in "G1zz-9" the pair G1
  // becomes 01 and -9 becomes 09.
  const Case cases[] = {
      {"a1B2c3", {0xA1, 0xB2, 0xC3}},
      {"a1B2c3FFFF", {0xA1, 0xB2, 0xC3}},  // read for the field's digits only
      {"1", {0x10, 0x00, 0x00}},           // short text counts as padded with '0'
      {"", {0x00, 0x00, 0x00}},
      {nullptr, {0x00, 0x00, 0x00}},
      {"G1zz-9", {0x01, 0x00, 0x09}},  // non-hex characters count as 0
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> bytes;
    // Makes a byte that HexToBytes leaves unset show up as EE, even where zero is expected.
    bytes.fill(0xEE);
    HexToBytes(c.text, bytes);
    EXPECT_EQ(bytes, c.bytes) << (c.text ? c.text : "(null)");
  }
  char out[6];
  const uint8_t bytes[] = {0x0A, 0xBC, 0xFF};
  BytesToHex(bytes, out);
  // BytesToHex gets room for exactly six digits and no terminator, hence the explicit length.
  EXPECT_EQ(std::string(out, 6), "0ABCFF");
}

TEST(Settings, SectorAndKeyModeSettersReturnTheirArgument) {
  Library library = NoPorts();
  EXPECT_EQ(library.SetSector(3), 3);
  EXPECT_EQ(library.settings().fixed_sector(), 3);
  EXPECT_EQ(library.SetSector(0), 0);
  EXPECT_EQ(library.settings().fixed_sector(), 0);
  // A negative mode is stored and returned unchanged, so the setter does no range check.
  EXPECT_EQ(library.SetKeyMode(-7), -7);
  EXPECT_EQ(library.settings().key_mode(), -7);
}

}  // namespace
}  // namespace tessera

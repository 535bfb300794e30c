// The texts ReadOHCard gives, character for character, for each class and validity mode.
#include "tessera/card/card_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera {
namespace {

using namespace std::string_literals;

constexpr const char* kExtra = "abcdefghijklmnopqrstuvwxyz012345";

// Class and validity mode from type byte 0; the period block of a stay from 18 to 22 August
// 2008 in format A.
CardRecord Record(uint8_t type0) {
  CardRecord record;
  record.type = {type0, 0x12, 0x34};
  record.hotel = {0x01, 0x23};
  record.word = {0xAB, 0xCD};
  record.flag = 0x05;
  record.period = {0x57, 0x03, 0x12, 0x11, 0xD0, 0x02, 0x16, 0x11};
  std::copy_n(kExtra, 32, record.extra.begin());
  return record;
}

std::string Text(const CardText& text) { return std::string(text.chars.data(), text.length); }

TEST(CardText, NumberIsTheHexOfTheFirstSeventeenBytes) {
  char out[kCardNumberCapacity] = {};
  WriteCardNumber(Record(0x80), out);
  EXPECT_EQ(std::string(out),
            "801234012"
            "3ABCD0557031211D002161161");
}

TEST(CardText, LayoutPerClassAndValidityMode) {
  const std::string number_tail = "0123ABCD055703";
  struct Case {
    uint8_t type0;
    std::string text;
    std::optional<int32_t> mode;
    int32_t value;
  };
  const Case cases[] = {
      // Data cards and classes without period text: the number only.
      {0xE1,
       "E1123401"
       "23ABCD0557031211D002161161",
       std::nullopt, 0},
      {0x24,
       "24123401"
       "23ABCD0557031211D002161161",
       1, 0},
      // Modes 0 and 1: start date, end time hex, end date.
      {0x40,
       "401234" + number_tail +
           "180808"
           "D002"
           "220808",
       0, 0},
      {0x84,
       "841234" + number_tail +
           "180808"
           "D002"
           "220808",
       1, 0},
      {0x90,
       "901234" + number_tail +
           "180808"
           "D002"
           "220808" +
           kExtra,
       0, 0},
      // Modes 2 and 3: byte 9 raw, the hex of bytes 10..11, one date, then the number's tail or
      // (class 9) the extra data.
      {0x48,
       "4812340123ABCD05"
       "\x03"
       "1211"
       "220808"
       "2161161",
       2, 0x57},
      {0x8C,
       "8C12340123ABCD05"
       "\x03"
       "1211"
       "220808"
       "2161161",
       3, 0x57},
      {0x98,
       "9812340123ABCD05"
       "\x03"
       "1211"
       "220808" +
           std::string(kExtra),
       2, 0x57},
  };
  for (const Case& c : cases) {
    const CardText text = FormatCardText(Record(c.type0));
    EXPECT_EQ(Text(text), c.text) << std::hex << int(c.type0);
    EXPECT_EQ(text.mode, c.mode) << std::hex << int(c.type0);
    EXPECT_EQ(text.value, c.value) << std::hex << int(c.type0);
  }
}

TEST(CardText, DatesKeepTwoDigitsEachWhateverThePackedValue) {
  char out[7] = {};
  WriteDate(0xFFFF, out);  // year 127, month 15, day 31
  EXPECT_EQ(std::string(out), "311527");
  // Raw extra bytes fill a class 9 text to the last byte of the 69-byte buffer and no further.
  CardRecord record = Record(0x90);
  record.extra.fill(0x00);
  EXPECT_EQ(FormatCardText(record).length, kCardTextCapacity - 1);
}

}  // namespace
}  // namespace tessera

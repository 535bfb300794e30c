/*
 * Lays a card record out as the text callers read. The 34-digit number goes in first; for classes
 * with period text, FormatCardText then reworks that text in place, shifting some of its hex
 * digits and writing decimal dates over others. Each shift therefore has to come before the date
 * that covers its source. Class E records stop after the number, with no mode set.
 */
#include "tessera/card/card_text.h"

#include <algorithm>
#include <cstring>

#include "tessera/hex_text.h"

namespace tessera {
namespace {

constexpr size_t kDateTextLength = 6;

// Validity modes 0 and 1: start and end dates replace the packed dates' hex.
constexpr size_t kEndTimeHexFrom = 24;
constexpr size_t kEndTimeHexTo = 26;
constexpr size_t kStartDateText = 20;
constexpr size_t kEndDateText = 30;
constexpr size_t kFullPeriodTextEnd = 36;

// Validity modes 2 and 3: one date after the text character.
constexpr size_t kTextCharacterAt = 16;
constexpr size_t kDateHexFrom = 20;
constexpr size_t kDateHexTo = 17;
constexpr size_t kShortDateText = 21;
constexpr size_t kShortPeriodTextEnd = 27;

constexpr size_t kTimeHexLength = 4;

uint16_t LittleEndian(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

void TwoDecimalDigits(unsigned value, char* out) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// In the longest text, 36 characters plus the 32 extra bytes make 68, exactly the size of `chars`.
// The bytes are raw and may be zero, so `length` marks the end, not a NUL.
size_t AppendExtraData(const CardRecord& record, CardText& text, size_t at) {
  std::copy(record.extra.begin(), record.extra.end(), text.chars.begin() + at);
  return at + record.extra.size();
}

}  // namespace

void WriteDate(uint16_t packed, char* out) {
  const Date date = UnpackDate(packed);
  TwoDecimalDigits(date.day, out);
  TwoDecimalDigits(date.month, out + 2);
  TwoDecimalDigits(date.year, out + 4);
}

void WriteCardNumber(const CardRecord& record, char* out) {
  const RecordBytes bytes = ToBytes(record);
  BytesToHex(std::span(bytes).first(kCardNumberLength / 2), out);
}

CardText FormatCardText(const CardRecord& record) {
  CardText text;
  char* chars = text.chars.data();
  WriteCardNumber(record, chars);
  text.length = kCardNumberLength;
  if (CardClass(record) == 0xE) return text;

  const uint8_t mode = ValidityMode(record);
  text.mode = mode;
  if (!HasPeriodText(chars[0])) return text;
  const bool extra_data = chars[0] == '9';
  const auto& period = record.period;

  if (mode <= 1) {
    // Period bytes 4 and 5 stand as hex at 24..27, but the start date is about to fill 20..25, so
    // they move to 26..29 first; the ranges overlap, hence memmove. With 18 to 22 August 2008 and
    // end time bytes D0 02, positions 20..35 read 180808D002220808.
    std::memmove(chars + kEndTimeHexTo, chars + kEndTimeHexFrom, kTimeHexLength);
    WriteDate(LittleEndian(period[2], period[3]), chars + kStartDateText);
    WriteDate(LittleEndian(period[6], period[7]), chars + kEndDateText);
    text.length = kFullPeriodTextEnd;
    if (extra_data) text.length = AppendExtraData(record, text, kFullPeriodTextEnd);
    return text;
  }

  text.value = period[0];
  chars[kTextCharacterAt] = static_cast<char>(period[1]);
  // Digits 20..23 move to 17..20 before the date is written to 21..26, which would wipe three of
  // them.
  std::memmove(chars + kDateHexTo, chars + kDateHexFrom, kTimeHexLength);
  WriteDate(LittleEndian(period[6], period[7]), chars + kShortDateText);
  static_assert(kShortDateText + kDateTextLength == kShortPeriodTextEnd);
  // The other classes keep the characters of the number from here on.
  if (extra_data) text.length = AppendExtraData(record, text, kShortPeriodTextEnd);
  return text;
}

}  // namespace tessera

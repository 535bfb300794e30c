// The lock application's card record and the encodings inside it: packed dates, minutes of the
// day, BCD bytes, the four period formats, the nibble substitution the record wears on the card,
// and the blank and ownership tests. Pure byte-level code: nothing here talks to the encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessera {

inline constexpr size_t kRecordLength = 48;
inline constexpr size_t kPeriodLength = 8;
inline constexpr size_t kExtraDataLength = 32;

// The 48 plain bytes of blocks 0..2 of the application sector. Multi-byte numbers on the card
// are little-endian.
struct CardRecord {
  // Type byte 0: card class in the high nibble, validity mode in bits 2..3; all from the caller.
  std::array<uint8_t, 3> type{};
  std::array<uint8_t, 2> hotel{};  // the hotel code's first two bytes
  std::array<uint8_t, 2> word{};
  uint8_t flag = 0;  // on a class 2 card a low nibble of 4 makes an all-sector card
  std::array<uint8_t, kPeriodLength> period{};
  std::array<uint8_t, kExtraDataLength> extra{};
};
static_assert(sizeof(CardRecord) == kRecordLength, "the record maps the card bytes one to one");

using RecordBytes = std::array<uint8_t, kRecordLength>;
using PeriodBlock = std::array<uint8_t, kPeriodLength>;

RecordBytes ToBytes(const CardRecord& record);
CardRecord RecordFromBytes(std::span<const uint8_t, kRecordLength> bytes);

uint8_t CardClass(const CardRecord& record);
uint8_t ValidityMode(const CardRecord& record);

// ---- Numbers inside the period block.

// year: the two-digit year 0..99 (2000..2099).
constexpr uint16_t PackDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>((year * 16 + month) * 32 + day);
}

struct Date {
  unsigned year;  // as packed: 0..127, the years 2000 on
  unsigned month;
  unsigned day;
};
Date UnpackDate(uint16_t packed);

// Text groups are converted without validating their digits: each character counts as its
// distance from '0', and the result keeps the field's width. Each group must hold its full
// number of characters (see FixedText).
uint16_t PackedDateFromText(std::string_view yymmdd);
// 60 * hours + minutes, within the 11 bits the card holds.
uint16_t MinuteOfDayFromText(std::string_view hhmm);
uint8_t BcdFromText(char tens, char units);

// Text the caller hands over, cut at its terminating NUL and padded with '0' to N characters,
// so that a short text converts as if its missing digits were zeros. A null pointer reads as
// empty.
template <size_t N>
std::array<char, N> FixedText(const char* text) {
  std::array<char, N> fixed;
  fixed.fill('0');
  for (size_t i = 0; text != nullptr && i < N && text[i] != '\0'; ++i) fixed[i] = text[i];
  return fixed;
}

// ---- Period formats (record bytes 8..15).

// A 24-character period: 0..1 ignored, 2..7 start YYMMDD, 8..11 start HHMM, 12..13 ignored,
// 14..19 end YYMMDD, 20..23 end HHMM ("YYYYMMDDhhmmYYYYMMDDhhmm" fits it).
inline constexpr size_t kPeriodTextLength = 24;
// A 17-character period: 0 stored unchanged, 1..4 HHMM, 5..6 ignored, 7..12 YYMMDD, 13..16 HHMM.
inline constexpr size_t kShortPeriodTextLength = 17;
inline constexpr size_t kPeriodHexLength = 2 * kPeriodLength;

enum class PeriodFormat {
  kA,  // minute of day with the validity mode, packed dates
  kB,  // one time and date with the caller's value byte
  kC,  // BCD times, packed dates
  kD,  // 16 hex digits taken as they are
};

// Staff cards (IssueOHCard, ChangeOHCard): A for validity modes 0 and 1, B for 2 and 3, on the
// classes that carry period text; D otherwise.
PeriodFormat StaffPeriodFormat(char card_class, uint32_t mode);
// Guest cards (IssueOHGuest, ChangeOHGuest): C for classes 8 and 9, D otherwise.
PeriodFormat GuestPeriodFormat(char card_class);

PeriodBlock PeriodFormatA(const char* period, uint32_t mode);
PeriodBlock PeriodFormatB(const char* period, uint32_t mode, uint8_t mode_value);
PeriodBlock PeriodFormatC(const char* period);
PeriodBlock PeriodFormatD(const char* period_hex);

PeriodBlock StaffPeriod(char card_class, const char* period, uint32_t mode, uint8_t mode_value);
PeriodBlock GuestPeriod(char card_class, const char* period);

// ---- Card classes, as the first character of the caller's type text names them. Characters
// are compared exactly: only an upper-case 'E' names a data card.

// Classes 4, 6, 7, 8 and 9 carry their period as text.
bool HasPeriodText(char card_class);
bool IsDataCard(char card_class);
// Class 1, and class 2 whose flag text ends in '4': written to sectors 1..15 when a fixed
// sector is set.
bool IsAllSectorCard(char card_class, char flag_low_digit);
// Whether record writes let the encoder supply the key (key type 3) rather than authenticate
// with key B from the card's serial.
bool WritesWithEncoderKey(int32_t key_mode, char card_class, char flag_low_digit);

// ---- The record as it stands on the card.

uint8_t EncodeNibbles(uint8_t plain);
uint8_t DecodeNibbles(uint8_t raw);
RecordBytes EncodeRecord(const CardRecord& record);
// Decodes as many raw bytes as given; the rest of the record stays zero.
CardRecord DecodeRecord(std::span<const uint8_t> raw);

// Raw bytes the blank test looks at: after a full record read, and after a two-block read.
inline constexpr size_t kBlankTestRecordRead = 30;
inline constexpr size_t kBlankTestShortRead = 29;

// True when none of the raw bytes differs from both 0x00 and 0xFF: a fresh or cancelled card.
bool IsBlank(std::span<const uint8_t> raw);
bool BelongsToHotel(const CardRecord& record, uint8_t hotel0, uint8_t hotel1);

}  // namespace tessera

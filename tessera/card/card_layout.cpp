/*
 * Converts between the plain 48-byte record and the bytes that stand on the card. For issuing, the
 * card class picks a period format, the period text becomes an eight-byte block inside a
 * CardRecord, and EncodeRecord substitutes each nibble; DecodeRecord takes the opposite way for
 * bytes that were read. No function keeps state or reports an error, so malformed text still
 * yields a value. The blank test expects raw bytes, while the hotel test expects a decoded record.
 */
#include "tessera/card/card_layout.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tessera/hex_text.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

// ToBytes and RecordFromBytes copy the record with memcpy, which is defined only for trivially
// copyable types.
static_assert(std::is_trivially_copyable_v<CardRecord>);

constexpr uint16_t kMinuteMask = 0x07FF;  // 11 bits of minute of day
constexpr unsigned kModeShift = 11;       // the validity mode above them
constexpr uint16_t kModeMask = 0x1F;

// Period block offsets, counted from record byte 8.
constexpr size_t kStartTime = 0;
constexpr size_t kStartDate = 2;
constexpr size_t kEndTime = 4;
constexpr size_t kEndDate = 6;
// Format B keeps a text character and the caller's value where format A has the start date.
constexpr size_t kTextCharacter = 2;
constexpr size_t kModeValue = 3;

// Where the groups stand in the period texts.
constexpr size_t kStartDateText = 2;
constexpr size_t kStartTimeText = 8;
constexpr size_t kEndDateText = 14;
constexpr size_t kEndTimeText = 20;
constexpr size_t kShortTimeText = 1;
constexpr size_t kShortDateText = 7;
constexpr size_t kShortEndTimeText = 13;

// The cast keeps characters above 0x7F positive. Characters below '0' still give negative values:
// a space counts as -16.
int DigitValue(char digit) { return static_cast<unsigned char>(digit) - '0'; }

// Two characters as a decimal number, without validation.
int TwoDigits(std::string_view text, size_t at) {
  return 10 * DigitValue(text[at]) + DigitValue(text[at + 1]);
}

void PutLittleEndian(PeriodBlock& block, size_t at, uint16_t value) {
  // Writing the bytes one by one keeps the card's order whatever the host's byte order is.
  block[at] = static_cast<uint8_t>(value & 0xFF);
  block[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t TimeWithMode(uint16_t minute, uint32_t mode) {
  // 14:30 is minute 870 (0x366); with mode 2 the result is 0x1366. The masks keep either part from
  // spilling into the other.
  return static_cast<uint16_t>((minute & kMinuteMask) | (mode & kModeMask) << kModeShift);
}

}  // namespace

RecordBytes ToBytes(const CardRecord& record) {
  RecordBytes bytes;
  std::memcpy(bytes.data(), &record, kRecordLength);
  return bytes;
}

CardRecord RecordFromBytes(std::span<const uint8_t, kRecordLength> bytes) {
  CardRecord record;
  std::memcpy(&record, bytes.data(), kRecordLength);
  return record;
}

uint8_t CardClass(const CardRecord& record) { return record.type[0] >> 4; }

// Type byte 0x6C, for example, is class 6 with validity mode 3.
uint8_t ValidityMode(const CardRecord& record) { return (record.type[0] >> 2) & 0x03; }

// The day takes bits 0..4, the month bits 5..8 and the year bits 9..15, so 0x32CF unpacks to year
// 25, month 6, day 15.
Date UnpackDate(uint16_t packed) {
  return {static_cast<unsigned>(packed >> 9), static_cast<unsigned>((packed >> 5) & 0x0F),
          static_cast<unsigned>(packed & 0x1F)};
}

uint16_t PackedDateFromText(std::string_view yymmdd) {
  // The parts are added, not masked, so an oversized one carries upward: month 16 of year 25 packs
  // like month 0 of year 26.
  const int packed = (TwoDigits(yymmdd, 0) * 16 + TwoDigits(yymmdd, 2)) * 32 + TwoDigits(yymmdd, 4);
  return static_cast<uint16_t>(packed);
}

uint16_t MinuteOfDayFromText(std::string_view hhmm) {
  // "2359" gives 1439. "3500" gives 2100, which the mask cuts to 52.
  return static_cast<uint16_t>((60 * TwoDigits(hhmm, 0) + TwoDigits(hhmm, 2)) & kMinuteMask);
}

uint8_t BcdFromText(char tens, char units) {
  // Only the low four bits of each digit value are kept: '2' and '3' give 0x23, and 'A', at
  // distance 17, counts as 1.
  return static_cast<uint8_t>((DigitValue(tens) & 0x0F) << 4 | (DigitValue(units) & 0x0F));
}

PeriodFormat StaffPeriodFormat(char card_class, uint32_t mode) {
  if (!HasPeriodText(card_class) || mode > 3) return PeriodFormat::kD;
  return mode <= 1 ? PeriodFormat::kA : PeriodFormat::kB;
}

PeriodFormat GuestPeriodFormat(char card_class) {
  return card_class == '8' || card_class == '9' ? PeriodFormat::kC : PeriodFormat::kD;
}

PeriodBlock PeriodFormatA(const char* period, uint32_t mode) {
  // Padding to the full length keeps every substr below in range, even for a null period. With
  // mode 1, "202506151430202506171200" becomes 66 0B CF 32 D0 02 D1 32.
  const auto fixed = FixedText<kPeriodTextLength>(period);
  const std::string_view text(fixed.data(), fixed.size());
  PeriodBlock block{};
  PutLittleEndian(block, kStartTime,
                  TimeWithMode(MinuteOfDayFromText(text.substr(kStartTimeText, 4)), mode));
  PutLittleEndian(block, kStartDate, PackedDateFromText(text.substr(kStartDateText, 6)));
  // The validity mode travels with the start time only; the end time is stored bare.
  PutLittleEndian(block, kEndTime, MinuteOfDayFromText(text.substr(kEndTimeText, 4)));
  PutLittleEndian(block, kEndDate, PackedDateFromText(text.substr(kEndDateText, 6)));
  return block;
}

PeriodBlock PeriodFormatB(const char* period, uint32_t mode, uint8_t mode_value) {
  const auto fixed = FixedText<kShortPeriodTextLength>(period);
  const std::string_view text(fixed.data(), fixed.size());
  PeriodBlock block{};
  PutLittleEndian(block, kStartTime,
                  TimeWithMode(MinuteOfDayFromText(text.substr(kShortTimeText, 4)), mode));
  // Stored as a character code, not a digit value, so an empty period leaves 0x30 here from the
  // padding.
  block[kTextCharacter] = static_cast<uint8_t>(text[0]);
  block[kModeValue] = mode_value;
  PutLittleEndian(block, kEndTime, MinuteOfDayFromText(text.substr(kShortEndTimeText, 4)));
  // The text has the date before the second time, but the block stores that time first.
  PutLittleEndian(block, kEndDate, PackedDateFromText(text.substr(kShortDateText, 6)));
  return block;
}

PeriodBlock PeriodFormatC(const char* period) {
  const auto text = FixedText<kPeriodTextLength>(period);
  auto bcd = [&](size_t at) { return BcdFromText(text[at], text[at + 1]); };
  const std::string_view view(text.data(), text.size());
  PeriodBlock block{};
  // Minutes go before hours, which makes the pair a little-endian BCD number: "1430" is stored as
  // 30 14 and reads back as 0x1430.
  block[kStartTime] = bcd(kStartTimeText + 2);
  block[kStartTime + 1] = bcd(kStartTimeText);
  PutLittleEndian(block, kStartDate, PackedDateFromText(view.substr(kStartDateText, 6)));
  block[kEndTime] = bcd(kEndTimeText + 2);
  block[kEndTime + 1] = bcd(kEndTimeText);
  PutLittleEndian(block, kEndDate, PackedDateFromText(view.substr(kEndDateText, 6)));
  return block;
}

PeriodBlock PeriodFormatD(const char* period_hex) {
  // Zeroed first, so any byte that the conversion leaves unwritten is zero.
  PeriodBlock block{};
  HexToBytes(period_hex, block);
  return block;
}

PeriodBlock StaffPeriod(char card_class, const char* period, uint32_t mode, uint8_t mode_value) {
  switch (StaffPeriodFormat(card_class, mode)) {
    case PeriodFormat::kA:
      return PeriodFormatA(period, mode);
    case PeriodFormat::kB:
      return PeriodFormatB(period, mode, mode_value);
    // StaffPeriodFormat never returns kC; the case only completes the switch and would be handled
    // like kD.
    case PeriodFormat::kC:
    case PeriodFormat::kD:
      break;
  }
  return PeriodFormatD(period);
}

PeriodBlock GuestPeriod(char card_class, const char* period) {
  return GuestPeriodFormat(card_class) == PeriodFormat::kC ? PeriodFormatC(period)
                                                           : PeriodFormatD(period);
}

bool HasPeriodText(char card_class) {
  return card_class == '4' || (card_class >= '6' && card_class <= '9');
}

bool IsDataCard(char card_class) { return card_class == 'E'; }

bool IsAllSectorCard(char card_class, char flag_low_digit) {
  return card_class == '1' || (card_class == '2' && flag_low_digit == '4');
}

bool WritesWithEncoderKey(int32_t key_mode, char card_class, char flag_low_digit) {
  return key_mode == 0 || IsDataCard(card_class) || IsAllSectorCard(card_class, flag_low_digit);
}

uint8_t EncodeNibbles(uint8_t plain) {
  // Each nibble is looked up on its own and keeps its place: for 0x3A, entry 3 gives the high
  // nibble and entry 10 the low one.
  return static_cast<uint8_t>(wire::encoder::kNibbleEncoding[plain >> 4] << 4 |
                              wire::encoder::kNibbleEncoding[plain & 0x0F]);
}

uint8_t DecodeNibbles(uint8_t raw) {
  return static_cast<uint8_t>(wire::encoder::kNibbleDecoding[raw >> 4] << 4 |
                              wire::encoder::kNibbleDecoding[raw & 0x0F]);
}

RecordBytes EncodeRecord(const CardRecord& record) {
  // The substitution runs on a copy, so the caller's record stays plain.
  RecordBytes bytes = ToBytes(record);
  std::ranges::transform(bytes, bytes.begin(), EncodeNibbles);
  return bytes;
}

CardRecord DecodeRecord(std::span<const uint8_t> raw) {
  RecordBytes bytes{};
  // Input beyond 48 bytes is ignored. Bytes that a shorter input does not reach skip the decoding
  // table, so they are plain zeros and not a decoded 0x00.
  const size_t length = std::min(raw.size(), kRecordLength);
  std::transform(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin(),
                 DecodeNibbles);
  return RecordFromBytes(bytes);
}

bool IsBlank(std::span<const uint8_t> raw) {
  // The two values may be mixed, and an empty span counts as blank.
  return std::ranges::all_of(raw, [](uint8_t byte) { return byte == 0x00 || byte == 0xFF; });
}

bool BelongsToHotel(const CardRecord& record, uint8_t hotel0, uint8_t hotel1) {
  return record.hotel[0] == hotel0 && record.hotel[1] == hotel1;
}

}  // namespace tessera

#include "lockcore/guest_card.h"

#include <algorithm>
#include <cstring>

namespace lockcore {
namespace {

constexpr std::string_view kCentury = "20";
constexpr size_t kPeriodLength = TESSERA_PERIOD_TEXT_LENGTH;
constexpr size_t kPeriodHalf = 12;
constexpr uint8_t kCopyFlag = 0x01;

// Where ReadOHCard puts each part for a class 9 card in validity mode 0.
constexpr size_t kFlagAt = 14;         // hex of record byte 7
constexpr size_t kStartMinuteAt = 16;  // hex of record byte 8 (BCD minutes)
constexpr size_t kStartHourAt = 18;    // hex of record byte 9 (BCD hours)
constexpr size_t kStartDateAt = 20;    // DDMMYY
constexpr size_t kEndMinuteAt = 26;    // hex of record byte 12
constexpr size_t kEndHourAt = 28;      // hex of record byte 13
constexpr size_t kEndDateAt = 30;      // DDMMYY
constexpr size_t kExtraDataAt = 36;    // the 32 extra bytes as they are
constexpr size_t kCardNoAt = 0;
constexpr size_t kRoomAt = 4;
constexpr size_t kGuestAt = kRoomAt + kRoomBytes;

int Number(std::string_view digits) {
  int value = 0;
  for (char digit : digits) value = value * 10 + (digit - '0');
  return value;
}

bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsMinuteStamp(std::string_view stamp) {
  const int month = Number(stamp.substr(4, 2));
  const int day = Number(stamp.substr(6, 2));
  return stamp.substr(0, 2) == kCentury && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         Number(stamp.substr(8, 2)) <= 23 && Number(stamp.substr(10, 2)) <= 59;
}

// The longest start of a GBK text that fits `limit` bytes without splitting a character.
size_t GbkFit(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    const bool doubleByte = static_cast<uint8_t>(text[end]) >= 0x81 && end + 1 < text.size();
    const size_t next = end + (doubleByte ? 2 : 1);
    if (next > limit) break;
    end = next;
  }
  return end;
}

std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// YYYYMMDDhhmm from a DDMMYY date and the hex digits of BCD minutes and hours.
std::string MinuteStamp(const char* date, const char* minute, const char* hour) {
  std::string stamp(kCentury);
  stamp.append(date + 4, 2).append(date + 2, 2).append(date, 2);
  return stamp.append(hour, 2).append(minute, 2);
}

uint8_t HexByte(const char* digits) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
  return static_cast<uint8_t>(nibble(digits[0]) * 16 + nibble(digits[1]));
}

}  // namespace

bool IsPeriod(std::string_view period) {
  if (period.size() != kPeriodLength || !IsDigits(period)) return false;
  const std::string_view start = period.substr(0, kPeriodHalf);
  const std::string_view end = period.substr(kPeriodHalf);
  // Stamps of equal length compare as their times do.
  return IsMinuteStamp(start) && IsMinuteStamp(end) && end > start;
}

std::optional<ExtraData> MakeExtraData(uint32_t cardNo, std::string_view roomCode,
                                       std::string_view guestName) {
  if (roomCode.empty() || roomCode.size() > kRoomBytes) return std::nullopt;
  ExtraData extra{};
  for (size_t i = 0; i < 4; ++i) extra[kCardNoAt + i] = static_cast<uint8_t>(cardNo >> (8 * i));
  std::copy(roomCode.begin(), roomCode.end(), extra.begin() + kRoomAt);
  const size_t guestLength = GbkFit(guestName, kGuestBytes);
  std::copy_n(guestName.begin(), guestLength, extra.begin() + kGuestAt);
  return extra;
}

const char* FlagHex(bool isCopy) { return isCopy ? "01" : "00"; }

std::optional<GuestCard> ParseCardText(const char (&text)[kCardTextSize], int32_t mode) {
  if (text[0] != kGuestTypeHex[0] || mode != 0) return std::nullopt;
  const char* extra = text + kExtraDataAt;
  GuestCard card;
  for (size_t i = 0; i < 4; ++i) {
    card.cardNo |= static_cast<uint32_t>(static_cast<uint8_t>(extra[kCardNoAt + i])) << (8 * i);
  }
  if (card.cardNo == 0) return std::nullopt;
  card.roomCode = FieldText(extra + kRoomAt, kRoomBytes);
  card.guestName = FieldText(extra + kGuestAt, kGuestBytes);
  card.period = MinuteStamp(text + kStartDateAt, text + kStartMinuteAt, text + kStartHourAt) +
                MinuteStamp(text + kEndDateAt, text + kEndMinuteAt, text + kEndHourAt);
  card.isCopy = HexByte(text + kFlagAt) == kCopyFlag;
  return card;
}

}  // namespace lockcore

// The card record as text for the callers of ReadOHCard and getno: hex digits, dates as
// day, month, year, and for class 9 cards the extra data as raw bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessera/card/card_layout.h"

namespace tessera {

// The caller's buffers: ReadOHCard's text holds at least 69 bytes, getno's at least 35.
inline constexpr size_t kCardTextCapacity = 69;
inline constexpr size_t kCardNumberCapacity = 35;
// Hex of record bytes 0..16: the card's number as getno gives it and every read text begins.
inline constexpr size_t kCardNumberLength = 34;

struct CardText {
  std::array<char, kCardTextCapacity - 1> chars{};
  size_t length = 0;
  // The validity mode; not reported for data cards.
  std::optional<int32_t> mode;
  // Record byte 8 for period-text classes in validity modes 2 and 3, else 0.
  int32_t value = 0;
};

CardText FormatCardText(const CardRecord& record);

// Writes the 34 hex digits of record bytes 0..16 to `out`, without a NUL.
void WriteCardNumber(const CardRecord& record, char* out);

// Day, month and year as two decimal digits each. Years past 99 keep their last two digits.
void WriteDate(uint16_t packed, char* out);

}  // namespace tessera

/*
 * Converts between hex text and bytes without ever reporting an error; callers must size the
 * output, since neither direction returns a length.
 */
#include "tessera/hex_text.h"

namespace tessera {

uint8_t HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'f') return static_cast<uint8_t>(digit - 'a' + 10);
  return 0;
}

void HexToBytes(const char* text, std::span<uint8_t> out) {
  bool ended = text == nullptr;
  auto next_digit = [&]() -> uint8_t {
    if (ended || *text == '\0') {
      ended = true;
      return 0;
    }
    return HexDigitValue(*text++);
  };
  for (uint8_t& byte : out) {
    // The high digit needs its own statement because C++ does not fix the order in which operands
    // of | are evaluated; "4" alone gives 0x40.
    const uint8_t high = next_digit();
    byte = static_cast<uint8_t>(high << 4 | next_digit());
  }
}

void BytesToHex(std::span<const uint8_t> bytes, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (uint8_t byte : bytes) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  }
}

}  // namespace tessera

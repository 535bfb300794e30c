// Hex text as callers hand it to the exports and as the exports hand it back.
#pragma once

#include <cstdint>
#include <span>

namespace tessera {

// The value of one hex digit (0-9, A-F, a-f). Other characters are not refused; they count as
// 0, so any text converts without failing.
uint8_t HexDigitValue(char digit);

// Fills `out` from two digits per byte, high nibble first. The text is read only up to its
// terminating NUL; missing digits count as '0'. A null text reads as empty.
void HexToBytes(const char* text, std::span<uint8_t> out);

// Writes two upper-case digits per byte to `out` (2 * bytes.size() characters, no NUL).
void BytesToHex(std::span<const uint8_t> bytes, char* out);

}  // namespace tessera

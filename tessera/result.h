// The library's result codes; tessera.h publishes the same values to callers.
#pragma once

#include <cstdint>

namespace tessera {

inline constexpr int32_t kOk = 0;
// The encoder refused: a short card data or serial reply, a write not acknowledged, a HID
// report that could not be written, a dump file that could not be written.
inline constexpr int32_t kRefused = 1;
inline constexpr int32_t kNoCard = 3;
// The port did not open, the request was not written whole, or no valid reply came in time.
inline constexpr int32_t kPortFailed = 4;
inline constexpr int32_t kBlankCard = 7;
inline constexpr int32_t kForeignCard = 8;
inline constexpr int32_t kNoRecordCount = 12;
// A length that is not a whole number of blocks, or a trailer with inconsistent access bytes.
inline constexpr int32_t kBadBlockData = 14;

}  // namespace tessera

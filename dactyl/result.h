// The library's result codes; dactyl.h publishes the same values to callers.
#pragma once

#include <cstdint>

namespace dactyl {

inline constexpr int32_t kOk = 0;
// The reader refused (status 0xF6); a USB report or pipe transfer that could not be done.
inline constexpr int32_t kRefused = 1;
inline constexpr int32_t kNoCard = 3;  // reader status 0x04
// The device did not open; a pipe-only call on another port; a USB reply that never came; a
// buffer the call needs that is null.
inline constexpr int32_t kDeviceFailed = 4;
inline constexpr int32_t kPipeReadFailed = 16;
inline constexpr int32_t kNoMatch = 56;
inline constexpr int32_t kLineFailed =
    81;                                   // serial: the frame did not go out in time; a read failed
inline constexpr int32_t kNoReply = 82;   // serial: silence; a short template chunk
inline constexpr int32_t kBadReply = 83;  // malformed, or lacking what the call reads
inline constexpr int32_t kNoTemplate = 84;
inline constexpr int32_t kNotReady = 86;  // CheckDevice on a serial port
inline constexpr int32_t kTunnelFailed = -1;
inline constexpr int32_t kAnnounceTimedOut = -4;
inline constexpr int32_t kFileFailed = -6;

}  // namespace dactyl

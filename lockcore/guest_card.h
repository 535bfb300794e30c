// How LockCore lays a guest card out in libtessera's card record, and reads it back from the
// text libtessera's ReadOHCard gives.
//
// Record: class 9 in validity mode 0 (type "900000"), so the card takes the 24-digit period as
// it stands and ReadOHCard returns the extra data; flag byte 00 for a new card, 01 for a copy.
// Extra data (32 bytes): card number (4 bytes, little-endian), room code (8 bytes), guest name
// (20 bytes); texts GBK, padded with zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lockcore/LockCore.h"
#include "tessera/tessera.h"

namespace lockcore {

inline constexpr const char* kGuestTypeHex = "900000";
inline constexpr size_t kExtraDataSize = TESSERA_EXTRA_DATA_SIZE;
inline constexpr size_t kRoomBytes = LOCKCORE_ROOM_BYTES;
inline constexpr size_t kGuestBytes = LOCKCORE_GUEST_BYTES;
inline constexpr size_t kCardTextSize = TESSERA_CARD_TEXT_SIZE;
// The characters of the card text up to the end date: what a caller may want to see.
inline constexpr size_t kCardTextHeadLength = 36;

using ExtraData = std::array<uint8_t, kExtraDataSize>;

struct GuestCard {
  uint32_t cardNo = 0;
  std::string roomCode;
  std::string guestName;
  std::string period;  // YYYYMMDDhhmmYYYYMMDDhhmm
  bool isCopy = false;
};

// 24 digits: start and end as YYYYMMDDhhmm, real months, days, hours and minutes, years 2000
// to 2099 (the card keeps two year digits), the end after the start: a card whose period ends
// before it begins would open no door, and a PMS told it was issued would hand it out.
bool IsPeriod(std::string_view period);

// The extra data of a card; nullopt when the room code is empty or longer than its field. A
// long guest name is cut at a character boundary.
std::optional<ExtraData> MakeExtraData(uint32_t cardNo, std::string_view roomCode,
                                       std::string_view guestName);

const char* FlagHex(bool isCopy);

// The guest card in ReadOHCard's text and validity mode; nullopt for any card LockCore did not
// write (another class or mode, no card number).
std::optional<GuestCard> ParseCardText(const char (&text)[kCardTextSize], int32_t mode);

}  // namespace lockcore

// Sector keys and trailers of the lock application: the six-byte keys derived from a card's
// serial (and the hotel code), and the two trailers a sector is given. Pure byte-level code.
#pragma once

#include <array>
#include <cstdint>

#include "wire/encoder/firmware.h"

namespace tessera {

using SectorKey = std::array<uint8_t, wire::encoder::kKeyLength>;
using Serial = std::array<uint8_t, 4>;

// s0 ^ s1, s0, s1, s2, s3, s2 ^ s3.
SectorKey DerivedKeyA(const Serial& serial);
// s0 ^ h0, s0, s1, s2, s3, s1 ^ h1, with h0, h1 the hotel code's first two bytes.
SectorKey DerivedKeyB(const Serial& serial, uint8_t hotel0, uint8_t hotel1);

// The last block of a sector.
struct SectorTrailer {
  SectorKey key_a{};
  std::array<uint8_t, 3> access{};
  uint8_t general_purpose = 0;
  SectorKey key_b{};
};
static_assert(sizeof(SectorTrailer) == wire::encoder::kBlockLength, "a trailer is one block");

using TrailerBytes = std::array<uint8_t, wire::encoder::kBlockLength>;
TrailerBytes ToBytes(const SectorTrailer& trailer);

// Blocks 0..2 read with key A or B and written only with key B; the keys and access bytes
// changed only with key B; neither key readable.
inline constexpr std::array<uint8_t, 3> kHotelAccessBytes = {0x08, 0x77, 0x8F};
inline constexpr uint8_t kHotelGeneralPurpose = 0xFF;

// The hotel's configuration for the card with this serial.
SectorTrailer HotelTrailer(const Serial& serial, uint8_t hotel0, uint8_t hotel1);
// The factory transport configuration of MIFARE Classic cards.
SectorTrailer TransportTrailer();

}  // namespace tessera

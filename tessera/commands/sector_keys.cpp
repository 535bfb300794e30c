/*
 * Derives both sector keys from the card's serial, places them around the access bytes in a
 * SectorTrailer, and turns that struct into the block to be written.
 */
#include "tessera/commands/sector_keys.h"

#include <cstring>
#include <type_traits>

namespace tessera {
namespace {

// ToBytes copies the struct with memcpy, which is defined only for trivially copyable types.
static_assert(std::is_trivially_copyable_v<SectorTrailer>);

constexpr SectorKey kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<uint8_t, 3> kTransportAccessBytes = {0xFF, 0x07, 0x80};
constexpr uint8_t kTransportGeneralPurpose = 0x69;

}  // namespace

SectorKey DerivedKeyA(const Serial& s) {
  return {static_cast<uint8_t>(s[0] ^ s[1]), s[0], s[1], s[2], s[3],
          static_cast<uint8_t>(s[2] ^ s[3])};
}

// Serial 01 02 03 04 with hotel bytes 10 20 gives 11 01 02 03 04 22.
SectorKey DerivedKeyB(const Serial& s, uint8_t hotel0, uint8_t hotel1) {
  return {static_cast<uint8_t>(s[0] ^ hotel0), s[0], s[1], s[2], s[3],
          static_cast<uint8_t>(s[1] ^ hotel1)};
}

TrailerBytes ToBytes(const SectorTrailer& trailer) {
  TrailerBytes bytes;
  std::memcpy(bytes.data(), &trailer, bytes.size());
  return bytes;
}

SectorTrailer HotelTrailer(const Serial& serial, uint8_t hotel0, uint8_t hotel1) {
  return {DerivedKeyA(serial), kHotelAccessBytes, kHotelGeneralPurpose,
          DerivedKeyB(serial, hotel0, hotel1)};
}

SectorTrailer TransportTrailer() {
  return {kTransportKey, kTransportAccessBytes, kTransportGeneralPurpose, kTransportKey};
}

}  // namespace tessera

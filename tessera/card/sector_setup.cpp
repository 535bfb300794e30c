// InitCard and UninitCard: a sector's trailer, written with the key the sector has now.
#include <algorithm>

#include "tessera/card/card_access.h"
#include "tessera/card/card_operations.h"
#include "tessera/result.h"

namespace tessera {
namespace {

// The last block of a four-block sector, which holds both keys and the access bytes.
constexpr int kTrailerBlock = 3;

int32_t WriteTrailer(Transport& transport, uint8_t card_type, uint8_t sector, const KeyHeader& key,
                     const SectorTrailer& trailer) {
  const TrailerBytes bytes = ToBytes(trailer);
  return WriteBlocks(transport, card_type, BlockAddress(sector, kTrailerBlock), key, bytes);
}

}  // namespace

// The caller's key opens the sector as it is now, while the new keys come from the serial of the
// card on the encoder. The serial is therefore read before the write and within the same port use.
// A null key is refused before the port is opened.
int32_t InitCard(Library& library, uint8_t card_type, uint8_t sector, const uint8_t* key_a,
                 int32_t port) {
  if (key_a == nullptr) return kBadBlockData;
  return library.OnPort(port, PresenceTest::kSkip, [&](Transport& transport) {
    KeyHeader key;
    key.key_type = wire::encoder::kKeyA;
    // Reads as many bytes as a key has from the caller's pointer, whose length cannot be checked
    // here.
    std::copy_n(key_a, key.key.size(), key.key.begin());
    CardSerial serial;
    if (int32_t result = ReadCardSerial(transport, NoSerial::kRefused, serial); result != kOk) {
      return result;
    }
    const Settings& settings = library.settings();
    // The hotel bytes go into key B; key A depends on the serial alone.
    return WriteTrailer(transport, card_type, sector, key,
                        HotelTrailer(serial, settings.hotel_byte(0), settings.hotel_byte(1)));
  });
}

// The key has to be built before the write, since the sector still answers to the hotel's keys.
// The trailer that replaces them is the same for every card, so the serial matters only for
// authentication.
int32_t UninitCard(Library& library, uint8_t card_type, uint8_t sector, int32_t port) {
  return library.OnPort(port, PresenceTest::kSkip, [&](Transport& transport) {
    KeyHeader key;
    key.key_type = wire::encoder::kKeyB;
    if (int32_t result = BuildSectorKey(transport, library.settings(), key.key); result != kOk) {
      return result;
    }
    return WriteTrailer(transport, card_type, sector, key, TransportTrailer());
  });
}

}  // namespace tessera

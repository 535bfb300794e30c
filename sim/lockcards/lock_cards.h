// Lock cards as the hotel's locks and issuing software leave them, for the encoder simulator:
// the keys the encoder keeps for the hotel, card directories (MIFARE Application Directory
// versions 1 and 2, the own directory of cards without one), lock records in the application
// sector, and data cards on which locks have stored event records.
//
// The hotel keys: an encoder is set up for one hotel (the first two bytes of its hotel code).
// For the key types that leave the key to the encoder it tries, on the card's serial, the keys
// the hotel's sector preparation installs (derived key A for reads, derived key B for writes and
// reads) and then the factory key, so that both prepared and fresh sectors work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim/encoder/encoder.h"
#include "sim/mifare/classic_card.h"

namespace lockcards {

// The hotel code bytes that go into records and keys.
struct HotelCode {
  uint8_t byte0 = 0;
  uint8_t byte1 = 0;
};

// From the hotel code as the library takes it (24 hex digits; at least the first four are
// needed here). nullopt when those four are not hex digits.
std::optional<HotelCode> ParseHotelCode(std::string_view hex);

encodersim::KeySupplier HotelKeys(HotelCode hotel);

mifare::Key DerivedKeyA(const mifare::Uid& serial);
mifare::Key DerivedKeyB(const mifare::Uid& serial, HotelCode hotel);

// Gives a sector the hotel's trailer: derived keys, blocks writable only with key B.
void PrepareHotelSector(mifare::ClassicCard& card, int sector, HotelCode hotel);
// Keys a sector with the directories' public key A, keeping transport access.
void UsePublicKey(mifare::ClassicCard& card, int sector);

enum class MadVersion { k1, k2 };
// Sector 0 (and, for version 2, sector 16) as a MIFARE Application Directory that names
// `application_sector` for the lock application and one other application in sector 1 unless
// that is the lock's.
void WriteMad(mifare::ClassicCard& card, MadVersion version, int application_sector);
// The own directory in sector 0; a sector from 32 on is named through `continuation_sector`,
// whose blocks 0 and 1 continue the map.
void WriteOwnDirectory(mifare::ClassicCard& card, int application_sector,
                       int continuation_sector = 15);

inline constexpr size_t kRecordLength = 48;
using PlainRecord = std::array<uint8_t, kRecordLength>;
// The record, nibble-encoded as the locks read it, in blocks 0..2 of `sector`.
void WriteLockRecord(mifare::ClassicCard& card, int sector, const PlainRecord& record);
PlainRecord ReadLockRecord(const mifare::ClassicCard& card, int sector);

// An event a lock stores on a data card.
struct Event {
  std::array<uint8_t, 3> identifier;
  unsigned year, month, day, hour, minute;  // year: two digits
  uint8_t code;
};
std::array<uint8_t, 8> EventBytes(const Event& event);
// The made-up event stored as record `index` of a data card: distinct per index.
Event SampleEvent(int index);

struct DataCardSetup {
  mifare::Uid uid;
  HotelCode hotel;
  uint8_t type0 = 0xE1;  // 0xE1 counts records plainly; other E classes count from 414
  int application_sector = 5;
  std::optional<uint16_t> record_count{};  // nullopt: the header carries no count (0xFF 0xFF)
  int stored_events = 414;                 // how many sample events fill the record area
  bool with_mad = true;                    // a MAD v1 names the application sector
};

// A 4K data card: the record in the application sector (factory keys), the record header in
// sector 1 (2 when the application sector is 1), the record area keyed with the public key.
mifare::ClassicCard DataCard(const DataCardSetup& setup);

}  // namespace lockcards

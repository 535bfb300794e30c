/*
 * Builds card images in memory for the encoder simulator. Small helpers assemble trailers,
 * directory entries, checksums and encoded bytes; the public functions combine them and write raw
 * blocks, so no key is needed to change a card. Hotel keys are computed from the card's uid and
 * two hotel bytes, and the same functions serve both the sector trailers and the key supplier,
 * which keeps the two in agreement. DataCard joins the directory, lock record, count header and
 * event area into one 4K card.
 */
#include "sim/lockcards/lock_cards.h"

#include <algorithm>

#include "wire/encoder/firmware.h"

namespace lockcards {
namespace {

namespace fw = wire::encoder;
using mifare::Block;
using mifare::ClassicCard;
using mifare::Key;

// MIFARE Application Directory sector 0 (and 16): blocks readable with either key, written
// with key B; the general purpose byte tells the version.
constexpr std::array<uint8_t, 3> kMadAccessBytes = {0x78, 0x77, 0x88};
constexpr Key kMadKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr uint8_t kMadCrcPreset = 0xC7;
constexpr uint8_t kMadCrcPolynomial = 0x1D;
constexpr uint16_t kOtherApplication = 0x0301;
constexpr uint8_t kOwnDirectoryGeneralPurpose = 0x69;
// Data blocks get 110, read with either key and written with key B; the trailer gets 011, so key B
// can also replace the trailer.
constexpr std::array<uint8_t, 3> kHotelAccessBytes = {0x08, 0x77, 0x8F};

// Data card layout, as the locks keep it.
constexpr size_t kCountAt = 24;
constexpr int kLastSmallSector = 31;
constexpr int kLastLargeSector = 39;
constexpr int kSmallAreaBlocks = 3;
constexpr int kLargeAreaBlocks = 15;
constexpr size_t kEventLength = 8;

Block Trailer(const Key& a, std::array<uint8_t, 3> access, uint8_t general_purpose, const Key& b) {
  Block trailer{};
  std::copy(a.begin(), a.end(), trailer.begin() + mifare::kKeyAOffset);
  std::copy(access.begin(), access.end(), trailer.begin() + mifare::kAccessBytesOffset);
  trailer[mifare::kGeneralPurposeOffset] = general_purpose;
  std::copy(b.begin(), b.end(), trailer.begin() + mifare::kKeyBOffset);
  return trailer;
}

void SetTrailer(ClassicCard& card, int sector, const Block& trailer) {
  card.SetRawBlock(sector, mifare::TrailerBlock(sector), trailer);
}

// Writes consecutive blocks of a sector from `bytes` (a whole number of blocks).
void SetBlocks(ClassicCard& card, int sector, int first_block, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += mifare::kBlockSize) {
    Block block;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
    card.SetRawBlock(sector, first_block + static_cast<int>(at / mifare::kBlockSize), block);
  }
}

// An eight-bit CRC, highest bit first. Where the top bit is set, the shifted value is XORed with
// the polynomial: 0xC7 shifts to 0x8E and becomes 0x93.
uint8_t MadCrc(std::span<const uint8_t> bytes) {
  uint8_t crc = kMadCrcPreset;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ kMadCrcPolynomial : crc << 1);
    }
  }
  return crc;
}

// Entries of one MAD sector: entry 0 is the check byte and the info byte.
void PutEntry(std::span<uint8_t> entries, size_t index, uint16_t aid) {
  // Low byte first: 0x0301 at index 1 puts 0x01 in byte 2 and 0x03 in byte 3.
  entries[2 * index] = static_cast<uint8_t>(aid & 0xFF);
  entries[2 * index + 1] = static_cast<uint8_t>(aid >> 8);
}

// Call this last, since the check byte covers everything after itself, including the info byte and
// all entries.
void SealMad(std::span<uint8_t> entries) { entries[0] = MadCrc(entries.subspan(1)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Packs the last two decimal digits into nibbles, so 59 becomes 0x59. A hundreds digit is dropped.
uint8_t Bcd(unsigned value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

// Replaces each nibble through the table separately. Decode must undo this exactly for
// ReadLockRecord to return what WriteLockRecord was given.
uint8_t Encode(uint8_t plain) {
  return static_cast<uint8_t>(fw::kNibbleEncoding[plain >> 4] << 4 |
                              fw::kNibbleEncoding[plain & 0x0F]);
}

uint8_t Decode(uint8_t raw) {
  return static_cast<uint8_t>(fw::kNibbleDecoding[raw >> 4] << 4 | fw::kNibbleDecoding[raw & 0x0F]);
}

}  // namespace

// Text starting with "1A2B" gives 0x1A and 0x2B. Characters after the fourth are not checked.
std::optional<HotelCode> ParseHotelCode(std::string_view hex) {
  if (hex.size() < 4) return std::nullopt;
  int digits[4];
  for (size_t i = 0; i < 4; ++i) {
    digits[i] = HexDigit(hex[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  return HotelCode{static_cast<uint8_t>(digits[0] << 4 | digits[1]),
                   static_cast<uint8_t>(digits[2] << 4 | digits[3])};
}

// Uid 1, 2, 3, 4 gives the key 03 01 02 03 04 07: the uid in the middle, with the XOR of its first
// pair before it and of its last pair after it.
mifare::Key DerivedKeyA(const mifare::Uid& s) {
  return {static_cast<uint8_t>(s[0] ^ s[1]), s[0], s[1], s[2], s[3],
          static_cast<uint8_t>(s[2] ^ s[3])};
}

// The last byte mixes in the uid's second byte, not its fourth. Uid 1, 2, 3, 4 with hotel bytes
// 0x10 and 0x20 gives 11 01 02 03 04 22.
mifare::Key DerivedKeyB(const mifare::Uid& s, HotelCode hotel) {
  return {static_cast<uint8_t>(s[0] ^ hotel.byte0), s[0], s[1], s[2], s[3],
          static_cast<uint8_t>(s[1] ^ hotel.byte1)};
}

// The hotel bytes are captured by value, so the supplier does not depend on the caller's object.
// Derived key A is left out for writes because prepared sectors accept writes with key B only.
encodersim::KeySupplier HotelKeys(HotelCode hotel) {
  return [hotel](const mifare::Uid& uid, int, encodersim::KeyUse use) {
    using mifare::KeySlot;
    std::vector<encodersim::SuppliedKey> keys;
    if (use == encodersim::KeyUse::kRead) keys.push_back({KeySlot::kA, DerivedKeyA(uid)});
    keys.push_back({KeySlot::kB, DerivedKeyB(uid, hotel)});
    keys.push_back({KeySlot::kA, mifare::kFactoryKey});
    return keys;
  };
}

void PrepareHotelSector(ClassicCard& card, int sector, HotelCode hotel) {
  SetTrailer(
      card, sector,
      Trailer(DerivedKeyA(card.uid()), kHotelAccessBytes, 0xFF, DerivedKeyB(card.uid(), hotel)));
}

void UsePublicKey(ClassicCard& card, int sector) {
  SetTrailer(card, sector,
             Trailer(fw::kMadKeyA, mifare::kTransportAccessBytes, mifare::kFactoryGeneralPurpose,
                     mifare::kFactoryKey));
}

void WriteMad(ClassicCard& card, MadVersion version, int application_sector) {
  std::array<uint8_t, 32> first{};
  if (application_sector != 1) PutEntry(first, 1, kOtherApplication);
  // The first directory covers sectors up to 15. Sector 20 goes to the second one as entry 20 - 16
  // = 4, and sector 16 gets no entry because it holds that directory.
  if (application_sector < 16)
    PutEntry(first, static_cast<size_t>(application_sector), fw::kLockApplicationId);
  // Set before sealing, because the check byte covers it.
  first[1] = 0x01;  // info byte: the card publisher's sector
  SealMad(first);
  SetBlocks(card, 0, 1, first);
  const uint8_t general_purpose = version == MadVersion::k1 ? fw::kMadVersion1 : fw::kMadVersion2;
  SetTrailer(card, 0, Trailer(fw::kMadKeyA, kMadAccessBytes, general_purpose, kMadKeyB));
  if (version == MadVersion::k1) return;
  std::array<uint8_t, 48> second{};
  if (application_sector > 16) {
    PutEntry(second, static_cast<size_t>(application_sector - 16), fw::kLockApplicationId);
  }
  SealMad(second);
  SetBlocks(card, 16, 0, second);
  SetTrailer(card, 16, Trailer(fw::kMadKeyA, kMadAccessBytes, general_purpose, kMadKeyB));
}

// The map has one byte per sector, with the marker in place of sector 0. For application sector 35
// and continuation sector 15, map[15] holds the continuation mark and byte 35 - 32 = 3 of the
// continued map names the application.
void WriteOwnDirectory(ClassicCard& card, int application_sector, int continuation_sector) {
  std::array<uint8_t, 32> map{};
  map[0] = fw::kOwnDirectoryMarker;
  if (application_sector < 32) {
    map[static_cast<size_t>(application_sector)] = fw::kOwnDirectoryApplication;
  } else {
    map[static_cast<size_t>(continuation_sector)] = fw::kOwnDirectoryContinuation;
    std::array<uint8_t, 32> continued{};
    continued[static_cast<size_t>(application_sector - 32)] = fw::kOwnDirectoryApplication;
    SetBlocks(card, continuation_sector, 0, continued);
    UsePublicKey(card, continuation_sector);
  }
  SetBlocks(card, 0, 1, map);
  SetTrailer(card, 0,
             Trailer(fw::kMadKeyA, mifare::kTransportAccessBytes, kOwnDirectoryGeneralPurpose,
                     mifare::kFactoryKey));
}

// Fills the three data blocks and leaves the trailer alone, so the sector's keys stay as they
// were.
void WriteLockRecord(ClassicCard& card, int sector, const PlainRecord& record) {
  PlainRecord raw;
  std::ranges::transform(record, raw.begin(), Encode);
  SetBlocks(card, sector, 0, raw);
}

PlainRecord ReadLockRecord(const ClassicCard& card, int sector) {
  PlainRecord plain;
  for (int block = 0; block < 3; ++block) {
    const Block raw = card.RawBlock(sector, block);
    std::transform(raw.begin(), raw.end(), plain.begin() + block * 16, Decode);
  }
  return plain;
}

std::array<uint8_t, 8> EventBytes(const Event& event) {
  // Packs the date as year, then four bits of month and five of day. Year 24, month 3, day 15
  // gives (24 * 16 + 3) * 32 + 15 = 0x306F, stored as 6F 30. The month must stay below 16 and the
  // day below 32, or they spill into the next field.
  const uint16_t date = static_cast<uint16_t>((event.year * 16 + event.month) * 32 + event.day);
  return {event.identifier[0],
          event.identifier[1],
          event.identifier[2],
          Bcd(event.minute),
          Bcd(event.hour),
          static_cast<uint8_t>(date & 0xFF),
          static_cast<uint8_t>(date >> 8),
          event.code};
}

// The index itself sits in the identifier, which keeps events distinct up to 65535. Days stop at
// 28, so each date is valid in any month, and 28 * 12 = 336 events make a year. Index 400 gives
// year 25, month 3, day 9, 16:40.
Event SampleEvent(int index) {
  const unsigned i = static_cast<unsigned>(index);
  return {{0x4C, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF)},
          24 + i / 336,
          1 + i / 28 % 12,
          1 + i % 28,
          i % 24,
          i % 60,
          static_cast<uint8_t>(0x10 + i % 7)};
}

mifare::ClassicCard DataCard(const DataCardSetup& setup) {
  ClassicCard card = ClassicCard::Blank(mifare::CardSize::k4K, setup.uid);
  const int application = setup.application_sector;
  // The header moves to sector 2 when the application occupies sector 1, so that neither
  // overwrites the other.
  const int header_sector = application == 1 ? 2 : 1;
  if (setup.with_mad) WriteMad(card, MadVersion::k1, application);

  PlainRecord record{};
  record[0] = setup.type0;
  record[3] = setup.hotel.byte0;
  record[4] = setup.hotel.byte1;
  WriteLockRecord(card, application, record);

  std::array<uint8_t, 32> header;
  header.fill(0x00);
  const uint16_t count = setup.record_count.value_or(0xFFFF);
  // The count lies low byte first at bytes 8 and 9 of the header sector's block 1.
  header[kCountAt] = static_cast<uint8_t>(count & 0xFF);
  header[kCountAt + 1] = static_cast<uint8_t>(count >> 8);
  SetBlocks(card, header_sector, 0, header);
  UsePublicKey(card, header_sector);

  int stored = 0;
  // Fills the sectors in order with two events per block, skipping trailers. With the application
  // in a small sector there is room for 29 * 3 * 2 + 8 * 15 * 2 = 414 events; further ones are not
  // stored, and unused space stays zero.
  for (int sector = 2; sector <= kLastLargeSector; ++sector) {
    if (sector == header_sector || sector == application) continue;
    UsePublicKey(card, sector);
    const int blocks = sector <= kLastSmallSector ? kSmallAreaBlocks : kLargeAreaBlocks;
    for (int block = 0; block < blocks; ++block) {
      Block bytes{};
      for (size_t half = 0; half < 2 && stored < setup.stored_events; ++half, ++stored) {
        const auto event = EventBytes(SampleEvent(stored));
        std::copy(event.begin(), event.end(), bytes.begin() + half * kEventLength);
      }
      card.SetRawBlock(sector, block, bytes);
    }
  }
  return card;
}

}  // namespace lockcards

// The data card: a class E card on which the locks store their event records. Where the record
// header and the record area lie, how many records count, and the dump file's text. Pure
// byte-level code; reading the card and writing the file are the caller's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessera/card/card_layout.h"

namespace tessera {

inline constexpr size_t kRecordHeaderLength = 32;
inline constexpr size_t kEventRecordLength = 8;
// Bytes 24..25 of the header: the record count, little-endian; 0xFF 0xFF when there is none.
inline constexpr size_t kRecordCountOffset = 24;
// The record area of a 4K card with one of sectors 2..31 left out: 29 * 6 + 8 * 30 records.
inline constexpr int kRecordAreaCapacity = 414;
// Cards of the second kind count from here: their records are the count less this.
inline constexpr int kOffsetCountBase = 414;

// The first kind (record byte 0 is 0xE1) counts its records plainly; the second counts from
// kOffsetCountBase.
enum class DataCardKind { kPlainCount = 1, kOffsetCount = 2 };

DataCardKind KindOf(const CardRecord& record);

// Blocks 0..1 of sector 1, or of sector 2 when the application sector is 1.
int RecordHeaderSector(int application_sector);

// nullopt when the header carries no count.
std::optional<int> RecordCount(std::span<const uint8_t, kRecordHeaderLength> header);

// How many event records the dump takes: never more than the record area holds. A card of the
// second kind whose count does not pass the base has none.
int EffectiveCount(DataCardKind kind, int count);

// One read of the record area, from block 0 of a sector.
struct AreaRead {
  int sector;
  size_t length;
};

// The record area in its order: blocks 0..2 of sectors 2..31, then blocks 0..14 of sectors
// 32..39, leaving out the record header sector and the application sector.
std::vector<AreaRead> RecordAreaReads(int application_sector);

const char* DumpFileName(DataCardKind kind);

// The whole dump: the header as 64 hex digits and the count as four decimal digits, then
// 20 characters for each event record (hex of bytes 0..2, "20", year, month, day, hour and
// minute as two decimal digits each, hex of byte 7). `events` holds whole 8-byte records.
std::string DumpText(std::span<const uint8_t, kRecordHeaderLength> header,
                     std::span<const uint8_t> events);

}  // namespace tessera

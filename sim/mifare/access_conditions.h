// MIFARE Classic access conditions: the three access bytes of a sector trailer, decoded into
// one C1 C2 C3 code per block group, and what each code lets key A and key B do.
//
// Access byte layout (bit n of each nibble belongs to block group n, group 3 is the trailer):
//   byte 6: high nibble ~C2, low nibble ~C1
//   byte 7: high nibble  C1, low nibble ~C3
//   byte 8: high nibble  C3, low nibble  C2
// A card refuses every access to a sector whose inverted copies disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace mifare {

enum class KeySlot { kA, kB };

// Block groups of a sector: 0..2 are data groups, 3 is the trailer. In the 16-block sectors
// of a 4K card a data group covers five blocks.
inline constexpr int kTrailerGroup = 3;
inline constexpr int kGroupCount = 4;

// One group's condition as the number C1 * 4 + C2 * 2 + C3.
using AccessCode = uint8_t;

struct AccessConditions {
  std::array<AccessCode, kGroupCount> code{};

  bool operator==(const AccessConditions&) const = default;
};

// The factory transport configuration: data groups 000, trailer 001.
inline constexpr std::array<uint8_t, 3> kTransportAccessBytes = {0xFF, 0x07, 0x80};

// nullopt when any inverted copy disagrees with its plain bit.
std::optional<AccessConditions> DecodeAccessBytes(std::span<const uint8_t, 3> bytes);
std::array<uint8_t, 3> EncodeAccessBytes(const AccessConditions& conditions);

// Which keys may do something; kNever allows no key.
enum class KeyRule { kNever, kKeyA, kKeyB, kKeyAOrB };

bool Allows(KeyRule rule, KeySlot slot);

struct DataBlockRules {
  KeyRule read;
  KeyRule write;
};

struct TrailerRules {
  KeyRule write_key_a;
  KeyRule read_access_bits;
  KeyRule write_access_bits;
  KeyRule read_key_b;
  KeyRule write_key_b;
};

DataBlockRules RulesForDataBlock(AccessCode code);
TrailerRules RulesForTrailer(AccessCode code);

// Where key B can be read it is plain data: a card answers its authentication but then
// refuses every access to the sector.
bool KeyBIsData(AccessCode trailer_code);

}  // namespace mifare

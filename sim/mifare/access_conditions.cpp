/*
 * Translates between the three access bytes of a sector trailer and one three-bit code per block
 * group, and looks up which key each code lets read or write. On the card the bits are stored by
 * condition, one nibble each for C1, C2 and C3, and each nibble also appears inverted. Decoding
 * checks the inverted copies and regroups the bits by block group; encoding does the reverse.
 */
#include "sim/mifare/access_conditions.h"

namespace mifare {
namespace {

// Bit positions of C1, C2 and C3 inside an AccessCode.
constexpr int kC1Shift = 2;
constexpr int kC2Shift = 1;
constexpr int kC3Shift = 0;

uint8_t High(uint8_t byte) { return byte >> 4; }
uint8_t Low(uint8_t byte) { return byte & 0x0F; }

// The nibble holding one condition bit (C1, C2 or C3) for all four groups.
uint8_t Column(const AccessConditions& conditions, int shift) {
  // Bit n of the result belongs to group n. Codes 110, 110, 110 and 011 give 0x7 for C1, 0xF for
  // C2 and 0x8 for C3.
  uint8_t nibble = 0;
  for (int group = 0; group < kGroupCount; ++group) {
    nibble |= ((conditions.code[group] >> shift) & 1) << group;
  }
  return nibble;
}

}  // namespace

// Bytes 08 77 8F give C1 = 7, C2 = F and C3 = 8, so groups 0 to 2 get 110 and group 3 gets 011. If
// a nibble and its inverted copy disagree, the result is nullopt.
std::optional<AccessConditions> DecodeAccessBytes(std::span<const uint8_t, 3> bytes) {
  const uint8_t c1 = High(bytes[1]);
  const uint8_t c2 = Low(bytes[2]);
  const uint8_t c3 = High(bytes[2]);
  const uint8_t not_c1 = Low(bytes[0]);
  const uint8_t not_c2 = High(bytes[0]);
  const uint8_t not_c3 = Low(bytes[1]);
  if ((c1 ^ not_c1) != 0x0F || (c2 ^ not_c2) != 0x0F || (c3 ^ not_c3) != 0x0F) {
    return std::nullopt;
  }
  AccessConditions conditions;
  for (int group = 0; group < kGroupCount; ++group) {
    conditions.code[group] =
        static_cast<AccessCode>(((c1 >> group) & 1) << kC1Shift | ((c2 >> group) & 1) << kC2Shift |
                                ((c3 >> group) & 1) << kC3Shift);
  }
  return conditions;
}

std::array<uint8_t, 3> EncodeAccessBytes(const AccessConditions& conditions) {
  const uint8_t c1 = Column(conditions, kC1Shift);
  const uint8_t c2 = Column(conditions, kC2Shift);
  const uint8_t c3 = Column(conditions, kC3Shift);
  return {static_cast<uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F)),
          static_cast<uint8_t>(c1 << 4 | (~c3 & 0x0F)), static_cast<uint8_t>(c3 << 4 | c2)};
}

bool Allows(KeyRule rule, KeySlot slot) {
  switch (rule) {
    case KeyRule::kNever:
      return false;
    case KeyRule::kKeyA:
      return slot == KeySlot::kA;
    case KeyRule::kKeyB:
      return slot == KeySlot::kB;
    case KeyRule::kKeyAOrB:
      return true;
  }
  // Reached only by a value outside the enumerators, which grants nothing.
  return false;
}

DataBlockRules RulesForDataBlock(AccessCode code) {
  using enum KeyRule;
  // Indexed by C1 C2 C3; increment and decrement are not modelled.
  static constexpr DataBlockRules kTable[8] = {
      {kKeyAOrB, kKeyAOrB},  // 000 transport configuration
      {kKeyAOrB, kNever},    // 001 value block, decrement only
      {kKeyAOrB, kNever},    // 010 read only
      {kKeyB, kKeyB},        // 011
      {kKeyAOrB, kKeyB},     // 100
      {kKeyB, kNever},       // 101
      {kKeyAOrB, kKeyB},     // 110 value block
      {kNever, kNever},      // 111 blocked
  };
  // The mask keeps the index inside the eight rows whatever the upper bits hold.
  return kTable[code & 7];
}

TrailerRules RulesForTrailer(AccessCode code) {
  using enum KeyRule;
  static constexpr TrailerRules kTable[8] = {
      {kKeyA, kKeyA, kNever, kKeyA, kKeyA},        // 000
      {kKeyA, kKeyA, kKeyA, kKeyA, kKeyA},         // 001 transport configuration
      {kNever, kKeyA, kNever, kKeyA, kNever},      // 010
      {kKeyB, kKeyAOrB, kKeyB, kNever, kKeyB},     // 011
      {kKeyB, kKeyAOrB, kNever, kNever, kKeyB},    // 100
      {kNever, kKeyAOrB, kKeyB, kNever, kNever},   // 101
      {kNever, kKeyAOrB, kNever, kNever, kNever},  // 110
      {kNever, kKeyAOrB, kNever, kNever, kNever},  // 111
  };
  return kTable[code & 7];
}

// A key B that can be read back serves as plain data and not as a key. This holds for trailer
// codes 000, 001 and 010.
bool KeyBIsData(AccessCode trailer_code) {
  return RulesForTrailer(trailer_code).read_key_b != KeyRule::kNever;
}

}  // namespace mifare

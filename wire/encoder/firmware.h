// Values the lock card encoder's firmware shares with the lock card library. The encoder
// simulator plays that firmware and takes every value from here, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wire::encoder {

// The encoder's USB identity as a HID device; its firmware reports it, the library looks for it.
inline constexpr uint16_t kUsbVendorId = 0x04DA;
inline constexpr uint16_t kUsbProductId = 0x003A;

// Command codes; the encoder's firmware answers these.
inline constexpr uint8_t kReadCardId = 0xDF;
inline constexpr uint8_t kGetVersion = 0xF3;
inline constexpr uint8_t kReadCardData = 0xD2;
inline constexpr uint8_t kWriteCardData = 0xD3;
inline constexpr uint8_t kEjectCard = 0xD8;

// First message bytes of every request; the encoder's firmware expects them.
inline constexpr uint8_t kMessageLead0 = 0xFF;
inline constexpr uint8_t kMessageLead1 = 0x00;

// Card-type codes sent after the command code; the encoder's firmware reads them.
inline constexpr uint8_t kCardTypeRecord = 0x0B;     // serial, card records, raw block access
inline constexpr uint8_t kCardTypeDirectory = 0x0D;  // directory reads and data-card dumps

// Key types of the key header; the encoder's firmware interprets them.
enum KeyType : uint8_t {
  kKeyA = 0,
  kKeyB = 1,
  kEncoderReadKey = 2,   // filler key bytes; the encoder supplies the hotel's key
  kEncoderWriteKey = 3,  // likewise, for writes
  kScrambledKeyA = 4,    // key A, key bytes and data scrambled on the link
  kScrambledKeyB = 5,
};
inline constexpr size_t kKeyLength = 6;
inline constexpr size_t kKeyHeaderLength = 1 + kKeyLength;

// Card data moves in pieces of two blocks, a last single block at the end; the encoder's
// firmware accepts no other counts.
inline constexpr size_t kBlockLength = 16;
inline constexpr size_t kPieceLength = 32;

// The WRITE_CARD_DATA reply's status byte for a completed write; the encoder's firmware sends it.
inline constexpr uint8_t kWriteDone = 0x01;

// Link scrambling; the encoder's firmware scrambles and descrambles with the same three values.
inline constexpr uint8_t kLinkMask = 0x6D;  // a run of one byte is XORed with it
inline constexpr uint8_t kLinkSeed = 0x9C;  // the running byte's start
inline constexpr uint8_t kLinkStep = 0x27;  // subtracted at every step

// Version texts that turn link scrambling on; the encoder's firmware applies the same rule to
// its own version text.
inline constexpr std::string_view kScramblingFamily = "KT READER";
inline constexpr std::string_view kFirstScramblingVersion = "V4.1.5";

// ---- The lock application's card layout; the locks read cards with the same values.

// Every record byte goes onto the card nibble by nibble through this permutation; the locks
// and the encoder's firmware decode with its inverse.
inline constexpr std::array<uint8_t, 16> kNibbleEncoding = {0x7, 0xC, 0x2, 0xE, 0x9, 0x4, 0xB, 0x0,
                                                            0xD, 0x5, 0xF, 0x3, 0x8, 0x1, 0xA, 0x6};

namespace detail {
constexpr std::array<uint8_t, 16> InverseNibbleTable(const std::array<uint8_t, 16>& table) {
  std::array<uint8_t, 16> inverse{};
  std::array<bool, 16> seen{};
  for (uint8_t nibble = 0; nibble < 16; ++nibble) {
    const uint8_t image = table[nibble];
    // A table that is not a permutation cannot be decoded; stop the build on it.
    if (image > 0xF || seen[image]) throw "the nibble encoding is not a permutation";
    seen[image] = true;
    inverse[image] = nibble;
  }
  return inverse;
}
}  // namespace detail

// Undoes kNibbleEncoding; derived from it so the two cannot disagree.
inline constexpr std::array<uint8_t, 16> kNibbleDecoding =
    detail::InverseNibbleTable(kNibbleEncoding);

// The public key A of directory sectors, as the MIFARE Application Directory publishes it;
// the locks write data-card event records under it too.
inline constexpr std::array<uint8_t, kKeyLength> kMadKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// The lock application's identifier in a MIFARE Application Directory entry.
inline constexpr uint16_t kLockApplicationId = 0x516A;

// General purpose byte of sector 0's trailer on cards that carry a MIFARE Application Directory.
inline constexpr uint8_t kMadVersion1 = 0xC1;
inline constexpr uint8_t kMadVersion2 = 0xC2;

// The own directory of cards without a MAD: one byte per sector in sector 0 blocks 1 and 2.
inline constexpr uint8_t kOwnDirectoryMarker = 0xA0;        // byte 0: this card has one
inline constexpr uint8_t kOwnDirectoryApplication = 0xAB;   // the lock application's sector
inline constexpr uint8_t kOwnDirectoryContinuation = 0xA1;  // its blocks 0, 1 map sectors 32..39

// Plain record byte 0 of a data card whose locks count its event records plainly; other data
// cards count from an offset.
inline constexpr uint8_t kDataCardPlainCount = 0xE1;

}  // namespace wire::encoder

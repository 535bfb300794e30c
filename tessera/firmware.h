// Values the encoder's firmware shares with this library. The encoder simulator plays that
// firmware and takes every value from here, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessera::firmware {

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

}  // namespace tessera::firmware

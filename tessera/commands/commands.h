// The encoder's commands: card serial, version, block reads and writes two blocks at a time
// behind a key header, and eject. Each returns kOk or a result code; none repeats an exchange.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tessera/transport/transport.h"
#include "wire/encoder/firmware.h"

namespace tessera {

using CardSerial = std::array<uint8_t, 4>;

// Key type and key bytes that authenticate a block read or write.
struct KeyHeader {
  uint8_t key_type = wire::encoder::kKeyA;
  std::array<uint8_t, wire::encoder::kKeyLength> key{};
};

// The most version characters kept; the caller's 60-byte buffer keeps its closing zero.
inline constexpr size_t kMaxVersionLength = 59;

// Encodes the message into a frame and exchanges it.
int32_t Exchange(Transport& transport, std::span<const uint8_t> message, ReplyFrame& reply);

// What a READ_CARD_ID reply without a serial means to the caller: no card for a presence test,
// a refusal where the serial is needed for work.
enum class NoSerial : int32_t { kNoCard = 3, kRefused = 1 };

// The card's serial; `no_serial`'s code when the reply carries none, a transport's own code
// when the exchange fails.
int32_t ReadCardSerial(Transport& transport, NoSerial no_serial, CardSerial& serial);

// The version text, up to its first NUL and at most kMaxVersionLength characters. A reply too
// short to carry text gives an empty version.
int32_t QueryVersion(Transport& transport, std::string& version);

// Block addresses are sector * 256 + block within the sector.

// Reads data.size() bytes from `address` on. kBadBlockData unless the length is a whole number
// of blocks; kRefused when the encoder does not deliver a piece.
int32_t ReadBlocks(Transport& transport, uint8_t card_type, uint16_t address, const KeyHeader& key,
                   std::span<uint8_t> data);

// Writes data from `address` on. kBadBlockData for a partial block or for a write starting at a
// sector trailer whose access bytes are inconsistent; kRefused when a piece is not acknowledged.
int32_t WriteBlocks(Transport& transport, uint8_t card_type, uint16_t address, const KeyHeader& key,
                    std::span<const uint8_t> data);

int32_t EjectCard(Transport& transport);

// The guard on trailer writes: each of the three access nibbles agrees with its inverted copy.
bool AccessBytesConsistent(std::span<const uint8_t, 3> access);

}  // namespace tessera

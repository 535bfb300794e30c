/*
 * Stateless lookups and byte transforms for talking to the reader: finding a command by its code,
 * judging a card info record, locating a chunk, and deriving handshake and password bytes. A
 * lookup that finds nothing returns an empty optional.
 */
#include "wire/reader/firmware.h"

#include <algorithm>
#include <bit>

namespace wire::reader {

std::optional<Command> FindCommand(uint8_t code) {
  const auto found =
      std::ranges::find_if(kCommands, [code](const Command& c) { return c.code == code; });
  if (found == kCommands.end()) return std::nullopt;
  return *found;
}

bool CardHoldsTemplate(const CardInfo& record) {
  return record[kCardInfoMarkerAt] == kCardInfoTemplateMarker ||
         record[kCardInfoFlagAt] == kCardInfoTemplateFlag;
}

std::optional<size_t> ChunkOffset(size_t number, size_t chunk_length) {
  // A zero length is refused before ChunkCount sees it, and a number below kFirstChunk would wrap
  // the unsigned subtraction.
  if (chunk_length == 0 || number < kFirstChunk || number > ChunkCount(chunk_length)) {
    return std::nullopt;
  }
  return (number - kFirstChunk) * chunk_length;
}

Tick TickBytes(uint32_t milliseconds) {
  Tick tick;
  // Least significant byte first: 0x0102 starts with 02, then 01.
  for (size_t i = 0; i < tick.size(); ++i) tick[i] = static_cast<uint8_t>(milliseconds >> (8 * i));
  return tick;
}

Answer HandshakeAnswer(const Tick& tick, const Response& response) {
  Answer answer;
  for (size_t i = 0; i < answer.size(); ++i) {
    // The cast is needed because XOR promotes to int, while std::rotl takes only unsigned types
    // and must rotate within eight bits.
    const auto mixed = static_cast<uint8_t>(tick[i] ^ response[i] ^ kAnswerKey[i]);
    answer[i] =
        static_cast<uint8_t>(std::rotl(mixed, kAnswerRotation) + response[kAnswerLength + i]);
  }
  return answer;
}

bool IsHandshakeRelease(std::span<const uint8_t> message) {
  return message.size() > kHandshakeTypeAt && message[kCodeAt] == kHandshake.code &&
         message[kHandshakeTypeAt] == kHandshakeRelease;
}

Password MaskPassword(const Password& password) {
  Password masked;
  // XOR with a fixed mask, so masking twice restores the password.
  for (size_t i = 0; i < masked.size(); ++i) masked[i] = password[i] ^ kPasswordMask[i];
  return masked;
}

}  // namespace wire::reader

// Values and transforms the fingerprint card reader's firmware shares with the host library.
// The reader simulator plays that firmware and takes every value from here, so the two cannot
// drift apart. Pure bytes: nothing here does input or output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wire::reader {

// ---- USB: the reader's maker, and the product id of the reader in its HID form.
inline constexpr uint16_t kUsbVendorId = 0x04DA;
inline constexpr uint16_t kHidProductId = 0x003A;

// ---- Requests. A message is the two lead bytes, the command code and its parameters; the
// reader's firmware reads nothing else.

inline constexpr uint8_t kMessageLead0 = 0xFF;
inline constexpr uint8_t kMessageLead1 = 0x00;
inline constexpr size_t kCodeAt = 2;
inline constexpr size_t kParametersAt = 3;

// How the reader's firmware reads one command: the message's length and where the status byte
// stands in the body of its reply.
struct Command {
  uint8_t code;
  // The whole message, lead bytes and code included; for a command that carries data, the part
  // before the data.
  size_t length;
  bool carries_data;
  size_t status_at;
};

inline constexpr Command kCaptureTemplate{0x20, 4, false, 1};  // capture parameter
inline constexpr Command kVerify{0x21, 3, false, 1};
inline constexpr Command kReadChunk{0x22, 4, false, 0};         // chunk number
inline constexpr Command kLoadCardTemplate{0x23, 5, false, 1};  // card-type code, card parameter
inline constexpr Command kWriteChunk{0x24, 4, true, 1};         // chunk number, then the chunk
inline constexpr Command kEraseCardTemplate{0x25, 5, false, 1};
// Card-type code, card parameter, issue parameter.
inline constexpr Command kIssueCardTemplate{0x26, 6, false, 1};
inline constexpr Command kReadCardInfo{0x29, 5, false, 1};  // card-type code, card parameter
inline constexpr Command kLoadPassword{0x2B, 9, false, 1};  // six scrambled password bytes
inline constexpr Command kCaptureCharacter{0x2C, 3, false, 1};
inline constexpr Command kCheck{0x2D, 4, false, 1};  // kNoParameter
inline constexpr Command kBeep{0x2E, 4, false, 1};   // the beep parameter
inline constexpr Command kCaptureImage{0x3A, 3, false, 1};
inline constexpr Command kGenCharacter{0x3B, 3, false, 1};
inline constexpr Command kGenTemplate{0x3C, 3, false, 1};
// The second access-control parameter, then the first.
inline constexpr Command kAccessControl{0x40, 5, false, 1};
inline constexpr Command kHandshake{0xA9, 15, false, 0};  // see the handshake below
// Card-type code, address 2, address 1, count, option, key (kCardDataKeyLength bytes); a write
// carries `count` data bytes after them.
inline constexpr Command kReadCardData{0xD2, 14, false, 0};
inline constexpr Command kWriteCardData{0xD3, 14, true, 0};
inline constexpr Command kEjectCard{0xD8, 4, false, 0};   // kNoParameter
inline constexpr Command kReadCardId{0xDF, 4, false, 0};  // kCardTypeCode
inline constexpr Command kGetVersion{0xF3, 4, false, 0};  // kNoParameter

inline constexpr std::array<Command, 22> kCommands = {
    kCaptureTemplate,   kVerify,       kReadChunk,
    kLoadCardTemplate,  kWriteChunk,   kEraseCardTemplate,
    kIssueCardTemplate, kReadCardInfo, kLoadPassword,
    kCaptureCharacter,  kCheck,        kBeep,
    kCaptureImage,      kGenCharacter, kGenTemplate,
    kAccessControl,     kHandshake,    kReadCardData,
    kWriteCardData,     kEjectCard,    kReadCardId,
    kGetVersion};

// The table entry of a command code; nullopt for a code the reader does not know.
std::optional<Command> FindCommand(uint8_t code);

// The parameter byte of the commands that take a fixed one.
inline constexpr uint8_t kNoParameter = 0x00;

// ---- Status bytes: the first byte the reader's firmware answers a command with, at the place
// the command's table entry names. The host reads these five; every other value is the reader's
// own and reaches the caller unchanged.
inline constexpr uint8_t kStatusOk = 0x00;
inline constexpr uint8_t kStatusDone = 0x01;
inline constexpr uint8_t kStatusBadRequest = 0x02;  // the request could not be read
inline constexpr uint8_t kStatusNoCard = 0x04;
inline constexpr uint8_t kStatusRefused = 0xF6;  // the reader will not do it now

// ---- Cards. The reader names its one card type by a code byte; the host reports the type.
inline constexpr uint8_t kCardTypeCode = 0x0B;
inline constexpr uint16_t kCardType = 0x0400;

// Card data requests, offsets in the message.
inline constexpr size_t kCardDataAddress2At = 4;
inline constexpr size_t kCardDataAddress1At = 5;
inline constexpr size_t kCardDataCountAt = 6;
inline constexpr size_t kCardDataOptionAt = 7;
inline constexpr size_t kCardDataKeyAt = 8;
inline constexpr size_t kCardDataKeyLength = 6;
inline constexpr size_t kCardDataAt = kCardDataKeyAt + kCardDataKeyLength;
// READ_CARD_ID's answer: a body of exactly these many bytes is the identifier.
inline constexpr size_t kCardIdLength = 4;

// A card-info record: 18 bytes from body byte 2 of the READ_CARD_INFO reply. A body at least
// kCardInfoMinimumBody long is taken as a record; a shorter one as a status.
inline constexpr size_t kCardInfoLength = 18;
inline constexpr size_t kCardInfoAt = 2;
inline constexpr size_t kCardInfoMinimumBody = 16;
// The card holds a fingerprint template when record byte 0 is the marker or byte 16 the flag.
inline constexpr size_t kCardInfoMarkerAt = 0;
inline constexpr uint8_t kCardInfoTemplateMarker = 0x10;
inline constexpr size_t kCardInfoFlagAt = 16;
inline constexpr uint8_t kCardInfoTemplateFlag = 0x01;
using CardInfo = std::array<uint8_t, kCardInfoLength>;

bool CardHoldsTemplate(const CardInfo& record);

// ---- The template buffer: 256 bytes, moved in numbered chunks from 1 on. A serial or pipe
// link moves 128 bytes a chunk, a HID report 32.
inline constexpr size_t kTemplateLength = 256;
using Template = std::array<uint8_t, kTemplateLength>;
inline constexpr size_t kStreamChunkLength = 128;
inline constexpr size_t kReportChunkLength = 32;
inline constexpr uint8_t kFirstChunk = 1;
// The body of a READ_CHUNK reply carries the chunk from this byte on.
inline constexpr size_t kChunkDataAt = 1;

// How many chunks of `chunk_length` bytes the buffer has.
constexpr size_t ChunkCount(size_t chunk_length) { return kTemplateLength / chunk_length; }
// Where chunk `number` starts in the buffer; nullopt for a number the buffer does not have.
std::optional<size_t> ChunkOffset(size_t number, size_t chunk_length);

// ---- Fingerprint images: 256 pixels by 288 rows, one grey byte each, top row first.
inline constexpr size_t kImageWidth = 256;
inline constexpr size_t kImageHeight = 288;
inline constexpr size_t kImageLength = kImageWidth * kImageHeight;

// ---- The handshake around the live-finger commands. The host opens it with a challenge
// carrying its millisecond tick count, the reader responds with eight bytes, the host answers
// with four bytes derived from both (sent twice), and a release closes it without a reply.
inline constexpr std::array<uint8_t, 3> kHandshakePrefix = {0xFF, 0xFF, 0x01};
inline constexpr size_t kHandshakeTypeAt = 6;
inline constexpr size_t kHandshakeDataAt = 7;
inline constexpr size_t kHandshakeDataLength = 8;
enum HandshakeType : uint8_t {
  kHandshakeRelease = 0,
  kHandshakeChallenge = 1,
  kHandshakeAnswer = 3,
};
inline constexpr size_t kTickLength = 4;
inline constexpr size_t kResponseAt = 2;  // in the body of the reply to a challenge
inline constexpr size_t kResponseLength = 8;
inline constexpr size_t kAnswerLength = 4;
using Tick = std::array<uint8_t, kTickLength>;
using Response = std::array<uint8_t, kResponseLength>;
using Answer = std::array<uint8_t, kAnswerLength>;

// The answer rule: byte i is the tick byte, the response byte and the key byte at i combined,
// turned left by kAnswerRotation bits, plus response byte 4 + i.
inline constexpr Answer kAnswerKey = {0x3A, 0xC5, 0x6E, 0x91};
inline constexpr int kAnswerRotation = 3;

// The tick count as the challenge carries it, least significant byte first.
Tick TickBytes(uint32_t milliseconds);
Answer HandshakeAnswer(const Tick& tick, const Response& response);
// Whether a message is a handshake release, the one request the reader does not answer.
bool IsHandshakeRelease(std::span<const uint8_t> message);

// ---- LOAD_PASSWORD: each password byte travels combined by exclusive-or with the mask byte at
// its place; the reader's firmware undoes it with the same mask.
inline constexpr size_t kPasswordLength = 6;
using Password = std::array<uint8_t, kPasswordLength>;
inline constexpr Password kPasswordMask = {0x5C, 0x13, 0xA7, 0x48, 0xE2, 0x9B};

// Scrambles a password for the wire, and unscrambles a scrambled one.
Password MaskPassword(const Password& password);

}  // namespace wire::reader

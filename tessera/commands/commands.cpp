/*
 * Turns each card operation into request and reply exchanges with the encoder, all of which go
 * through Exchange. Block reads and writes first call PrepareLinkKey, which asks for the encoder's
 * version and settles whether key and data cross the link scrambled. ForEachPiece then cuts the
 * data into pieces, and each piece is one exchange under the same prepared key. Nothing is kept
 * between calls, so the version is asked again for every block operation. The first failure ends
 * an operation, and pieces already done are not undone.
 */
#include "tessera/commands/commands.h"

#include <algorithm>
#include <vector>

#include "tessera/result.h"
#include "wire/encoder/link_scrambling.h"
#include "wire/frame/frame.h"

namespace tessera {
namespace {

using namespace wire::encoder;

constexpr size_t kSerialLength = 4;
// Two leading bytes, the serial, the checksum.
constexpr size_t kMinSerialReply = 2 + kSerialLength;
// The shortest READ_CARD_DATA reply taken as data.
constexpr size_t kMinDataReply = 16;
constexpr size_t kTrailerAccessOffset = 6;
// READ_CARD_DATA and WRITE_CARD_DATA before their data bytes.
constexpr size_t kCardDataHeaderLength = 8 + kKeyLength;
constexpr int kLastSmallSector = 31;
constexpr uint8_t kSmallSectorTrailer = 3;
constexpr uint8_t kLargeSectorTrailer = 15;

// ReadCardSerial returns a NoSerial value cast straight to a result code, so the two sets of
// numbers have to agree.
static_assert(static_cast<int32_t>(NoSerial::kNoCard) == kNoCard &&
              static_cast<int32_t>(NoSerial::kRefused) == kRefused);

// The high byte of the address is the sector and the low byte the block: 0x0103 is block 3 of
// sector 1 and a trailer, while from sector 32 on the trailer is block 15, as in 0x200F.
bool IsTrailer(uint16_t address) {
  const int sector = address >> 8;
  const uint8_t block = address & 0xFF;
  return block == (sector <= kLastSmallSector ? kSmallSectorTrailer : kLargeSectorTrailer);
}

// The key header as it goes out: plain, or scrambled when the encoder scrambles its link.
struct LinkKey {
  KeyHeader header;
  bool scrambled = false;
};

// Fills the link header from a copy, so the caller's key stays plain and can be used again. A
// failed version query ends the whole operation before any card data command goes out.
int32_t PrepareLinkKey(Transport& transport, const KeyHeader& key, LinkKey& link) {
  std::string version;
  if (int32_t result = QueryVersion(transport, version); result != kOk) return result;
  link.header = key;
  if (VersionQualifiesForScrambling(version)) {
    // Only keys A and B have a scrambled counterpart; the other key types go out unchanged and
    // leave the data plain too.
    if (link.header.key_type == kKeyA) link.header.key_type = kScrambledKeyA;
    if (link.header.key_type == kKeyB) link.header.key_type = kScrambledKeyB;
  }
  // This tests the resulting type, not the version, so a caller that passes a scrambled key type
  // itself gets scrambling with any encoder.
  link.scrambled = link.header.key_type == kScrambledKeyA || link.header.key_type == kScrambledKeyB;
  if (link.scrambled) ScrambleLink(link.header.key);
  return kOk;
}

// Builds everything before the data bytes. The count has to fit the single byte it is sent in,
// which the piece sizes from ForEachPiece do.
std::vector<uint8_t> CardDataMessage(uint8_t command, uint8_t card_type, uint8_t block,
                                     uint8_t sector, size_t count, const KeyHeader& key) {
  std::vector<uint8_t> message;
  message.reserve(kCardDataHeaderLength + count);
  for (uint8_t byte : {kMessageLead0, kMessageLead1, command, card_type, block, sector,
                       static_cast<uint8_t>(count), key.key_type}) {
    message.push_back(byte);
  }
  message.insert(message.end(), key.key.begin(), key.key.end());
  return message;
}

// Pieces of two blocks, then one block: (offset into the data, count).
template <typename Visit>
int32_t ForEachPiece(size_t length, Visit visit) {
  // The length has to be a whole number of blocks, or the last piece would run past the data; both
  // callers check this first. With 16-byte blocks, 80 bytes go as 32, 32 and 16.
  size_t offset = 0;
  while (offset < length) {
    const size_t count = length - offset >= kPieceLength ? kPieceLength : kBlockLength;
    if (int32_t result = visit(offset, count); result != kOk) return result;
    offset += count;
  }
  return kOk;
}

// Only the block number moves with the offset: address 0x0104 at offset 32 gives block 6. The
// sector byte stays that of the address, so a span has to lie within one sector.
uint8_t PieceBlock(uint16_t address, size_t offset) {
  return static_cast<uint8_t>((address & 0xFF) + offset / kBlockLength);
}

}  // namespace

int32_t Exchange(Transport& transport, std::span<const uint8_t> message, ReplyFrame& reply) {
  const wire::frame::EncodedFrame frame = wire::frame::Encode(message);
  // A message that cannot be framed is reported like a failed port, and the transport is not
  // called.
  if (frame.error != wire::frame::FrameError::kNone) return kPortFailed;
  return transport.Transact(frame.bytes, reply);
}

int32_t ReadCardSerial(Transport& transport, NoSerial no_serial, CardSerial& serial) {
  const uint8_t message[] = {kMessageLead0, kMessageLead1, kReadCardId, kCardTypeRecord};
  ReplyFrame reply;
  if (int32_t result = Exchange(transport, message, reply); result != kOk) return result;
  if (reply.bytes.size() < kMinSerialReply) return static_cast<int32_t>(no_serial);
  std::copy_n(reply.body().begin(), kSerialLength, serial.begin());
  return kOk;
}

int32_t QueryVersion(Transport& transport, std::string& version) {
  const uint8_t message[] = {kMessageLead0, kMessageLead1, kGetVersion, 0x00};
  ReplyFrame reply;
  if (int32_t result = Exchange(transport, message, reply); result != kOk) return result;
  const auto body = reply.body();
  version.assign(body.begin(), body.end());
  // Without a NUL, find gives npos, the largest value, so the size or the length limit decides
  // instead.
  version.resize(std::min({version.size(), version.find('\0'), kMaxVersionLength}));
  return kOk;
}

int32_t ReadBlocks(Transport& transport, uint8_t card_type, uint16_t address, const KeyHeader& key,
                   std::span<uint8_t> data) {
  if (data.size() % kBlockLength != 0) return kBadBlockData;
  LinkKey link;
  if (int32_t result = PrepareLinkKey(transport, key, link); result != kOk) return result;
  return ForEachPiece(data.size(), [&](size_t offset, size_t count) {
    const auto message = CardDataMessage(kReadCardData, card_type, PieceBlock(address, offset),
                                         static_cast<uint8_t>(address >> 8), count, link.header);
    ReplyFrame reply;
    if (int32_t result = Exchange(transport, message, reply); result != kOk) return result;
    if (reply.bytes.size() < kMinDataReply) return kRefused;
    // Descrambling works in place, so it is given a copy of the reply's body.
    std::vector<uint8_t> body(reply.body().begin(), reply.body().end());
    if (link.scrambled) DescrambleLink(body);
    // A body short of the count would shift every later block; more than asked is not kept.
    if (body.size() < count) return kRefused;
    // Pieces land in the caller's buffer as they arrive, so after a failure the buffer can hold
    // the blocks read before it.
    std::copy_n(body.begin(), count, data.begin() + static_cast<std::ptrdiff_t>(offset));
    return kOk;
  });
}

int32_t WriteBlocks(Transport& transport, uint8_t card_type, uint16_t address, const KeyHeader& key,
                    std::span<const uint8_t> data) {
  if (data.size() % kBlockLength != 0) return kBadBlockData;
  // This runs before any exchange, so a rejected trailer never reaches the card. The size test
  // keeps the subspan in range when the data is empty.
  if (IsTrailer(address) && data.size() >= kBlockLength &&
      !AccessBytesConsistent(data.subspan<kTrailerAccessOffset, 3>())) {
    return kBadBlockData;
  }
  LinkKey link;
  if (int32_t result = PrepareLinkKey(transport, key, link); result != kOk) return result;
  return ForEachPiece(data.size(), [&](size_t offset, size_t count) {
    auto message = CardDataMessage(kWriteCardData, card_type, PieceBlock(address, offset),
                                   static_cast<uint8_t>(address >> 8), count, link.header);
    // The piece is a copy because scrambling changes it in place and the caller's data is const.
    std::vector<uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(offset),
                               data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    if (link.scrambled) ScrambleLink(piece);
    message.insert(message.end(), piece.begin(), piece.end());
    ReplyFrame reply;
    if (int32_t result = Exchange(transport, message, reply); result != kOk) return result;
    const auto body = reply.body();
    // An exchange that succeeds is not enough: the first body byte has to confirm the write, and
    // an empty body counts as a refusal.
    return !body.empty() && body[0] == kWriteDone ? kOk : kRefused;
  });
}

// The reply's content is not looked at; any completed exchange counts as success.
int32_t EjectCard(Transport& transport) {
  const uint8_t message[] = {kMessageLead0, kMessageLead1, kEjectCard, 0x00};
  ReplyFrame reply;
  return Exchange(transport, message, reply);
}

// Each pair of nibbles has to be bitwise inverse, so its XOR is 0x0F. For 08 77 8F the pairs are 8
// and 7, F and 0, 8 and 7, and all three pass.
bool AccessBytesConsistent(std::span<const uint8_t, 3> access) {
  auto high = [](uint8_t b) { return b >> 4; };
  auto low = [](uint8_t b) { return b & 0x0F; };
  return (low(access[0]) ^ high(access[1])) == 0x0F && (low(access[2]) ^ high(access[0])) == 0x0F &&
         (high(access[2]) ^ low(access[1])) == 0x0F;
}

}  // namespace tessera

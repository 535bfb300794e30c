/*
 * Builds and parses the tunnel's two byte layouts, the checksummed packet and the fixed-length
 * announcement. The parsers return nullopt when a check fails, never a partial result, and they
 * check the size before they index, since the byte helpers do no bounds checks of their own.
 * ReadAnnouncement validates by calling MakeAnnouncement, so a change to the fixed fields takes
 * effect on both sides at once.
 */
#include "wire/reader/tunnel.h"

#include <algorithm>

namespace wire::reader::tunnel {
namespace {

void PutBigEndian16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

uint16_t BigEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

uint16_t LittleEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The packet's checksum covers everything from the identifier to the end of the content.
uint16_t PacketSum(std::span<const uint8_t> covered) {
  unsigned sum = 0;
  for (uint8_t byte : covered) sum += byte;
  return static_cast<uint16_t>(sum);
}

}  // namespace

Packet MakePacket(std::span<const uint8_t> content) {
  const size_t checksum_at = kContentAt + content.size();
  Packet packet(checksum_at + kChecksumLength);
  std::ranges::copy(kHeader, packet.begin());
  std::ranges::copy(kAddress, packet.begin() + kAddressAt);
  packet[kIdentifierAt] = kCommandPacket;
  // The length counts the checksum too: two content bytes give 4. The field has 16 bits, so
  // content may be at most 65,533 bytes.
  PutBigEndian16(packet, kLengthAt, static_cast<uint16_t>(content.size() + kChecksumLength));
  std::ranges::copy(content, packet.begin() + kContentAt);
  // Comes last because the sum reads the identifier, length and content already written.
  PutBigEndian16(packet, checksum_at,
                 PacketSum(std::span(packet).subspan(kIdentifierAt, checksum_at - kIdentifierAt)));
  return packet;
}

std::optional<std::vector<uint8_t>> PacketContent(std::span<const uint8_t> packet) {
  if (packet.size() < kEmptyPacketLength || !std::ranges::equal(packet.first(2), kHeader) ||
      !std::ranges::equal(packet.subspan(kAddressAt, kAddress.size()), kAddress) ||
      packet[kIdentifierAt] != kCommandPacket) {
    return std::nullopt;
  }
  const size_t length = BigEndian16(packet, kLengthAt);
  // The size must match exactly, so trailing bytes are refused as well as missing ones; from here
  // on the checksum is known to be the last two bytes.
  if (length < kChecksumLength || packet.size() != kContentAt + length) return std::nullopt;
  const size_t checksum_at = packet.size() - kChecksumLength;
  if (BigEndian16(packet, checksum_at) !=
      PacketSum(packet.subspan(kIdentifierAt, checksum_at - kIdentifierAt))) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(packet.begin() + kContentAt, packet.begin() + checksum_at);
}

Announcement MakeAnnouncement(Phase phase, size_t transfer_length) {
  Announcement announcement{};
  announcement[kPhaseAt] = phase;
  announcement[kTransferLengthAt] = static_cast<uint8_t>(transfer_length);
  announcement[kTransferLengthAt + 1] = static_cast<uint8_t>(transfer_length >> 8);
  announcement[kKindAt] = static_cast<uint8_t>(kKind);
  announcement[kKindAt + 1] = static_cast<uint8_t>(kKind >> 8);
  announcement[kFlagAt] = kFlag;
  return announcement;
}

std::optional<Announced> ReadAnnouncement(std::span<const uint8_t> announcement) {
  if (announcement.size() != kAnnouncementLength) return std::nullopt;
  const Announced announced{announcement[kPhaseAt],
                            LittleEndian16(announcement, kTransferLengthAt)};
  // Phase and length are taken from the input and so match themselves; the comparison really tests
  // the other 71 bytes.
  const Announcement expected =
      MakeAnnouncement(static_cast<Phase>(announced.phase), announced.transfer_length);
  if (!std::ranges::equal(expected, announcement)) return std::nullopt;
  return announced;
}

}  // namespace wire::reader::tunnel

// The reader's own USB channel, as its driver and firmware read it: the tunnel packets that tell
// the device what the next transfer on its pipes carries, and the transfer announcement that
// goes before every transfer. The library's pipe transport builds these; the reader simulator's
// device side parses them. Pure bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/reader/firmware.h"

namespace wire::reader::tunnel {

// ---- Tunnel packets: header, device address (most significant byte first), packet
// identifier, length of the content plus the checksum, the content (an instruction byte and
// its parameters) and a 16-bit checksum over the identifier, the length and the content (most
// significant byte first).
inline constexpr std::array<uint8_t, 2> kHeader = {0xEF, 0x01};
inline constexpr std::array<uint8_t, 4> kAddress = {0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint8_t kCommandPacket = 0x01;
inline constexpr size_t kAddressAt = 2;
inline constexpr size_t kIdentifierAt = 6;
inline constexpr size_t kLengthAt = 7;
inline constexpr size_t kContentAt = 9;
inline constexpr size_t kChecksumLength = 2;
// A packet with no content at all, which no instruction sends.
inline constexpr size_t kEmptyPacketLength = kContentAt + kChecksumLength;

// The instructions. The tunnel's channel number follows the two tunnel instructions.
inline constexpr uint8_t kTunnelChannel = 0x01;
inline constexpr std::array<uint8_t, 2> kTunnelWrite = {0x21, kTunnelChannel};  // a frame follows
inline constexpr std::array<uint8_t, 2> kTunnelRead = {0x20, kTunnelChannel};   // poll for a reply
inline constexpr std::array<uint8_t, 1> kUploadImage = {0x0A};  // the captured image follows

using Packet = std::vector<uint8_t>;

Packet MakePacket(std::span<const uint8_t> content);
// The content of a well-formed command packet; nullopt for anything else.
std::optional<std::vector<uint8_t>> PacketContent(std::span<const uint8_t> packet);

// ---- The transfer announcement: the driver learns from it what the next transfer is.
inline constexpr size_t kAnnouncementLength = 74;
using Announcement = std::array<uint8_t, kAnnouncementLength>;

enum Phase : uint8_t {
  kBeforePacket = 0,  // a tunnel packet is written next
  kBeforeData = 1,    // a reader frame is written, or a reply or image read, next
};

inline constexpr size_t kPhaseAt = 0;
inline constexpr size_t kTransferLengthAt = 2;  // 16 bits, least significant byte first
inline constexpr size_t kKindAt = 6;            // 16 bits, least significant byte first
inline constexpr uint16_t kKind = 2;
inline constexpr size_t kFlagAt = 8;
inline constexpr uint8_t kFlag = 1;

// Carries only the low 16 bits of the length: an image's 73,728 bytes are announced as 0x2000.
Announcement MakeAnnouncement(Phase phase, size_t transfer_length);

struct Announced {
  uint8_t phase = 0;
  uint16_t transfer_length = 0;
};
// The phase and length of an announcement whose fixed fields hold their values (reserved
// bytes zero); nullopt otherwise.
std::optional<Announced> ReadAnnouncement(std::span<const uint8_t> announcement);

// ---- Transfers on "PIPE00".
// A poll reads this much; the device answers with a reply frame, or with nothing yet.
inline constexpr size_t kPollLength = 512;
// The image comes in two reads of half its length.
inline constexpr size_t kImageHalfLength = kImageLength / 2;

}  // namespace wire::reader::tunnel

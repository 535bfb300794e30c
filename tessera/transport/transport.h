// A way to the encoder, open for the length of one export call. The command layer sees only
// this interface; which transport stands behind it is the port number's choice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tessera {

// One received reply frame: the unescaped bytes between its flags, checksum last.
struct ReplyFrame {
  std::vector<uint8_t> bytes;

  // Bytes 2 .. n-2; empty when the frame is too short to carry a body.
  std::span<const uint8_t> body() const {
    if (bytes.size() < 3) return {};
    return std::span(bytes).subspan(2, bytes.size() - 3);
  }
};

class Transport {
 public:
  virtual ~Transport() = default;  // closes the port

  // Sends one encoded request frame (preamble, opening flag at wire::frame::kFlagOffset) and
  // receives the encoder's reply. kOk, or the result code the export returns.
  virtual int32_t Transact(std::span<const uint8_t> frame, ReplyFrame& reply) = 0;
};

// Opens the transport for a port number; nullptr when the port cannot be opened.
using PortOpener = std::function<std::unique_ptr<Transport>(int32_t port)>;

// The four message bytes after a frame's opening flag: 0xFF, 0x00, command, first parameter.
std::array<uint8_t, 4> MessageHead(std::span<const uint8_t> frame);

}  // namespace tessera

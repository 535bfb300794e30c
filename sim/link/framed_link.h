// A simulated device's serial side: collects request frames from the byte stream, hands their
// messages to the device and frames the answers, misbehaving on request the way real lines
// and devices do (for tests of the libraries' receive).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/pty/pty_host.h"
#include "wire/frame/frame.h"

namespace simlink {

struct Misbehaviour {
  bool echo = false;                         // the line returns each request before the answer
  size_t noise = 0;                          // bytes of line noise (never a flag) before the answer
  size_t chunk = 0;                          // the answer in pieces of this many bytes ...
  std::chrono::milliseconds chunk_pause{0};  // ... with this pause before each further piece
  bool bad_checksum = false;                 // the answer's checksum is off by one
  bool silent = false;                       // no answer at all
  // Restricts noise, chunks, bad checksum and silence to answers to this command code.
  std::optional<uint8_t> only_command{};
  // For tests: given the request message, the exact bytes to put on the line instead of the
  // device's answer (nullopt: answer normally).
  std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> message)> raw_answer{};
};

// The device behind a link.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Answers one request message (0xFF 0x00, code, parameters; no checksum) with the reply's
  // unescaped bytes before the checksum: two leading bytes, then the body. Empty: no answer.
  virtual std::vector<uint8_t> Handle(std::span<const uint8_t> message) = 0;
};

// A device's answer as a frame on the line: flag, stuffed bytes and checksum, flag. The
// devices send no preamble.
std::vector<uint8_t> FrameAnswer(std::span<const uint8_t> reply);

class FramedLink : public ptyhost::StreamDevice {
 public:
  explicit FramedLink(MessageHandler& device) : device_(device) {}

  void SetMisbehaviour(Misbehaviour misbehaviour);

  std::vector<ptyhost::Transmission> Receive(std::span<const uint8_t> bytes) override;

  // The answer to one request message (checksum removed), framed and misbehaving as set.
  std::vector<ptyhost::Transmission> Answer(std::span<const uint8_t> message,
                                            std::span<const uint8_t> request_bytes);

 private:
  MessageHandler& device_;
  std::mutex mutex_;
  Misbehaviour misbehaviour_;
  wire::frame::Receiver receiver_{wire::frame::kMaxFrameLength};
  std::vector<uint8_t> request_bytes_;  // the raw bytes of the request being collected
};

}  // namespace simlink

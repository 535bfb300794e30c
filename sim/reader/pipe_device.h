// The reader behind its own USB driver, as the device end of the pipe transport: it takes the
// transfer announcements and what the host writes to "PIPE01", and says what it sends on
// "PIPE00". Its driver part holds every transfer to the announcement before it (phase and
// length), as the real driver does; its firmware part reads the tunnel packets, hands each
// frame to the reader through a framed link of its own (so the link's misbehaviours apply),
// keeps the reply until a poll asks for it, and uploads the image of the last capture.
// Anything it cannot place is set aside as a fault, not answered. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/link/framed_link.h"
#include "sim/reader/reader.h"
#include "wire/reader/tunnel.h"

namespace readersim {

using Transfer = std::vector<uint8_t>;

// What the device sends on "PIPE00" in answer to one input, each transfer ended by a short
// packet (an empty one is a zero-length packet). `discard_unsent` drops whatever it queued
// before that the host has not read: a new tunnel packet starts afresh.
struct PipeOutput {
  bool discard_unsent = false;
  std::vector<Transfer> transfers;
};

class PipeDevice {
 public:
  explicit PipeDevice(Reader& reader) : reader_(reader) {}

  simlink::FramedLink& link() { return link_; }

  PipeOutput Announced(std::span<const uint8_t> announcement);
  PipeOutput Written(std::span<const uint8_t> data);

  // Answers this many polls with nothing before it hands over a reply, as a reader still busy.
  void SetPollsBeforeReply(int polls);
  // What the device could not place, in order ("a write of 22 bytes without an announcement").
  std::vector<std::string> faults() const;

 private:
  // What the last tunnel packet said comes next.
  enum class Next { kPacket, kFrame, kPoll, kImage };

  void Fault(std::string what);
  PipeOutput Packet(std::span<const uint8_t> data);
  void Frame(std::span<const uint8_t> data);
  PipeOutput Poll();
  PipeOutput Upload();

  Reader& reader_;
  ReaderInterface interface_{reader_, Interface::kPipe};
  simlink::FramedLink link_{interface_};

  mutable std::mutex mutex_;
  Next next_ = Next::kPacket;
  std::optional<wire::reader::tunnel::Announced> announced_;  // for the next write
  std::optional<Transfer> reply_;                             // waiting for a poll
  int polls_before_reply_ = 0;
  int polls_unanswered_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace readersim

#include "dactyl/transport/serial_transport.h"

#include <algorithm>

#include "dactyl/result.h"
#include "platform/serial/serial.h"
#include "wire/frame/frame.h"

namespace dactyl {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds kWriteTimeout{1500};
// After the write, the transmit buffer must empty within this.
constexpr Milliseconds kTransmitEmptyWait{1500};
// The longest pause inside a reply.
constexpr Milliseconds kChunkGap{100};
constexpr size_t kReceiveArea = 512;
// A reply that overflowed the receive area is drained from the line until it pauses for a
// chunk gap, for at most this long, so its rest cannot pass for the next call's reply.
constexpr Milliseconds kDrainLimit{1500};
constexpr int kFlagsPerFrame = 2;
// From this number on, a port's name needs the device namespace prefix.
constexpr int kFirstPrefixedPort = 10;

Milliseconds Remaining(Clock::time_point deadline) {
  return std::max(Milliseconds(0), std::chrono::ceil<Milliseconds>(deadline - Clock::now()));
}

class SerialTransport : public Transport {
 public:
  SerialTransport(serial::Port port, int number, const HookTable& hooks, Milliseconds reply_floor)
      : port_(std::move(port)), number_(number), hooks_(hooks), reply_floor_(reply_floor) {}

  const TransportRules& rules() const override { return kSerialRules; }

  int32_t Exchange(std::span<const uint8_t> message, Milliseconds serial_timeout,
                   std::vector<uint8_t>& body) override {
    const wire::frame::EncodedFrame frame = wire::frame::Encode(message);
    if (frame.error != wire::frame::FrameError::kNone) return kBadReply;
    if (const int32_t sent = Send(frame.bytes); sent != kOk) return sent;
    if (wire::reader::IsHandshakeRelease(message)) return kOk;

    std::vector<uint8_t> received;
    if (const int32_t got = Receive(std::max(serial_timeout, reply_floor_), received); got != kOk) {
      return got;
    }
    hooks_.Show(number_, kFrameReceived, received);
    wire::frame::DecodedReply reply =
        wire::frame::DecodeReply(received, wire::frame::ClosingRule::kLastByte);
    if (reply.error != wire::frame::FrameError::kNone) return kBadReply;
    body = std::move(reply.body);
    return kOk;
  }

 private:
  int32_t Send(std::span<const uint8_t> frame) {
    if (port_.WriteAll(frame, kWriteTimeout) != serial::Result::kOk) return kLineFailed;
    hooks_.Show(number_, kFrameSent, frame);
    if (port_.WaitDrained(kTransmitEmptyWait) != serial::Result::kOk) return kLineFailed;
    return kOk;
  }

  // Collects the reply from its opening flag to the end of the chunk that brought its closing
  // flag. The timeout counts from now for the first kept bytes; later chunks must follow within
  // a chunk gap. Bytes before the opening flag are dropped.
  int32_t Receive(Milliseconds timeout, std::vector<uint8_t>& received) {
    const Clock::time_point first_deadline = Clock::now() + timeout;
    int flags = 0;
    while (flags < kFlagsPerFrame) {
      const Milliseconds wait = received.empty() ? Remaining(first_deadline) : kChunkGap;
      const serial::Result ready = port_.WaitReadable(wait);
      if (ready == serial::Result::kTimeout) return kNoReply;
      std::vector<uint8_t> chunk;
      if (ready != serial::Result::kOk || !ReadQueued(chunk)) return kLineFailed;
      auto kept = std::span<const uint8_t>(chunk);
      if (received.empty()) {
        kept = kept.subspan(std::ranges::find(chunk, wire::frame::kFlag) - chunk.begin());
      }
      if (received.size() + kept.size() > kReceiveArea) {
        DrainLine();
        return kBadReply;
      }
      flags += static_cast<int>(std::ranges::count(kept, wire::frame::kFlag));
      received.insert(received.end(), kept.begin(), kept.end());
    }
    return kOk;
  }

  // Reads exactly what the line has queued.
  bool ReadQueued(std::vector<uint8_t>& chunk) {
    size_t waiting = 0;
    if (port_.BytesWaiting(&waiting) != serial::Result::kOk) return false;
    chunk.resize(waiting);
    size_t got = 0;
    if (port_.Read(chunk, &got) != serial::Result::kOk) return false;
    chunk.resize(got);
    return true;
  }

  void DrainLine() {
    const Clock::time_point limit = Clock::now() + kDrainLimit;
    std::vector<uint8_t> discarded;
    while (Clock::now() < limit && port_.WaitReadable(kChunkGap) == serial::Result::kOk &&
           ReadQueued(discarded)) {
    }
  }

  serial::Port port_;
  int number_;
  const HookTable& hooks_;
  Milliseconds reply_floor_;
};

}  // namespace

std::string SerialDeviceName(int number) {
  const std::string name = "COM" + std::to_string(number);
  return number < kFirstPrefixedPort ? name : "\\\\.\\" + name;
}

std::unique_ptr<Transport> OpenSerialTransport(int number, const HookTable& hooks,
                                               Milliseconds reply_floor) {
  const auto path = serial::ComPortPathForName(SerialDeviceName(number));
  if (!path) return nullptr;
  serial::Port port;
  if (port.Open(*path, kSerialBaud, serial::FlowControl::kAsFound) != serial::Result::kOk ||
      port.PurgeInput() != serial::Result::kOk) {
    return nullptr;
  }
  return std::make_unique<SerialTransport>(std::move(port), number, hooks, reply_floor);
}

}  // namespace dactyl

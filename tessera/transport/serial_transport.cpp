/*
 * Exchanges frames with the encoder over a COM port. The opener checks the number, resolves the
 * path, opens the device, raises DTR and RTS and moves the port into the transport, which owns it
 * from then on. Each transaction drains and purges the line, writes the frame and lends the port
 * to a byte source for the shared receive. That source polls before the opening flag and blocks on
 * the port inside a frame.
 */
#include "tessera/transport/serial_transport.h"

#include <thread>

#include "platform/serial/serial.h"
#include "tessera/result.h"
#include "tessera/transport/stream_receive.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

class SerialByteSource : public ByteSource {
 public:
  SerialByteSource(serial::Port& port, std::chrono::milliseconds flag_poll_sleep)
      : port_(port), flag_poll_sleep_(flag_poll_sleep) {}

  ByteWait NextByte(uint8_t& byte, Clock::time_point deadline, ReceivePhase phase) override {
    return phase == ReceivePhase::kAwaitingFlag ? PollWithSleeps(byte, deadline)
                                                : WaitInFrame(byte, deadline);
  }

 private:
  // Waiting for the opening flag: ask what is queued, sleep a little when nothing is.
  ByteWait PollWithSleeps(uint8_t& byte, Clock::time_point deadline) {
    for (;;) {
      size_t waiting = 0;
      if (port_.BytesWaiting(&waiting) != serial::Result::kOk) return ByteWait::kFailed;
      if (waiting > 0) return ReadOne(byte);
      const auto now = Clock::now();
      if (now >= deadline) return ByteWait::kTimedOut;
      // Cut to the time left: with 2 ms to go and a 5 ms poll sleep it sleeps 2 ms, then looks at
      // the queue once more before timing out.
      std::this_thread::sleep_for(std::min<Clock::duration>(flag_poll_sleep_, deadline - now));
    }
  }

  // Inside a frame every byte is taken the moment it arrives.
  ByteWait WaitInFrame(uint8_t& byte, Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left becomes a 1 ms wait rather than none. A deadline already passed
    // gives 0, not a negative wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    switch (port_.WaitReadable(std::max(left, std::chrono::milliseconds(0)))) {
      case serial::Result::kOk:
        return ReadOne(byte);
      case serial::Result::kTimeout:
        return ByteWait::kTimedOut;
      default:
        return ByteWait::kFailed;
    }
  }

  ByteWait ReadOne(uint8_t& byte) {
    size_t got = 0;
    // A successful read that delivers no byte counts as a failure too, since the caller would
    // otherwise use a stale value.
    if (port_.Read(std::span(&byte, 1), &got) != serial::Result::kOk || got != 1) {
      return ByteWait::kFailed;
    }
    return ByteWait::kByte;
  }

  // Borrowed from the transport; the source lives only for one Transact call.
  serial::Port& port_;
  std::chrono::milliseconds flag_poll_sleep_;
};

class SerialTransport : public Transport {
 public:
  explicit SerialTransport(serial::Port port, SerialTiming timing = {})
      : port_(std::move(port)), timing_(timing) {}

  ~SerialTransport() override {
    port_.SetDtr(false);
    port_.SetRts(false);
    port_.WaitDrained(timing_.write_timeout);
    port_.Close();
  }

  int32_t Transact(std::span<const uint8_t> frame, ReplyFrame& reply) override {
    port_.WaitDrained(timing_.write_timeout);
    // Must come before the write: a purge after it could discard the start of the reply.
    port_.Purge();
    if (port_.WriteAll(frame, timing_.write_timeout) != serial::Result::kOk) return kPortFailed;
    const bool version = MessageHead(frame)[2] == wire::encoder::kGetVersion;
    const ReceiveTiming receive{version ? timing_.version_reply_timeout : timing_.reply_timeout,
                                timing_.inter_byte_limit};
    SerialByteSource source(port_, timing_.flag_poll_sleep);
    return ReceiveReply(source, receive, frame, reply);
  }

 private:
  serial::Port port_;
  SerialTiming timing_;
};

}  // namespace

std::unique_ptr<Transport> OpenSerialTransport(int32_t port) {
  if (port < kFirstSerialPort || port > kLastSerialPort) return nullptr;
  const auto path = serial::ComPortPath(port);
  if (!path) return nullptr;
  serial::Port device;
  if (device.Open(*path, kSerialBaud) != serial::Result::kOk) return nullptr;
  // A line without modem control (a pseudo-terminal) refuses these; the port still works.
  device.SetDtr(true);
  device.SetRts(true);
  return std::make_unique<SerialTransport>(std::move(device));
}

}  // namespace tessera

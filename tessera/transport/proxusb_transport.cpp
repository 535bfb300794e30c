/*
 * Carries a request and its reply through device 0 of the ProxUsb library. Opening the device also
 * sets the library's read timeout; each transaction then clears the buffer, writes the frame and
 * lets the shared receive pull the reply byte by byte. The transport object stores nothing itself,
 * and destroying it closes the device.
 */
#include "tessera/transport/proxusb_transport.h"

#include <chrono>
#include <thread>

#include "proxusb/ProxUsb.h"
#include "tessera/result.h"
#include "tessera/transport/stream_receive.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

using std::chrono::milliseconds;

constexpr int32_t kDevice = 0;
constexpr int32_t kLibraryReadWaitMs = 3000;
constexpr milliseconds kReplyTimeout{3000};
constexpr milliseconds kVersionReplyTimeout{100};
constexpr milliseconds kInterByteLimit{20};
// The device needs a moment after the buffer is cleared and after a request is written.
constexpr milliseconds kSettleDelay{20};

class ProxUsbByteSource : public ByteSource {
 public:
  ByteWait NextByte(uint8_t& byte, Clock::time_point deadline, ReceivePhase phase) override {
    int32_t count = 0;
    if (phase == ReceivePhase::kInFrame) {
      // The deadline is tested before the read only; once the read has begun, its length is up to
      // the library.
      if (Clock::now() > deadline) return ByteWait::kTimedOut;
      return ReadUSBData(kDevice, &byte, 1, &count) == 0 ? ByteWait::kByte : ByteWait::kFailed;
    }
    // Before the opening flag a call without a byte only means: not yet.
    do {
      // Tried at least once, even when the deadline has already passed.
      if (ReadUSBData(kDevice, &byte, 1, &count) == 0) return ByteWait::kByte;
    } while (Clock::now() < deadline);
    return ByteWait::kTimedOut;
  }
};

class ProxUsbTransport : public Transport {
 public:
  ~ProxUsbTransport() override { CloseRFDevice(kDevice); }

  int32_t Transact(std::span<const uint8_t> frame, ReplyFrame& reply) override {
    ClearUSBBuffer(kDevice);
    std::this_thread::sleep_for(kSettleDelay);
    int32_t count = 0;
    const int32_t written =
        WriteUSBData(kDevice, frame.data(), static_cast<int32_t>(frame.size()), &count);
    if (written != 0) return written;
    // Index 2 of the unescaped head is the command. A version request waits 100 ms for its opening
    // flag, other commands 3000 ms.
    const bool version = MessageHead(frame)[2] == wire::encoder::kGetVersion;
    const ReceiveTiming timing{version ? kVersionReplyTimeout : kReplyTimeout, kInterByteLimit};
    std::this_thread::sleep_for(kSettleDelay);
    ProxUsbByteSource source;
    return ReceiveReply(source, timing, frame, reply);
  }
};

}  // namespace

std::unique_ptr<Transport> OpenProxUsbTransport() {
  if (OpenRFDevice(kDevice) != 0) return nullptr;
  SetUSBTimeout(kDevice, kLibraryReadWaitMs);
  return std::make_unique<ProxUsbTransport>();
}

}  // namespace tessera

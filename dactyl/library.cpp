/*
 * Runs each reader operation by choosing a route, opening a transport for it, doing the exchanges
 * and closing it again. OnDevice is the one place where transports are opened, and it puts a
 * tracing wrapper around them when a trace hook is set. Arguments are checked and copied before
 * the opening, so bad pointers cost no device traffic. The hook table, trace hook and reply floor
 * are shared by all operations of one Library.
 */
#include "dactyl/library.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "dactyl/commands/commands.h"
#include "dactyl/result.h"
#include "dactyl/transport/serial_transport.h"
#include "dactyl/transport/usb_devices.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;

// What Get_Version leaves in `version` on a serial port, where it asks the reader nothing: the
// version request itself.
constexpr uint8_t kSerialVersionReply[] = {fw::kMessageLead0, fw::kMessageLead1,
                                           fw::kGetVersion.code, fw::kNoParameter};

// The card data count: a signed 16-bit number for the copy, its low byte for the reader. A
// negative count moves no data.
size_t CountOf(int32_t count) {
  // 300 gives 300 here, while the reader is sent 300's low byte, 44. 40000 turns into -25536 as a
  // 16-bit number and so gives 0.
  return static_cast<size_t>(std::max<int16_t>(0, static_cast<int16_t>(count)));
}

// key must be non-null and hold a full key; callers check for null first. The bytes are copied, so
// the address does not depend on the caller's buffer.
CardAddress AddressOf(int32_t addr1, int32_t addr2, int32_t option, const uint8_t* key) {
  CardAddress address{LowByte(addr1), LowByte(addr2), LowByte(option), {}};
  std::copy_n(key, address.key.size(), address.key.begin());
  return address;
}

// Reports every exchange of the transport it stands in for; the reader does not answer a
// handshake release, so nothing is reported as its reply.
class TracedTransport : public Transport {
 public:
  // Holds references only, so the inner transport and the hook must outlive it. OnDevice ensures
  // this by keeping it on the stack for one piece of work.
  TracedTransport(Transport& inner, const TraceHook& hook) : inner_(inner), hook_(hook) {}

  // Passing on the inner rules keeps chunk lengths and handshake choices the same with and without
  // tracing.
  const TransportRules& rules() const override { return inner_.rules(); }

  int32_t Exchange(std::span<const uint8_t> message, std::chrono::milliseconds serial_timeout,
                   std::vector<uint8_t>& body) override {
    // Reported before the exchange, so the message is in the trace even when no reply follows.
    hook_({TraceEvent::Kind::kSent, message});
    const int32_t result = inner_.Exchange(message, serial_timeout, body);
    if (result != kOk) {
      // Any failed exchange is reported as kNoReply; the result carried with it tells the cause.
      hook_({TraceEvent::Kind::kNoReply, {}, result});
    } else if (!fw::IsHandshakeRelease(message)) {
      hook_({TraceEvent::Kind::kReceived, body});
    }
    return result;
  }

  int32_t UploadImage(ImageSpan image, int32_t& length) override {
    const int32_t result = inner_.UploadImage(image, length);
    // After a failure the image is reported as empty, because the buffer's contents cannot be
    // relied on.
    hook_({TraceEvent::Kind::kImage,
           result == kOk ? std::span<const uint8_t>(image) : std::span<const uint8_t>(), result});
    return result;
  }

 private:
  Transport& inner_;
  const TraceHook& hook_;
};

// Process tests that run a program on the library against a simulated reader, on a machine
// loaded by other tests, set this variable (milliseconds) so that the simulator's scheduling
// delay does not pass for a reader's silence; the in-process tests hand the same floor to their
// Library. Unset, as everywhere but in such tests, each command keeps its own reply timeout.
constexpr const char* kTestReplyFloorVariable = "DACTYL_TEST_SERIAL_REPLY_FLOOR_MS";
constexpr long kMostReplyFloorMs = 60000;

std::chrono::milliseconds TestReplyFloor() {
  const char* text = std::getenv(kTestReplyFloorVariable);
  if (text == nullptr) return {};
  char* end = nullptr;
  const long milliseconds = std::strtol(text, &end, 10);
  // The whole text must be a number: "250ms" or an empty value counts as unset. After that, "-5"
  // is clamped to 0 and "90000" to 60000.
  if (end == text || *end != '\0') return {};
  return std::chrono::milliseconds(std::clamp(milliseconds, 0L, kMostReplyFloorMs));
}

}  // namespace

uint32_t MillisecondTicks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count wraps about every 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// usb is kept by reference and must outlive the Library.
Library::Library(UsbDevices& usb, TickSource ticks, std::chrono::milliseconds serial_reply_floor)
    : usb_(usb), ticks_(std::move(ticks)), serial_reply_floor_(serial_reply_floor) {}

int32_t Library::OnDevice(PortChoice choice, const Work& work) {
  std::unique_ptr<Transport> transport;
  switch (choice.route) {
    case Route::kSerial:
      transport = OpenSerialTransport(choice.serial_number, hooks_, serial_reply_floor_);
      break;
    case Route::kHid:
      transport = usb_.OpenHid();
      break;
    case Route::kPipe:
      transport = usb_.OpenPipe();
      break;
  }
  // A null transport is how an opening failure shows. It is traced here, since no wrapper exists
  // yet to report it.
  if (!transport) {
    if (trace_) trace_({TraceEvent::Kind::kOpenFailed, {}, kDeviceFailed});
    return kDeviceFailed;
  }
  if (!trace_) return work(*transport);
  // Declared after transport, so it is destroyed before the transport it refers to.
  TracedTransport traced(*transport, trace_);
  return work(traced);
}

int32_t Library::CheckDevice(int32_t port) {
  const PortChoice choice = ChoosePort(port);
  if (choice.route != Route::kSerial) return kOk;
  return OnDevice(choice, [](Transport& transport) { return Check(transport); });
}

int32_t Library::ReaderBeep(int32_t port, int32_t beep) {
  const uint8_t parameter = LowByte(beep);
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    // The span points at a local, which is sound because OnDevice finishes the work before it
    // returns.
    return StatusCommand(transport, fw::kBeep, std::span(&parameter, 1));
  });
}

int32_t Library::DownPassword(int32_t port, const uint8_t* password) {
  if (password == nullptr) return kDeviceFailed;
  fw::Password plain;
  std::copy_n(password, plain.size(), plain.begin());
  // Only the masked form goes into the command; the caller's buffer is left unchanged.
  const fw::Password masked = fw::MaskPassword(plain);
  return OnDevice({Route::kSerial, SerialNumber(port)}, [&](Transport& transport) {
    return StatusCommand(transport, fw::kLoadPassword, masked);
  });
}

int32_t Library::GetVersion(int32_t port, uint8_t* version) {
  if (version == nullptr) return kDeviceFailed;
  const PortChoice choice = ChoosePort(port);
  if (choice.route == Route::kSerial) {
    std::ranges::copy(kSerialVersionReply, version);
    return kOk;
  }
  return OnDevice(choice, [&](Transport& transport) {
    Body reply;
    const int32_t result = dactyl::GetVersion(transport, reply);
    // The reply's own length decides how much is written, and a failed request leaves version
    // untouched.
    if (result == kOk) std::ranges::copy(reply, version);
    return result;
  });
}

int32_t Library::ReadCardType(int32_t port, uint16_t* card_type) {
  if (card_type == nullptr) return kDeviceFailed;
  // Opening the port is the whole test: the work ignores the transport and just stores the
  // constant.
  return OnDevice({Route::kSerial, SerialNumber(port)}, [&](Transport&) {
    *card_type = fw::kCardType;
    return kOk;
  });
}

int32_t Library::ReadCardId(int32_t port, uint8_t* card_id) {
  if (card_id == nullptr) return kDeviceFailed;
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    return dactyl::ReadCardId(transport,
                              std::span<uint8_t, fw::kCardIdLength>(card_id, fw::kCardIdLength));
  });
}

int32_t Library::ReadCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count, int32_t option,
                          const uint8_t* key, uint8_t* data) {
  const size_t length = CountOf(count);
  // length comes first because a null data pointer is acceptable when nothing will be moved.
  if (key == nullptr || (data == nullptr && length > 0)) return kDeviceFailed;
  const CardAddress address = AddressOf(addr1, addr2, option, key);
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    return ReadCardData(transport, address, LowByte(count), std::span(data, length));
  });
}

int32_t Library::WriteCard(int32_t port, int32_t addr1, int32_t addr2, int32_t count,
                           int32_t option, const uint8_t* key, const uint8_t* data) {
  const size_t length = CountOf(count);
  if (key == nullptr || (data == nullptr && length > 0)) return kDeviceFailed;
  const CardAddress address = AddressOf(addr1, addr2, option, key);
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    return WriteCardData(transport, address, LowByte(count), std::span(data, length));
  });
}

int32_t Library::PopCard(int32_t port) {
  // The command is sent with one explicit parameter byte rather than with none.
  const uint8_t parameter = fw::kNoParameter;
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    return StatusCommand(transport, fw::kEjectCard, std::span(&parameter, 1));
  });
}

Library& ProcessLibrary() {
  // Built before library and therefore destroyed after it, as library holds a reference to it.
  // Both are created once, on first use, even if threads race, and the test floor variable is read
  // only then.
  static SystemUsbDevices usb;
  static Library library(usb, MillisecondTicks, TestReplyFloor());
  return library;
}

}  // namespace dactyl

/*
 * Runs each encoder operation as one open, work and close cycle, while the settings calls only
 * touch memory. OnPort owns the transport for the length of a call, wraps it for tracing when a
 * hook is set, checks for a card if asked, and then lends it to the caller's lambda. Block reads
 * and writes take their key header from the front of the caller's own buffer.
 */
#include "tessera/library.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "tessera/commands/commands.h"
#include "tessera/result.h"
#include "tessera/transport/ports.h"

namespace tessera {
namespace {

// The block address is a 16-bit value; callers pass it in a 32-bit argument.
uint16_t BlockAddressOf(int32_t address) { return static_cast<uint16_t>(address & 0xFFFF); }

// Returns a copy, so ReadData can let the card's data overwrite the header in the same buffer. The
// header bytes must be present even when the length is 0.
KeyHeader KeyHeaderAt(const uint8_t* buffer) {
  KeyHeader header;
  header.key_type = buffer[0];
  std::copy_n(buffer + 1, header.key.size(), header.key.begin());
  return header;
}

// Reports every exchange of the transport it stands in for.
class TracedTransport : public Transport {
 public:
  TracedTransport(std::unique_ptr<Transport> inner, const TraceHook& hook, int32_t port)
      : inner_(std::move(inner)), hook_(hook), port_(port) {}

  int32_t Transact(std::span<const uint8_t> frame, ReplyFrame& reply) override {
    hook_({TraceEvent::Kind::kSent, port_, frame});
    const int32_t result = inner_->Transact(frame, reply);
    if (result == kOk) {
      hook_({TraceEvent::Kind::kReceived, port_, reply.bytes});
    } else {
      hook_({TraceEvent::Kind::kNoReply, port_, {}, result});
    }
    return result;
  }

 private:
  std::unique_ptr<Transport> inner_;
  // This is Library's own trace_, not a copy, so the hook must stay set until OnPort drops the
  // wrapper.
  const TraceHook& hook_;
  int32_t port_;
};

// Refusing negatives here keeps the later cast to size_t from producing a huge span. 0 and 48
// pass, 40 does not.
bool IsBlockLength(int32_t length) {
  return length >= 0 && length % static_cast<int32_t>(wire::encoder::kBlockLength) == 0;
}

}  // namespace

Library::Library(PortOpener opener) : opener_(std::move(opener)) {}

int32_t Library::OnPort(int32_t port, PresenceTest presence,
                        const std::function<int32_t(Transport&)>& work) {
  std::unique_ptr<Transport> transport = opener_(port);
  if (!transport) {
    if (trace_) trace_({TraceEvent::Kind::kOpenFailed, port, {}, kPortFailed});
    return kPortFailed;
  }
  // Wrapping before the presence test lets the hook see the serial request too.
  if (trace_) transport = std::make_unique<TracedTransport>(std::move(transport), trace_, port);
  if (presence == PresenceTest::kRun) {
    CardSerial serial;
    if (int32_t result = ReadCardSerial(*transport, NoSerial::kNoCard, serial); result != kOk) {
      return result;
    }
  }
  // The transport is destroyed when OnPort returns, so work must not keep the reference.
  return work(*transport);
}

int32_t Library::Ps(const char* hotel_code) {
  settings_.StoreHotelCode(hotel_code);
  return static_cast<int32_t>(kHotelCodeLength);
}

int32_t Library::GetPs(char* hotel_code_out) {
  if (hotel_code_out != nullptr) settings_.WriteHotelCode(hotel_code_out);
  return kOk;
}

int32_t Library::SetSector(int32_t sector) {
  settings_.set_fixed_sector(sector);
  return sector;
}

int32_t Library::SetKeyMode(int32_t key_mode) {
  settings_.set_key_mode(key_mode);
  return key_mode;
}

int32_t Library::GetVersion(char* version, int32_t port) {
  return OnPort(port, PresenceTest::kSkip, [&](Transport& transport) {
    std::string text;
    const int32_t result = QueryVersion(transport, text);
    if (result == kOk && version != nullptr) std::memcpy(version, text.data(), text.size());
    return result;
  });
}

int32_t Library::ChkCard(int32_t port) {
  return OnPort(port, PresenceTest::kRun, [](Transport&) { return kOk; });
}

int32_t Library::PopCard(int32_t port) {
  return OnPort(port, PresenceTest::kSkip,
                [](Transport& transport) { return EjectCard(transport); });
}

int32_t Library::ReadData(int32_t address, int32_t length, uint8_t* buffer, int32_t port) {
  if (buffer == nullptr) return kBadBlockData;
  return OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    // Checked only after the port and card tests, so a length of 8 on a port that does not open
    // gives kPortFailed, not kBadBlockData.
    if (!IsBlockLength(length)) return kBadBlockData;
    return ReadBlocks(transport, wire::encoder::kCardTypeRecord, BlockAddressOf(address),
                      KeyHeaderAt(buffer), std::span(buffer, static_cast<size_t>(length)));
  });
}

int32_t Library::WriteData(int32_t address, int32_t length, const uint8_t* buffer, int32_t port) {
  if (buffer == nullptr) return kBadBlockData;
  return OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    if (!IsBlockLength(length)) return kBadBlockData;
    // The data starts behind the key header, so writing one block needs a buffer of 7 + 16 = 23
    // bytes.
    return WriteBlocks(
        transport, wire::encoder::kCardTypeRecord, BlockAddressOf(address), KeyHeaderAt(buffer),
        std::span(buffer + wire::encoder::kKeyHeaderLength, static_cast<size_t>(length)));
  });
}

Library& ProcessLibrary() {
  // Built on the first call and kept until the process exits, so a stored hotel code is still
  // there for later calls.
  static Library library(OpenSystemPort);
  return library;
}

}  // namespace tessera

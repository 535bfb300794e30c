/*
 * Answers USB exchanges from the reader model in memory, with no device involved. Opening a device
 * marked present counts an open and gives a new transport, while an absent one gives null. Each
 * exchange checks that the request can be framed, lets the reader act on it, then adds a checksum
 * to the reply and decodes it. A transport counts its close in its destructor through a reference,
 * so the FakeUsbDevices object and the reader must outlive it.
 */
#include "dactyl/tests/fake_usb.h"

#include <algorithm>

#include "dactyl/result.h"
#include "wire/frame/frame.h"

namespace dactyl::testing {
namespace {

class FakeReaderTransport : public Transport {
 public:
  FakeReaderTransport(FakeUsbDevices& devices, readersim::Reader& reader,
                      readersim::Interface interface, const TransportRules& rules)
      : devices_(devices), reader_(reader), interface_(interface), rules_(rules) {}
  ~FakeReaderTransport() override { ++devices_.closes; }

  const TransportRules& rules() const override { return rules_; }

  int32_t Exchange(std::span<const uint8_t> message, std::chrono::milliseconds,
                   std::vector<uint8_t>& body) override {
    // The encoded frame is dropped and just its error is used: a message that cannot be framed
    // never reaches the reader.
    if (wire::frame::Encode(message).error != wire::frame::FrameError::kNone) return kBadReply;
    std::vector<uint8_t> reply = reader_.Handle(message, interface_);
    // A release gets no reply, so body stays as it was. Standing before the failing_command test,
    // this also keeps releases from being made to fail.
    if (wire::reader::IsHandshakeRelease(message)) return kOk;
    if (devices_.failing_command == message[wire::reader::kCodeAt]) return kBadReply;
    reply.push_back(wire::frame::Checksum(reply));
    wire::frame::DecodedReply decoded = wire::frame::ReplyFromUnescaped(reply);
    if (decoded.error != wire::frame::FrameError::kNone) return kBadReply;
    body = std::move(decoded.body);
    return kOk;
  }

  int32_t UploadImage(ImageSpan image, int32_t& length) override {
    if (interface_ != readersim::Interface::kPipe) return Transport::UploadImage(image, length);
    // Set before the capture is looked for, so a failed upload reports the full size too.
    length = static_cast<int32_t>(image.size());
    const auto captured = reader_.CapturedImage();
    if (!captured) return kTunnelFailed;
    std::ranges::copy(*captured, image.begin());
    return kOk;
  }

 private:
  FakeUsbDevices& devices_;
  readersim::Reader& reader_;
  readersim::Interface interface_;
  const TransportRules& rules_;
};

}  // namespace

std::unique_ptr<Transport> FakeUsbDevices::OpenHid() {
  if (!hid_present) return nullptr;
  ++opens;
  return std::make_unique<FakeReaderTransport>(*this, reader_, readersim::Interface::kHid,
                                               kHidRules);
}

std::unique_ptr<Transport> FakeUsbDevices::OpenPipe() {
  if (!pipe_present) return nullptr;
  ++opens;
  return std::make_unique<FakeReaderTransport>(*this, reader_, readersim::Interface::kPipe,
                                               kPipeRules);
}

}  // namespace dactyl::testing

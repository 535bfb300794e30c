// Fingerprint capture, verification and the template buffer.
#include "dactyl/commands/commands.h"
#include "dactyl/library.h"
#include "dactyl/result.h"
#include "dactyl/steps.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;

using TemplateSpan = std::span<uint8_t, fw::kTemplateLength>;
using ConstTemplateSpan = std::span<const uint8_t, fw::kTemplateLength>;

// Reads the reply's status at the command's status place.
std::function<int32_t(const Body&)> StatusOf(const fw::Command& command) {
  // The lambda keeps a reference, so the command must outlive the returned function. The callers
  // here pass the named fw commands, not temporaries.
  return [&command](const Body& body) { return StatusAt(body, command.status_at); };
}

// Moves the buffer chunk by chunk in the transport's chunk length; the first failing chunk
// ends the move.
template <typename Chunk>
int32_t EveryChunk(Transport& transport, const Chunk& chunk) {
  // The chunk length belongs to the transport, so the same template may take a different number of
  // chunks on another route.
  const size_t length = transport.rules().chunk_length;
  for (size_t number = fw::kFirstChunk; number <= fw::ChunkCount(length); ++number) {
    // The loop keeps number between kFirstChunk and ChunkCount, which the dereference of
    // ChunkOffset relies on. Each chunk is handed over at full length, so offset plus length must
    // stay within the template.
    if (const int32_t result = chunk(number, *fw::ChunkOffset(number, length), length);
        result != kOk) {
      return result;
    }
  }
  return kOk;
}

bool IsPipePort(int32_t port) { return PortNumber(port) == kPipePort; }

// The 0 is a filler: OnDevice reads the serial number on the serial route only.
constexpr PortChoice kPipe = {Route::kPipe, 0};

}  // namespace

// Needs a non-null templ with room for kTemplateLength bytes; the callers check for null. All
// chunks go over a single opening of the device.
int32_t Library::ReadBufferStep(PortChoice choice, uint8_t* templ) {
  const TemplateSpan buffer(templ, fw::kTemplateLength);
  return OnDevice(choice, [&](Transport& transport) {
    return EveryChunk(transport, [&](size_t number, size_t offset, size_t length) {
      return ReadChunk(transport, number, buffer.subspan(offset, length));
    });
  });
}

int32_t Library::WriteBufferStep(PortChoice choice, const uint8_t* templ) {
  const ConstTemplateSpan buffer(templ, fw::kTemplateLength);
  return OnDevice(choice, [&](Transport& transport) {
    return EveryChunk(transport, [&](size_t number, size_t offset, size_t length) {
      return WriteChunk(transport, number, buffer.subspan(offset, length));
    });
  });
}

int32_t Library::CaptureCharacterStep(PortChoice choice) {
  return OnDevice(choice, [&](Transport& transport) {
    const TransportRules& rules = transport.rules();
    // The transport's rules decide whether the reader is checked first. A failed check is returned
    // as it is and no capture is sent.
    if (rules.checks_before_capture) {
      if (const int32_t ready = Check(transport); ready != kOk) return ready;
    }
    // Where the rules ask for no handshake, the command goes out as a plain exchange. Both
    // branches return the reader's own status.
    if (!rules.handshakes_character_capture) {
      return StatusCommand(transport, fw::kCaptureCharacter);
    }
    return InHandshake(transport, ticks_(), MessageOf(fw::kCaptureCharacter),
                       StatusOf(fw::kCaptureCharacter));
  });
}

int32_t Library::CaptureTemplateStep(PortChoice choice, int32_t capture_param) {
  return OnDevice(choice, [&](Transport& transport) {
    if (transport.rules().checks_before_capture) {
      if (const int32_t ready = Check(transport); ready != kOk) return ready;
    }
    // Unlike the character capture, this one uses the handshake on every transport.
    return InHandshake(transport, ticks_(),
                       OneByteMessage(fw::kCaptureTemplate, LowByte(capture_param)),
                       StatusOf(fw::kCaptureTemplate));
  });
}

int32_t Library::VerifyStep(PortChoice choice) {
  return OnDevice(choice, [&](Transport& transport) {
    return InHandshake(transport, ticks_(), MessageOf(fw::kVerify), StatusOf(fw::kVerify));
  });
}

int32_t Library::ReadTemplateBuffer(int32_t port, uint8_t* templ) {
  if (templ == nullptr) return kDeviceFailed;
  return ReadBufferStep(ChoosePort(port), templ);
}

int32_t Library::WriteTemplateBuffer(int32_t port, const uint8_t* templ) {
  if (templ == nullptr) return kDeviceFailed;
  return WriteBufferStep(ChoosePort(port), templ);
}

int32_t Library::UploadFPTemplate(int32_t port, uint8_t* templ) {
  // The port is tested first, then kPipe is used directly, so the port number has no further part
  // in the call.
  if (!IsPipePort(port) || templ == nullptr) return kDeviceFailed;
  return ReadBufferStep(kPipe, templ);
}

int32_t Library::GetFPCharacter(int32_t port, uint8_t* templ) {
  const PortChoice choice = ChoosePort(port);
  // The buffer has to be read after the capture, and on the same choice of device, which is why
  // the port is resolved once. With a null templ the second step reports kOk and opens nothing.
  return InOrder([&] { return CaptureCharacterStep(choice); },
                 [&] { return templ == nullptr ? kOk : ReadBufferStep(choice, templ); });
}

int32_t Library::GetFPTemplate(int32_t port, int32_t capture_param, uint8_t* templ) {
  const PortChoice choice = ChoosePort(port);
  return InOrder([&] { return CaptureTemplateStep(choice, capture_param); },
                 [&] { return templ == nullptr ? kOk : ReadBufferStep(choice, templ); });
}

int32_t Library::VerifyFingerprint(int32_t port) { return VerifyStep(ChoosePort(port)); }

int32_t Library::VerifyFingerprintByTemplate(int32_t port, const uint8_t* templ) {
  if (templ == nullptr) return kDeviceFailed;
  const PortChoice choice = ChoosePort(port);
  // The template must be in the reader's buffer before verification starts. Each step opens and
  // closes the device itself, so the reader has to keep the buffer in between.
  return InOrder([&] { return WriteBufferStep(choice, templ); },
                 [&] { return VerifyStep(choice); });
}

// Sends one command without a preceding check or handshake and returns the reader's status.
int32_t Library::GenFPCharacter(int32_t port) {
  if (!IsPipePort(port)) return kDeviceFailed;
  return OnDevice(kPipe,
                  [](Transport& transport) { return StatusCommand(transport, fw::kGenCharacter); });
}

int32_t Library::GenFPTemplate(int32_t port) {
  if (!IsPipePort(port)) return kDeviceFailed;
  return OnDevice(kPipe,
                  [](Transport& transport) { return StatusCommand(transport, fw::kGenTemplate); });
}

int32_t Library::GetFPImage(uint8_t* image, int32_t* image_length) {
  if (image == nullptr || image_length == nullptr) return kDeviceFailed;
  return OnDevice(kPipe, [&](Transport& transport) {
    // The capture's status is not read: the upload tells whether an image came.
    const int32_t captured = InHandshake(transport, ticks_(), MessageOf(fw::kCaptureImage),
                                         [](const Body&) { return kOk; });
    // Although the reader's status is ignored, a handshake that fails still ends the call before
    // any upload.
    if (captured != kOk) return captured;
    // image must hold kImageLength bytes. The transport reports the length through image_length,
    // which this function leaves alone when the capture fails.
    return transport.UploadImage(ImageSpan(image, fw::kImageLength), *image_length);
  });
}

}  // namespace dactyl

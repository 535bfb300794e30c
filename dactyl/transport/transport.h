// A way to the reader, open for the length of one operation step. The command layer sees only
// this interface and the rules a transport states; which transport stands behind it is the port
// number's choice (ports.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "wire/reader/firmware.h"

namespace dactyl {

// How the command layer works a transport: the size of a template chunk and the rules for the
// live-finger commands.
struct TransportRules {
  size_t chunk_length;
  // A capture step starts with CHECK.
  bool checks_before_capture;
  // CAPTURE_CHARACTER runs inside the handshake.
  bool handshakes_character_capture;
  // The release follows a command whose exchange failed, too.
  bool releases_after_failed_command;
};

inline constexpr TransportRules kSerialRules = {wire::reader::kStreamChunkLength, true, false,
                                                true};
inline constexpr TransportRules kHidRules = {wire::reader::kReportChunkLength, false, true, false};
inline constexpr TransportRules kPipeRules = {wire::reader::kStreamChunkLength, false, true, false};

using ImageSpan = std::span<uint8_t, wire::reader::kImageLength>;

class Transport {
 public:
  virtual ~Transport() = default;  // closes the device

  virtual const TransportRules& rules() const = 0;

  // Sends one reader message (lead bytes, command code, parameters; no checksum) and, unless it
  // is a handshake release (wire::reader::IsHandshakeRelease), receives the reply and leaves its
  // body in `body`. `serial_timeout` is the command's reply timeout on a serial line; the USB
  // transports keep their own timing. kOk, or the code the operation returns.
  virtual int32_t Exchange(std::span<const uint8_t> message,
                           std::chrono::milliseconds serial_timeout,
                           std::vector<uint8_t>& body) = 0;

  // The pipe transport's image upload after CAPTURE_IMAGE: sets `length` to the image size as
  // soon as the upload has been asked for, then reads the image. kOk, or the upload's code;
  // transports without one give kDeviceFailed.
  virtual int32_t UploadImage(ImageSpan image, int32_t& length);
};

// The USB devices a port number can name; the serial ports are always the system's.
class UsbDevices {
 public:
  virtual ~UsbDevices() = default;
  // nullptr when the device is not present or does not open.
  virtual std::unique_ptr<Transport> OpenHid() = 0;
  virtual std::unique_ptr<Transport> OpenPipe() = 0;
};

}  // namespace dactyl

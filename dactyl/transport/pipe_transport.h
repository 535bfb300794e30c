// The pipe transport (port 0): the reader behind its own USB driver, reached through the first
// device that carries the reader's vendor-specific interface, with its pipes "PIPE01" (to the
// reader) and "PIPE00" (from it). Every transfer on a pipe follows a transfer announcement;
// every frame and every poll follows a tunnel packet that tells the device what comes
// (wire/reader/tunnel.h).
//
// An exchange sends TUNNEL_WRITE and the whole frame, waits the command's initial wait, then
// polls (TUNNEL_READ and a 512-byte read) every 100 ms within the command's poll window until a
// read begins with a flag. Codes: -1 a tunnel packet not sent, -4 an announcement the device
// did not take, 1 a pipe the interface lacks, 4 a write still failing after 50 ms, 16 a read
// failing 12 times, 83 a malformed reply or none within the window.
#pragma once

#include <memory>

#include "dactyl/transport/pacing.h"
#include "dactyl/transport/transport.h"
#include "platform/usbpipe/usbpipe.h"

namespace dactyl {

// How long the transport waits after sending a message before it polls for the reply, and
// for how long it polls.
struct PipeTiming {
  std::chrono::milliseconds initial_wait;
  std::chrono::milliseconds poll_window;
};
PipeTiming PipeTimingOf(uint8_t command_code);

inline constexpr std::chrono::milliseconds kPollInterval{100};

// nullptr when no reader is present or the first one does not open.
std::unique_ptr<Transport> OpenPipeTransport(usbpipe::Backend& backend,
                                             Pacing& pacing = RealTime());

}  // namespace dactyl

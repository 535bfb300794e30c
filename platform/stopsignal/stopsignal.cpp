/*
 * Turns stop signals into bytes in a pipe that ordinary code can poll and read. The constructor
 * creates the pipe before it installs the handler, so the handler has somewhere to write; the pipe
 * is shared by the whole process.
 */
#include "platform/stopsignal/stopsignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace stopsignal {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// The handler may only write to a pipe; everything else happens where the pipe is read.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signalNumber) {
  // The handler may interrupt code between a failed call and its look at errno, so write must not
  // leave its own value there.
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

}  // namespace

Catcher::Catcher() {
  // Non-blocking mode lets Next return 0 on an empty pipe and keeps the handler from hanging on a
  // full one.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the stop signal pipe");
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &action, nullptr);
}

Catcher::~Catcher() {
  // Default actions come back before the pipe closes, so a later signal does not write to a closed
  // descriptor.
  for (int signalNumber : kStopSignals) signal(signalNumber, SIG_DFL);
  close(signalPipe[0]);
  close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

int Catcher::Descriptor() const { return signalPipe[0]; }

int Catcher::Next() {
  unsigned char number = 0;
  return read(signalPipe[0], &number, 1) == 1 ? number : 0;
}

const char* Catcher::Name(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal";
  }
}

}  // namespace stopsignal

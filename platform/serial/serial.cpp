/*
 * Drives a termios device through one file descriptor, held in fd_, where -1 means closed. Open
 * has to succeed first: it claims the device, sets the line and leaves the descriptor
 * non-blocking, so reads and writes return at once and the waiting is done in poll or, for
 * draining, in a sleep loop. Timed calls turn their timeout into one deadline at the start, so
 * retries do not lengthen it. Failures pass through Fail, which stores the text and hands back the
 * Result.
 */
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// How often WaitDrained looks at the output queue; termios offers no timed drain.
constexpr std::chrono::milliseconds kDrainPollInterval{1};

// termios takes a B constant, not a plain number. A rate missing here, such as 14400, gives no
// value, and Open refuses it before touching the device.
std::optional<speed_t> SpeedConstant(uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return std::nullopt;
  }
}

// EBUSY is what an open gets when another process has marked the terminal exclusive; a lock held
// by another opener shows up later, at flock.
Result ResultOfOpenErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Result::kNotFound;
    case EACCES:
    case EPERM:
      return Result::kAccessDenied;
    case EBUSY:
      return Result::kBusy;
    default:
      return Result::kIoError;
  }
}

// Raw bytes, 8N1, no software flow control, reads that return at once with what is there.
void MakeRaw8N1(termios& tio, speed_t speed, FlowControl flow) {
  // Remembered here because the mask below clears CRTSCTS, whichever flow mode was asked for.
  const tcflag_t hardware_flow = tio.c_cflag & CRTSCTS;
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  if (flow == FlowControl::kAsFound) tio.c_cflag |= hardware_flow;
  // CSIZE had to be cleared first, since CS8 is a value within that field. CLOCAL ignores the
  // carrier line and CREAD turns the receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read of a silent line returns 0 instead of waiting, the case Read has to tell
  // from a hang-up.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

// Rounds up, so 0.3 ms left becomes 1 and poll does not give up early. A passed deadline gives 0,
// never a negative number, which poll would take as no time limit.
int RemainingMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// COM3 becomes /dev/ttyS2, or /tmp/ports/COM3 with COMPORT_DIR set to /tmp/ports. An empty
// variable counts as unset.
std::optional<std::string> ComPortPath(int number) {
  if (number < 1) return std::nullopt;
  const char* dir = std::getenv("COMPORT_DIR");
  if (dir != nullptr && *dir != '\0') return std::string(dir) + "/COM" + std::to_string(number);
  return "/dev/ttyS" + std::to_string(number - 1);
}

Port::~Port() { Close(); }

bool Port::IsOpen() const { return fd_ >= 0; }

// The source is left with -1, so its destructor does not close the descriptor this port now owns.
Port::Port(Port&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      last_error_(std::move(other.last_error_)) {}

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    // Gives up this port's own device first, or its descriptor would leak; the self-check keeps an
    // assignment to itself from closing the port.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    last_error_ = std::move(other.last_error_);
  }
  return *this;
}

// Closes whatever the port held, even if the new open then fails. Claiming the device comes before
// tcsetattr, so a port found busy keeps its line settings.
Result Port::Open(const std::string& path, uint32_t baud, FlowControl flow) {
  Close();
  path_ = path;
  const std::optional<speed_t> speed = SpeedConstant(baud);
  if (!speed) return Fail(Result::kInvalidArgument, "open " + path, EINVAL);

  // Non-blocking, so neither the open nor a read waits for a carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(ResultOfOpenErrno(errno), "open " + path, errno);
  // Stored at once, so that Close can release the descriptor on each failure path below.
  fd_ = fd;

  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    // Saved before Close, whose own system calls may overwrite errno. ENOTTY means the path opened
    // but is no terminal, which makes it a wrong argument, not an I/O error.
    const int error_number = errno;
    Close();
    return Fail(error_number == ENOTTY ? Result::kInvalidArgument : Result::kIoError,
                "open " + path, error_number);
  }
  // The lock keeps out every other opener, root included (which TIOCEXCL alone does not).
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    Close();
    return Fail(error_number == EWOULDBLOCK ? Result::kBusy : Result::kIoError, "lock " + path,
                error_number);
  }
  if (ioctl(fd_, TIOCEXCL) != 0) {
    const int error_number = errno;
    Close();
    return Fail(Result::kIoError, "make exclusive " + path, error_number);
  }
  MakeRaw8N1(tio, *speed, flow);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int error_number = errno;
    Close();
    return Fail(Result::kIoError, "set line of " + path, error_number);
  }
  return Result::kOk;
}

void Port::Close() {
  if (fd_ < 0) return;
  // The exclusive mark outlives this descriptor on a pseudo-terminal whose other end stays
  // open; clear it so the next open of the port succeeds.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  // Makes a second Close, or the destructor after it, return at the top instead of closing a
  // number that may by then belong to another file.
  fd_ = -1;
}

Result Port::SetDtr(bool up) { return SetModemLine(TIOCM_DTR, up, "DTR"); }

Result Port::SetRts(bool up) { return SetModemLine(TIOCM_RTS, up, "RTS"); }

Result Port::SetModemLine(int line, bool up, const char* name) {
  if (fd_ < 0) return Fail(Result::kNotOpen, name, EBADF);
  // TIOCMBIS and TIOCMBIC raise or drop just the bits given in line, so changing DTR leaves RTS
  // alone.
  if (ioctl(fd_, up ? TIOCMBIS : TIOCMBIC, &line) == 0) return Result::kOk;
  const int error_number = errno;
  const bool no_modem_lines = error_number == ENOTTY || error_number == EINVAL;
  return Fail(no_modem_lines ? Result::kUnsupported : Result::kIoError,
              std::string(up ? "raise " : "drop ") + name + " on " + path_, error_number);
}

Result Port::BytesWaiting(size_t* count) {
  *count = 0;
  if (fd_ < 0) return Fail(Result::kNotOpen, "bytes waiting", EBADF);
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0) return FailFromErrno("bytes waiting on " + path_);
  *count = static_cast<size_t>(waiting);
  return Result::kOk;
}

Result Port::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = 0;
  if (fd_ < 0) return Fail(Result::kNotOpen, "read", EBADF);
  if (buffer.empty()) return Result::kOk;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return Result::kOk;
    }
    // A raw line answers an empty read with 0 both when it is silent and when its other end
    // has gone; only the latter leaves a hang-up to poll.
    if (n == 0) return HungUp() ? Fail(Result::kHangUp, "read " + path_, EIO) : Result::kOk;
    if (errno == EINTR) continue;
    // Nothing waiting is a success with *got at 0, not an error.
    if (errno == EAGAIN) return Result::kOk;
    return FailFromErrno("read " + path_);
  }
}

// Writes first and polls only when the driver takes no more, so even a zero timeout sends what
// fits. If 6 of 10 bytes are taken, data shrinks to the last 4. After a failure some bytes may
// already have gone out.
Result Port::WriteAll(std::span<const uint8_t> data, Milliseconds timeout) {
  if (fd_ < 0) return Fail(Result::kNotOpen, "write", EBADF);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return FailFromErrno("write " + path_);

    pollfd pfd{fd_, POLLOUT, 0};
    const int ready = poll(&pfd, 1, RemainingMilliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FailFromErrno("wait to write " + path_);
    if (ready == 0) return Fail(Result::kTimeout, "write " + path_, ETIMEDOUT);
    // poll woke for an error or hang-up alone, so another write attempt would not help.
    if ((pfd.revents & POLLOUT) == 0) return Fail(Result::kHangUp, "write " + path_, EIO);
  }
  return Result::kOk;
}

Result Port::WaitReadable(Milliseconds timeout) {
  if (fd_ < 0) return Fail(Result::kNotOpen, "wait", EBADF);
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, RemainingMilliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return FailFromErrno("wait for input on " + path_);
    // Returned without Fail: a quiet line is an ordinary outcome, and LastError keeps its earlier
    // text.
    if (ready == 0) return Result::kTimeout;
    // A hung-up line polls readable for ever; it is readable only while bytes are left.
    size_t waiting = 0;
    const bool hung_up = (pfd.revents & (POLLHUP | POLLERR)) != 0;
    // A failed count is taken as a hang-up too; the Fail below then replaces the text BytesWaiting
    // stored.
    if (hung_up && (BytesWaiting(&waiting) != Result::kOk || waiting == 0)) {
      return Fail(Result::kHangUp, "wait for input on " + path_, EIO);
    }
    return Result::kOk;
  }
}

// Looks without waiting. poll reports POLLHUP and POLLERR whether requested or not, and a poll
// that fails counts as not hung up.
bool Port::HungUp() const {
  pollfd pfd{fd_, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

Result Port::WaitDrained(Milliseconds timeout) {
  if (fd_ < 0) return Fail(Result::kNotOpen, "drain", EBADF);
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return FailFromErrno("drain " + path_);
    // Tested before the deadline, so an empty queue succeeds even with a zero timeout.
    if (queued == 0) return Result::kOk;
    if (Clock::now() >= deadline) return Fail(Result::kTimeout, "drain " + path_, ETIMEDOUT);
    std::this_thread::sleep_for(kDrainPollInterval);
  }
}

Result Port::Purge() {
  if (fd_ < 0) return Fail(Result::kNotOpen, "purge", EBADF);
  if (tcflush(fd_, TCIOFLUSH) != 0) return FailFromErrno("purge " + path_);
  return Result::kOk;
}

Result Port::PurgeInput() {
  if (fd_ < 0) return Fail(Result::kNotOpen, "purge input", EBADF);
  if (tcflush(fd_, TCIFLUSH) != 0) return FailFromErrno("purge input of " + path_);
  return Result::kOk;
}

// A later success does not clear the text, so LastError means something only after a failed call.
Result Port::Fail(Result result, const std::string& what, int error_number) {
  last_error_ = what + ": " + std::strerror(error_number);
  return result;
}

// A pseudo-terminal whose other end closed answers EIO; a serial device that vanished, ENXIO.
Result Port::FailFromErrno(const std::string& what) {
  const int error_number = errno;
  const bool hung_up = error_number == EIO || error_number == ENXIO;
  return Fail(hung_up ? Result::kHangUp : Result::kIoError, what, error_number);
}

}  // namespace serial

#include "sim/pty/pty_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ptyhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBitsPerByte = 10;  // start bit, eight data bits, stop bit
constexpr size_t kReadChunk = 4096;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<PtyHost> PtyHost::Start(StreamDevice& device, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    *error = ErrnoText("posix_openpt");
    return nullptr;
  }
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    *error = ErrnoText("pseudo-terminal set-up");
    close(master);
    return nullptr;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    *error = ErrnoText(name);
    if (slave >= 0) close(slave);
    close(master);
    return nullptr;
  }
  // Until a client sets its own line, nothing may be echoed or translated.
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    *error = ErrnoText("pipe");
    close(slave);
    close(master);
    return nullptr;
  }
  return std::unique_ptr<PtyHost>(new PtyHost(device, master, slave, stop[0], stop[1], name));
}

PtyHost::PtyHost(StreamDevice& device, int master, int slave, int stop_read, int stop_write,
                 std::string path)
    : device_(device),
      master_(master),
      slave_(slave),
      stop_read_(stop_read),
      stop_write_(stop_write),
      path_(std::move(path)) {
  thread_ = std::thread([this] { Serve(); });
  // A device keeps its own time however busy the host is, while a thread that sleeps through a
  // pause waits for a CPU when it wakes, on a loaded machine long enough to stretch a 30 ms pause
  // past a client's gap between two pieces of an answer. The lowest real-time priority puts the
  // line ahead of all ordinary work; the thread mostly sleeps, a device's work on a request is
  // short, and the kernel's real-time throttling bounds it all the same. Without the privilege
  // (neither root nor CAP_SYS_NICE) the line runs as before.
  const sched_param lowest_realtime{sched_get_priority_min(SCHED_FIFO)};
  realtime_ = pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &lowest_realtime) == 0;
}

bool PtyHost::ShareCallersCpus() {
  cpu_set_t cpus;
  return pthread_getaffinity_np(pthread_self(), sizeof cpus, &cpus) == 0 &&
         pthread_setaffinity_np(thread_.native_handle(), sizeof cpus, &cpus) == 0;
}

PtyHost::~PtyHost() {
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] ssize_t ignored = write(stop_write_, &wake, 1);
  thread_.join();
  links_.clear();
  close(stop_read_);
  close(stop_write_);
  close(slave_);
  close(master_);
}

bool PtyHost::Link(const std::filesystem::path& link, std::string* error) {
  std::unique_ptr<LinkClaim> claim = LinkClaim::Make(link, path_, error);
  if (!claim) return false;
  links_.push_back(std::move(claim));
  return true;
}

std::chrono::nanoseconds PtyHost::ByteTime() const {
  const uint32_t baud = baud_;
  if (baud == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud);
}

void PtyHost::Serve() {
  std::vector<uint8_t> buffer(kReadChunk);
  while (!stopping_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t got = read(master_, buffer.data(), buffer.size());
    if (got <= 0) continue;
    // The request's bytes took their time on the line; the answer cannot start before.
    const Clock::time_point now = Clock::now();
    request_arrived_ = std::max(request_arrived_, now) + ByteTime() * got;
    for (const Transmission& transmission :
         device_.Receive(std::span(buffer.data(), static_cast<size_t>(got)))) {
      Send(transmission);
      if (stopping_) return;
    }
  }
}

void PtyHost::Send(const Transmission& transmission) {
  Clock::time_point next = std::max(Clock::now(), request_arrived_) + transmission.pause_before;
  const auto byte_time = ByteTime();
  if (byte_time.count() == 0) {
    if (PauseUntil(next)) WriteAll(transmission.bytes);
    return;
  }
  // A byte reaches the other end once its last bit is on the line.
  for (uint8_t byte : transmission.bytes) {
    next += byte_time;
    if (!PauseUntil(next) || !WriteAll(std::span(&byte, 1))) return;
  }
  request_arrived_ = next;
}

bool PtyHost::PauseUntil(Clock::time_point until) {
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return !stopping_;
    // Short waits sleep exactly; only longer ones can be cut short by a stop.
    if (left < std::chrono::milliseconds(2)) {
      std::this_thread::sleep_until(until);
      return !stopping_;
    }
    pollfd stop = {stop_read_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    if (poll(&stop, 1, ms - 1) > 0) return false;
  }
}

bool PtyHost::WriteAll(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(master_, bytes.data(), bytes.size());
    if (put > 0) {
      bytes = bytes.subspan(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The client is not reading; wait for room or for a stop.
    pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
  return true;
}

}  // namespace ptyhost

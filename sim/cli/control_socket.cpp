/*
 * Carries one-line text commands between processes over a Unix domain stream socket. Listen claims
 * a path and returns the serving end: Descriptors lists what to wait on, Take reads a ready
 * descriptor and returns the complete lines, and Answer replies on the same connection. Unfinished
 * lines stay buffered per connection until their newline arrives. SendCommand is the asking end,
 * which connects, sends one line and waits for one line back.
 */
#include "sim/cli/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace simcli {
namespace {

namespace fs = std::filesystem;

constexpr int kBacklog = 4;
// A line longer than this is no command; the connection is dropped.
constexpr size_t kLongestLine = 4096;
constexpr auto kAnswerPatience = std::chrono::seconds(30);

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<sockaddr_un> AddressOf(const fs::path& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison is >= because the terminating null needs a byte too: where sun_path has 108
  // bytes, a path of 107 fits and one of 108 is refused.
  if (text.size() >= sizeof address.sun_path) {
    *error = text + ": a control socket path takes at most " +
             std::to_string(sizeof address.sun_path - 1) + " bytes";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A connected stream socket to path; -1 with errno set when nobody listens there.
int ConnectTo(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and SendCommand builds its message from the value connect left.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by default
    // end the process. send may take only part of the text, so each round continues from done.
    const ssize_t wrote = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

std::unique_ptr<ControlSocket> ControlSocket::Listen(const fs::path& path, std::string* error) {
  const std::optional<sockaddr_un> address = AddressOf(path, error);
  if (!address) return nullptr;
  struct stat existing {};
  // lstat does not follow a symbolic link, so a link at this path counts as something other than a
  // socket and is left alone.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      *error = path.string() + " exists and is not a socket";
      return nullptr;
    }
    // A socket file outlives the process that bound it, and bind fails while the file exists.
    // Connecting tells a live listener from a leftover that may be removed.
    if (const int live = ConnectTo(*address); live >= 0) {
      close(live);
      *error = "another simulator answers on " + path.string();
      return nullptr;
    }
    unlink(path.c_str());  // its simulator is gone
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    *error = ErrnoText("socket");
    return nullptr;
  }
  // The new file's device and inode numbers are kept so that the destructor can recognise it
  // later.
  struct stat made {};
  if (bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(listener, kBacklog) != 0 || lstat(path.c_str(), &made) != 0) {
    *error = ErrnoText(path.string());
    close(listener);
    return nullptr;
  }
  return std::unique_ptr<ControlSocket>(
      new ControlSocket(path, listener, made.st_dev, made.st_ino));
}

ControlSocket::ControlSocket(fs::path path, int listener, dev_t device, ino_t inode)
    : path_(std::move(path)), listener_(listener), device_(device), inode_(inode) {}

ControlSocket::~ControlSocket() {
  for (const Connection& connection : connections_) close(connection.fd);
  close(listener_);
  // Another process may have replaced the file at this path since Listen. It is removed only if it
  // is still the one this object made, or a newer simulator would lose its socket.
  struct stat now {};
  if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

std::vector<int> ControlSocket::Descriptors() const {
  std::vector<int> fds = {listener_};
  for (const Connection& connection : connections_) fds.push_back(connection.fd);
  return fds;
}

// Does one accept or one recv per call, so a descriptor reported as ready is served without
// waiting for more. One read can yield several lines or none: receiving "a", a newline and "b"
// returns "a" and keeps "b" for the next call.
std::vector<std::string> ControlSocket::Take(int fd) {
  if (fd == listener_) {
    const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) connections_.push_back({accepted, {}});
    return {};
  }
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [fd](const Connection& c) { return c.fd == fd; });
  if (found == connections_.end()) return {};
  char chunk[512];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  // Zero means the peer closed and a negative value means an error; either way an unfinished line
  // goes with the connection.
  if (got <= 0) {
    Drop(fd);
    return {};
  }
  found->pending.append(chunk, static_cast<size_t>(got));
  std::vector<std::string> lines;
  for (size_t end; (end = found->pending.find('\n')) != std::string::npos;) {
    lines.push_back(found->pending.substr(0, end));
    found->pending.erase(0, end + 1);
  }
  // Complete lines are already taken out, so only the unfinished tail counts towards the limit.
  // Drop erases the entry, so found must not be used after this; the returned lines are copies.
  if (found->pending.size() > kLongestLine) Drop(fd);
  return lines;
}

// The added newline is what SendCommand waits for. A newline inside line would cut the answer
// short there.
void ControlSocket::Answer(int fd, const std::string& line) {
  if (!WriteAll(fd, line + "\n")) Drop(fd);
}

void ControlSocket::Drop(int fd) {
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [fd](const Connection& c) { return c.fd == fd; });
  if (found == connections_.end()) return;
  close(fd);
  connections_.erase(found);
}

std::optional<std::string> SendCommand(const fs::path& path, const std::string& line,
                                       std::string* error) {
  const std::optional<sockaddr_un> address = AddressOf(path, error);
  if (!address) return std::nullopt;
  const int fd = ConnectTo(*address);
  if (fd < 0) {
    *error = ErrnoText("no simulator answers on " + path.string());
    return std::nullopt;
  }
  std::string answer;
  if (!WriteAll(fd, line + "\n")) {
    *error = ErrnoText(path.string());
    close(fd);
    return std::nullopt;
  }
  // One deadline covers the whole answer. The time left is worked out again each round, so an
  // answer that trickles in cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerPatience;
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready = {fd, POLLIN, 0};
    // The time left is tested first because a negative timeout would make poll wait for ever.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    answer.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  // The loop also ends on a timeout, a closed connection or an error. Only the newline proves that
  // the answer is complete, so a partial one is reported as none.
  const size_t end = answer.find('\n');
  if (end == std::string::npos) {
    *error = "the simulator on " + path.string() + " gave no answer";
    return std::nullopt;
  }
  return answer.substr(0, end);
}

}  // namespace simcli

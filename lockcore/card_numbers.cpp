#include "lockcore/card_numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace lockcore {
namespace {

constexpr size_t kRecordSize = 11;  // ten digits and '\n'

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool LockExclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The last number handed out; 0 for an empty (new) file.
std::optional<uint32_t> ReadLast(int fd) {
  char text[kRecordSize + 1];
  const ssize_t got = pread(fd, text, sizeof text, 0);
  if (got < 0) return std::nullopt;
  std::string_view content(text, static_cast<size_t>(got));
  if (content.empty()) return 0;
  if (content.size() != kRecordSize || content.back() != '\n') return std::nullopt;
  content.remove_suffix(1);
  uint32_t last = 0;
  const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), last);
  if (error != std::errc() || end != content.data() + content.size()) return std::nullopt;
  return last;
}

// One write of the whole record over the old one, which has the same size, then to the disk
// before the number is used: a crash can lose a number but never hand one out twice.
bool WriteLast(int fd, uint32_t last) {
  char text[kRecordSize + 1];
  std::snprintf(text, sizeof text, "%010u\n", last);
  return pwrite(fd, text, kRecordSize, 0) == static_cast<ssize_t>(kRecordSize) &&
         ftruncate(fd, kRecordSize) == 0 && fsync(fd) == 0;
}

}  // namespace

std::optional<uint32_t> TakeCardNumber(const std::filesystem::path& file) {
  const Descriptor fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0 || !LockExclusive(fd.get())) return std::nullopt;
  const std::optional<uint32_t> last = ReadLast(fd.get());
  if (!last || *last >= kLastCardNumber) return std::nullopt;
  const uint32_t next = *last + 1;
  if (!WriteLast(fd.get(), next)) return std::nullopt;
  return next;
}

}  // namespace lockcore

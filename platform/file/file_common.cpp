// The part of the file layer that is the same on every system: the descriptor, the fault switch,
// the counter and its record, temporary names, and writing all of a buffer.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/file/file_internal.h"

namespace platform::file {
namespace {

// Pending uses a Fault's value as an index without a bounds check, so this must stay above the
// largest value in the enum.
constexpr std::size_t kFaultKinds = 3;
std::array<std::atomic<int>, kFaultKinds> pendingFaults{};

std::atomic<int>& Pending(testing::Fault fault) {
  return pendingFaults[static_cast<std::size_t>(fault)];
}

std::string UnpredictableSuffix() {
  static thread_local std::random_device source;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", source(), source());
  return text;
}

}  // namespace

namespace internal {

// Uses up one pending fault if there is one. A failed exchange reloads left, so the loop tests it
// afresh: two threads cannot both use up the last fault, and the count does not drop below zero.
bool MeetFault(testing::Fault fault) {
  std::atomic<int>& pending = Pending(fault);
  int left = pending.load(std::memory_order_relaxed);
  while (left > 0) {
    if (pending.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

std::filesystem::path FollowLink(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

// Staying in target's folder keeps the later rename within one file system. For "dir/f" the result
// is "dir/.f." followed by 16 hex digits and ".tmp".
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(UnpredictableSuffix());
  std::filesystem::path temporary = target;
  temporary.replace_filename(name.append(".tmp"));
  return temporary;
}

CounterRead ParseCounter(std::string_view content) {
  using Held = CounterRead::Held;
  if (content.empty()) return {};
  if (content.size() != kCounterRecordSize || content.back() != '\n') return {Held::kDamaged};
  content.remove_suffix(1);
  uint32_t last = 0;
  const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), last);
  // from_chars stops without an error at the first character that is no digit, as after nine
  // digits of "000000000x", so end is checked too. A value above 4294967295 comes back as an
  // error.
  if (error != std::errc() || end != content.data() + content.size()) return {Held::kDamaged};
  return {Held::kNumber, last};
}

std::string CounterRecord(uint32_t last) {
  char text[kCounterRecordSize + 1];
  // The largest uint32_t, 4294967295, has ten digits, so every record has the same size and a new
  // one covers the old one.
  std::snprintf(text, sizeof text, "%010u\n", last);
  return std::string(text, kCounterRecordSize);
}

}  // namespace internal

namespace {

// A counter file opened, locked and read.
struct CounterFile {
  Descriptor fd;
  internal::CounterRead read;
};

// The lock comes before the read, or two processes could read the same number and both hand out
// the next one.
std::error_code OpenLockedCounter(const std::filesystem::path& path, Permissions permissions,
                                  CounterFile& file) {
  if (std::error_code error = internal::OpenCounter(path, permissions, file.fd)) return error;
  if (std::error_code error = internal::LockExclusive(file.fd)) return error;
  return internal::ReadCounter(file.fd, file.read);
}

}  // namespace

std::error_code TakeNextNumber(const std::filesystem::path& path, const std::filesystem::path& copy,
                               uint32_t last_allowed, Permissions permissions, uint32_t& taken,
                               CounterRepair& repair) {
  using Held = internal::CounterRead::Held;
  // Always in this order, so that two processes never wait for each other's second lock.
  CounterFile files[2];
  if (std::error_code error = OpenLockedCounter(path, permissions, files[0])) return error;
  if (std::error_code error = OpenLockedCounter(copy, permissions, files[1])) return error;
  const internal::CounterRead& first = files[0].read;
  const internal::CounterRead& second = files[1].read;
  const bool damaged = first.held == Held::kDamaged || second.held == Held::kDamaged;
  const bool numbered = first.held == Held::kNumber || second.held == Held::kNumber;
  // Starting again at 1 could repeat numbers already handed out, so damage is refused unless the
  // other file still has a number. Two empty files are no damage and start at 1.
  if (damaged && !numbered) return internal::Error(std::errc::bad_message);
  const uint32_t last = std::max(first.last, second.last);
  // This also keeps last + 1 from wrapping, since 4294967295 is never below last_allowed.
  if (last >= last_allowed) return internal::Error(std::errc::value_too_large);
  for (const CounterFile& file : files) {
    // A failure returns with taken and repair untouched, though the first file may already hold
    // the new number; the next call then goes on from it and leaves a gap.
    if (std::error_code error = internal::WriteCounter(file.fd, last + 1)) return error;
  }
  repair = {.started = !numbered,
            .restored = numbered && (first.held != Held::kNumber || second.held != Held::kNumber)};
  taken = last + 1;
  return {};
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) internal::CloseDescriptor(fd_);
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // A self-move would otherwise close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) internal::CloseDescriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// fd_ is emptied before the close, so the destructor does not close it again even when this close
// fails.
std::error_code Descriptor::Close() { return internal::CloseDescriptor(std::exchange(fd_, -1)); }

std::error_code WriteAll(const Descriptor& fd, std::string_view bytes) {
  bool diskFilled = false;
  while (!bytes.empty()) {
    if (diskFilled || internal::MeetFault(testing::Fault::kDiskFull)) {
      return internal::Error(std::errc::no_space_on_device);
    }
    std::size_t size = bytes.size();
    // Half the bytes go out, then the next pass reports a full disk: "defg" leaves "de" behind. A
    // single byte halves to nothing, so WriteSome is skipped.
    if (internal::MeetFault(testing::Fault::kShortWrite)) {
      size /= 2;
      diskFilled = true;
      if (size == 0) continue;
    }
    std::size_t written = 0;
    if (std::error_code error = internal::WriteSome(fd, bytes.data(), size, written)) {
      return error;
    }
    bytes.remove_prefix(written);
  }
  return {};
}

namespace testing {

void FailNext(Fault fault, int count) { Pending(fault).store(count); }

void ClearFaults() {
  for (std::atomic<int>& pending : pendingFaults) pending.store(0);
}

}  // namespace testing
}  // namespace platform::file

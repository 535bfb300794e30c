// What the device benchmarks share: a line that counts the bytes of every request and answer
// on their way between a library and a simulated device, a directory for COM links, and the
// calling thread's CPU time.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/pty/pty_host.h"

namespace benchline {

// Bits a byte takes on the line: start bit, eight data bits, stop bit.
inline constexpr double kBitsPerByte = 10.0;

class CountingLine : public ptyhost::StreamDevice {
 public:
  explicit CountingLine(ptyhost::StreamDevice& device) : device_(device) {}

  std::vector<ptyhost::Transmission> Receive(std::span<const uint8_t> bytes) override {
    auto out = device_.Receive(bytes);
    std::lock_guard lock(mutex_);
    request_bytes_ += bytes.size();
    if (!out.empty()) {
      size_t answer = 0;
      for (const auto& transmission : out) answer += transmission.bytes.size();
      exchanges_.push_back({request_bytes_, answer});
      request_bytes_ = 0;
    }
    return out;
  }

  // The bytes of one request (with any unanswered request before it) and of its answer.
  struct Exchange {
    size_t request;
    size_t answer;
  };

  std::vector<Exchange> TakeExchanges() {
    std::lock_guard lock(mutex_);
    return std::exchange(exchanges_, {});
  }

 private:
  ptyhost::StreamDevice& device_;
  std::mutex mutex_;
  size_t request_bytes_ = 0;
  std::vector<Exchange> exchanges_;
};

// A fresh directory for COM port links, made COMPORT_DIR; nullopt when none can be made.
inline std::optional<std::filesystem::path> MakeComPortDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  setenv("COMPORT_DIR", pattern.c_str(), 1);
  return pattern;
}

inline double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace benchline

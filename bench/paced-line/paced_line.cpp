/*
 * Serves a simulated device on a paced pseudo-terminal and gathers the figures of the calls made
 * to it. PacedDevice hands its host the CountingLine rather than the device, so requests and
 * answers are counted as they pass. After a call the caller drains the recorded exchanges, works
 * out a model time from them and adds it to a Tally beside the CallTimer readings. A mutex guards
 * the counts, because requests can arrive on another thread than the draining one.
 */
#include "bench/paced-line/paced_line.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <utility>

namespace benchline {
namespace {

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

std::vector<ptyhost::Transmission> CountingLine::Receive(std::span<const uint8_t> bytes) {
  auto out = device_.Receive(bytes);
  std::lock_guard lock(mutex_);
  // Bytes of an unanswered request stay in the count: 10 bytes without an answer, then 12 answered
  // with 20, give one exchange of 22 and 20.
  request_bytes_ += bytes.size();
  if (!out.empty()) {
    size_t answer = 0;
    for (const auto& transmission : out) answer += transmission.bytes.size();
    exchanges_.push_back({request_bytes_, answer});
    request_bytes_ = 0;
  }
  return out;
}

std::vector<CountingLine::Exchange> CountingLine::TakeExchanges() {
  std::lock_guard lock(mutex_);
  return std::exchange(exchanges_, {});
}

std::unique_ptr<PacedDevice> PacedDevice::Start(ptyhost::StreamDevice& device, uint32_t baud,
                                                std::string* error) {
  std::string pattern = (std::filesystem::temp_directory_path() / "paced-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "no temporary directory";
    return nullptr;
  }
  // From here on an early return destroys the object, and its destructor removes the directory.
  std::unique_ptr<PacedDevice> paced(new PacedDevice(device, baud));
  paced->dir_ = pattern;
  setenv("COMPORT_DIR", pattern.c_str(), 1);
  paced->host_ = ptyhost::PtyHost::Start(paced->line_, error);
  if (!paced->host_ ||
      !paced->host_->Link(paced->dir_ / ("COM" + std::to_string(kComPort)), error)) {
    return nullptr;
  }
  paced->host_->SetBaud(baud);
  return paced;
}

PacedDevice::~PacedDevice() {
  // The host goes first, since its link lies in the directory removed next.
  host_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

CallTimer::CallTimer() : start_(std::chrono::steady_clock::now()), cpu_start_(ThreadCpuMs()) {}

double CallTimer::ElapsedMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
      .count();
}

double CallTimer::CpuMs() const { return ThreadCpuMs() - cpu_start_; }

void Tally::Add(double measured_ms, double model_ms, double wire_ms, double cpu_ms) {
  measured_ms_ += measured_ms;
  model_ms_ += model_ms;
  wire_ms_ += wire_ms;
  cpu_ms_ += cpu_ms;
  overheads_.push_back(100.0 * (measured_ms - model_ms) / model_ms);
}

void Tally::Report(benchmark::State& state) {
  if (overheads_.empty()) return;
  const double n = static_cast<double>(overheads_.size());
  state.counters["wire_ms"] = wire_ms_ / n;
  state.counters["model_ms"] = model_ms_ / n;
  state.counters["measured_ms"] = measured_ms_ / n;
  // Taken from the sums, so long calls weigh more: 11 ms against 10 and 30 against 20 give 36.7,
  // not the mean of 10 and 50.
  state.counters["host_overhead_pct"] = 100.0 * (measured_ms_ - model_ms_) / model_ms_;
  state.counters["library_cpu_ms"] = cpu_ms_ / n;
  const auto middle = overheads_.begin() + static_cast<std::ptrdiff_t>(overheads_.size() / 2);
  // A partial sort is enough; with 30 calls this picks index 15, the upper of the two middle
  // values.
  std::ranges::nth_element(overheads_, middle);
  state.counters["median_overhead_pct"] = *middle;
}

}  // namespace benchline

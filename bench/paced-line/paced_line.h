// What the device benchmarks share: a simulated device served on a pseudo-terminal paced at a
// real line speed and linked as COM1 in a private COMPORT_DIR, every request's and answer's
// bytes counted on the way, and the tally of the figures each benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/pty/pty_host.h"

namespace benchline {

// Bits a byte takes on the line: start bit, eight data bits, stop bit.
inline constexpr double kBitsPerByte = 10.0;
// The name the device's line has in COMPORT_DIR.
inline constexpr int kComPort = 1;

class CountingLine : public ptyhost::StreamDevice {
 public:
  explicit CountingLine(ptyhost::StreamDevice& device) : device_(device) {}

  std::vector<ptyhost::Transmission> Receive(std::span<const uint8_t> bytes) override;

  // The bytes of one request (with any unanswered request before it) and of its answer.
  struct Exchange {
    size_t request;
    size_t answer;
  };

  std::vector<Exchange> TakeExchanges();

 private:
  ptyhost::StreamDevice& device_;
  std::mutex mutex_;
  size_t request_bytes_ = 0;
  std::vector<Exchange> exchanges_;
};

class PacedDevice {
 public:
  // nullptr with *error set when the directory, the pseudo-terminal or the link cannot be had.
  static std::unique_ptr<PacedDevice> Start(ptyhost::StreamDevice& device, uint32_t baud,
                                            std::string* error);
  ~PacedDevice();

  CountingLine& line() { return line_; }
  ptyhost::PtyHost& host() { return *host_; }
  // How long `bytes` take on the line.
  double WireMs(size_t bytes) const { return bytes * kBitsPerByte * 1000.0 / baud_; }

 private:
  PacedDevice(ptyhost::StreamDevice& device, uint32_t baud) : line_(device), baud_(baud) {}

  CountingLine line_;
  uint32_t baud_;
  std::filesystem::path dir_;
  std::unique_ptr<ptyhost::PtyHost> host_;
};

// One library call's figures: its wall time and the calling thread's CPU time.
class CallTimer {
 public:
  CallTimer();
  double ElapsedMs() const;
  double CpuMs() const;

 private:
  std::chrono::steady_clock::time_point start_;
  double cpu_start_;
};

// The figures of a run, reported as counters per call:
//   wire_ms   the bytes of every request and answer frame at the line speed
//   model_ms  the wire time plus the waits the transport must make
//   host_overhead_pct    how much longer the calls took than the model, on average (on a busy
//                        machine this includes the simulator thread's scheduling delays)
//   median_overhead_pct  the same for the median call, which a burst of load moves less
//   library_cpu_ms       CPU time the calling thread spent inside the library
class Tally {
 public:
  void Add(double measured_ms, double model_ms, double wire_ms, double cpu_ms);
  void Report(benchmark::State& state);

 private:
  double measured_ms_ = 0, model_ms_ = 0, wire_ms_ = 0, cpu_ms_ = 0;
  std::vector<double> overheads_;
};

}  // namespace benchline

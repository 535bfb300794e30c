// IssueFPCard on a serial port against the reader simulator on a line paced at 19200 bit/s,
// the finger already on the sensor, beside what the line makes unavoidable:
//   wire_ms   the bytes of every request and reply frame (the release included), ten bits
//             each, at 19200 bit/s
//   model_ms  the wire time plus the waits the serial transport must make; it makes none (it
//             takes every chunk as the line delivers it, and an instant finger costs the reader
//             nothing), so the model is the wire time
//   host_overhead_pct  how much longer the call took than the model on average (on a busy
//             machine this includes the scheduling delays of the simulator's thread as well)
//   median_overhead_pct  the same for the median call, which a burst of load moves less
//   library_cpu_ms     CPU time the calling thread spent inside the library
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paced-line/counting_line.h"
#include "dactyl/library.h"
#include "dactyl/result.h"
#include "sim/reader/reader.h"
#include "tools/fp-templategen/templategen.h"

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr uint32_t kBaud = 19200;
constexpr double kByteMs = benchline::kBitsPerByte * 1000.0 / kBaud;
constexpr int32_t kSerialPort = 1;

double WireMs(const std::vector<benchline::CountingLine::Exchange>& exchanges) {
  double bytes = 0;
  for (const auto& exchange : exchanges) bytes += exchange.request + exchange.answer;
  return bytes * kByteMs;
}

void BM_IssueFPCard(benchmark::State& state) {
  const auto made = benchline::MakeComPortDir("dactyl-bench");
  if (!made) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = *made;

  readersim::Reader reader;
  const templategen::Record record = templategen::MakeCorpus(7, 1, 1).at(0);
  wire::reader::Template finger;
  std::copy(record.begin(), record.end(), finger.begin());
  reader.PlaceFinger(finger);
  reader.PlaceCard(readersim::FingerprintCard::Blank({0x9A, 0x3C, 0x11, 0x05}));
  readersim::ReaderInterface serial(reader, readersim::Interface::kSerial);
  simlink::FramedLink link(serial);
  benchline::CountingLine line(link);
  std::string error;
  auto host = ptyhost::PtyHost::Start(line, &error);
  if (!host || !host->Link(dir / "COM1", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host->SetBaud(kBaud);
  dactyl::AbsentUsbDevices usb;
  dactyl::Library library(usb);

  double measured_ms = 0, wire_ms = 0, cpu_ms = 0;
  std::vector<double> overheads;
  for (auto _ : state) {
    const double cpu_start = benchline::ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = library.IssueFPCard(kSerialPort, 0, 1, 2);
    const double call_ms = Milliseconds(std::chrono::steady_clock::now() - start).count();
    measured_ms += call_ms;
    cpu_ms += benchline::ThreadCpuMs() - cpu_start;
    if (result != dactyl::kOk) {
      state.SkipWithError("IssueFPCard failed");
      break;
    }
    const double call_wire_ms = WireMs(line.TakeExchanges());
    wire_ms += call_wire_ms;
    overheads.push_back(100.0 * (call_ms - call_wire_ms) / call_wire_ms);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["wire_ms"] = wire_ms / n;
    state.counters["model_ms"] = wire_ms / n;
    state.counters["measured_ms"] = measured_ms / n;
    state.counters["host_overhead_pct"] = 100.0 * (measured_ms - wire_ms) / wire_ms;
    state.counters["library_cpu_ms"] = cpu_ms / n;
    std::ranges::nth_element(overheads, overheads.begin() + overheads.size() / 2);
    state.counters["median_overhead_pct"] = overheads[overheads.size() / 2];
  }
  host.reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_IssueFPCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();

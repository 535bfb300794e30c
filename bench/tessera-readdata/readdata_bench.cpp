// One 48-byte ReadData against the encoder simulator on a line paced at 19200 bit/s, beside
// what the line and the transport's own waits make unavoidable:
//   wire_ms   the bytes of every request and reply frame, ten bits each, at 19200 bit/s
//   model_ms  the wire time plus the waits the transport must make (serial: the reply is
//             noticed at the first 5 ms poll after its flag arrived; ProxUsb: two 20 ms
//             sleeps per exchange)
//   host_overhead_pct  how much longer the call took than the model (on a busy machine this
//             includes the scheduling delays of the simulator's thread as well)
//   library_cpu_ms     CPU time the calling thread spent inside the library
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paced-line/counting_line.h"
#include "sim/encoder/encoder.h"
#include "sim/pty/pty_host.h"
#include "tessera/library.h"
#include "tessera/result.h"
#include "tessera/transport/ports.h"

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr uint32_t kBaud = 19200;
constexpr double kByteMs = benchline::kBitsPerByte * 1000.0 / kBaud;
constexpr double kSerialPollMs = 5.0;
constexpr double kProxUsbSleepMs = 20.0;
constexpr int32_t kSerialPort = 1;
constexpr int32_t kProxUsbPort = 0;

double ModelMs(const std::vector<benchline::CountingLine::Exchange>& exchanges, int32_t port,
               double* wire_ms) {
  double model = 0;
  *wire_ms = 0;
  for (const auto& exchange : exchanges) {
    const double request = exchange.request * kByteMs;
    const double wire = (exchange.request + exchange.answer) * kByteMs;
    *wire_ms += wire;
    if (port == kSerialPort) {
      const double flag_seen = std::ceil((request + kByteMs) / kSerialPollMs) * kSerialPollMs;
      model += std::max(wire, flag_seen);
    } else {
      model += kProxUsbSleepMs + std::max(kProxUsbSleepMs, wire);
    }
  }
  return model;
}

void BM_ReadData48(benchmark::State& state) {
  const int32_t port = static_cast<int32_t>(state.range(0));
  const auto made = benchline::MakeComPortDir("tessera-bench");
  if (!made) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = *made;

  encodersim::Encoder encoder;
  encoder.PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, {0x12, 0x34, 0x56, 0x78}));
  encodersim::EncoderLink link(encoder);
  benchline::CountingLine line(link);
  std::string error;
  auto host = ptyhost::PtyHost::Start(line, &error);
  if (!host || !host->Link(dir / "COM1", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  host->SetBaud(kBaud);
  setenv("PROXUSB_DEVICE", host->path().c_str(), 1);
  tessera::Library library(tessera::OpenSystemPort);

  double measured_ms = 0, model_ms = 0, wire_ms = 0, cpu_ms = 0;
  for (auto _ : state) {
    uint8_t buffer[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const double cpu_start = benchline::ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = library.ReadData(256, 48, buffer, port);
    measured_ms += Milliseconds(std::chrono::steady_clock::now() - start).count();
    cpu_ms += benchline::ThreadCpuMs() - cpu_start;
    if (result != tessera::kOk) {
      state.SkipWithError("ReadData failed");
      break;
    }
    double wire = 0;
    model_ms += ModelMs(line.TakeExchanges(), port, &wire);
    wire_ms += wire;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["wire_ms"] = wire_ms / n;
    state.counters["model_ms"] = model_ms / n;
    state.counters["measured_ms"] = measured_ms / n;
    state.counters["host_overhead_pct"] = 100.0 * (measured_ms - model_ms) / model_ms;
    state.counters["library_cpu_ms"] = cpu_ms / n;
  }
  host.reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ReadData48)
    ->ArgName("port")
    ->Arg(kSerialPort)
    ->Arg(kProxUsbPort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();

// One 48-byte ReadData against the encoder simulator on a line paced at 19200 bit/s, beside
// what the line and the transport's own waits make unavoidable (see Tally). The model's waits:
// serial, the reply is noticed at the first 5 ms poll after its flag arrived; ProxUsb, two
// 20 ms sleeps per exchange.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/paced-line/paced_line.h"
#include "sim/encoder/encoder.h"
#include "tessera/library.h"
#include "tessera/result.h"
#include "tessera/transport/ports.h"

namespace {

constexpr uint32_t kBaud = 19200;
constexpr double kSerialPollMs = 5.0;
constexpr double kProxUsbSleepMs = 20.0;
constexpr int32_t kSerialPort = benchline::kComPort;
constexpr int32_t kProxUsbPort = 0;

double ModelMs(const benchline::PacedDevice& paced,
               const std::vector<benchline::CountingLine::Exchange>& exchanges, int32_t port,
               double* wire_ms) {
  double model = 0;
  *wire_ms = 0;
  for (const auto& exchange : exchanges) {
    const double request = paced.WireMs(exchange.request);
    const double wire = paced.WireMs(exchange.request + exchange.answer);
    *wire_ms += wire;
    if (port == kSerialPort) {
      const double flag_seen =
          std::ceil((request + paced.WireMs(1)) / kSerialPollMs) * kSerialPollMs;
      model += std::max(wire, flag_seen);
    } else {
      model += kProxUsbSleepMs + std::max(kProxUsbSleepMs, wire);
    }
  }
  return model;
}

void BM_ReadData48(benchmark::State& state) {
  const int32_t port = static_cast<int32_t>(state.range(0));
  encodersim::Encoder encoder;
  encoder.PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, {0x12, 0x34, 0x56, 0x78}));
  encodersim::EncoderLink link(encoder);
  std::string error;
  const auto paced = benchline::PacedDevice::Start(link, kBaud, &error);
  if (!paced) {
    state.SkipWithError(error.c_str());
    return;
  }
  setenv("PROXUSB_DEVICE", paced->host().path().c_str(), 1);
  tessera::Library library(tessera::OpenSystemPort);

  benchline::Tally tally;
  for (auto _ : state) {
    uint8_t buffer[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const benchline::CallTimer timer;
    const int32_t result = library.ReadData(256, 48, buffer, port);
    const double call_ms = timer.ElapsedMs();
    const double cpu_ms = timer.CpuMs();
    if (result != tessera::kOk) {
      state.SkipWithError("ReadData failed");
      break;
    }
    double wire = 0;
    const double model = ModelMs(*paced, paced->line().TakeExchanges(), port, &wire);
    tally.Add(call_ms, model, wire, cpu_ms);
  }
  tally.Report(state);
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

// One 48-byte ReadData against the encoder simulator on a line paced at 19200 bit/s, beside
// what the line and the transport's own waits make unavoidable (see Tally and readdata_model.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/paced-line/paced_line.h"
#include "bench/tessera-readdata/readdata_model.h"
#include "sim/encoder/encoder.h"
#include "tessera/library.h"
#include "tessera/result.h"
#include "tessera/transport/ports.h"

namespace {

constexpr int32_t kSerialPort = benchline::kComPort;
constexpr int32_t kProxUsbPort = 0;

void BM_ReadData48(benchmark::State& state) {
  const int32_t port = static_cast<int32_t>(state.range(0));
  encodersim::Encoder encoder;
  encoder.PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, {0x12, 0x34, 0x56, 0x78}));
  encodersim::EncoderLink link(encoder);
  std::string error;
  const auto paced = benchline::PacedDevice::Start(link, readdatabench::kBaud, &error);
  if (!paced) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Both ports lead to the same paced pseudo-terminal: COM1 through the link in COMPORT_DIR, port
  // 0 through this path.
  setenv("PROXUSB_DEVICE", paced->host().path().c_str(), 1);
  tessera::Library library(tessera::OpenSystemPort);

  benchline::Tally tally;
  for (auto _ : state) {
    // Set up anew for every call, so each starts from the same contents whatever the last one left
    // in the buffer.
    uint8_t buffer[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const benchline::CallTimer timer;
    const int32_t result = library.ReadData(256, 48, buffer, port);
    // Both clocks are read before the result check and the model arithmetic, which keeps these out
    // of the figures.
    const double call_ms = timer.ElapsedMs();
    const double cpu_ms = timer.CpuMs();
    if (result != tessera::kOk) {
      state.SkipWithError("ReadData failed");
      break;
    }
    double wire = 0;
    // Taking the exchanges also empties the list, so the next call is modelled from its own bytes
    // alone.
    const double model =
        readdatabench::ModelMs(*paced, paced->line().TakeExchanges(), port == kSerialPort, &wire);
    tally.Add(call_ms, model, wire, cpu_ms);
  }
  // After a failed call this still averages the calls completed before it; with none completed it
  // sets no counters.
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

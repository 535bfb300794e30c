// IssueFPCard on a serial port against the reader simulator on a line paced at 19200 bit/s,
// the finger already on the sensor, beside what the line makes unavoidable (see Tally). The
// model is the wire time of every frame, the release included: the serial transport makes no
// waits of its own (it takes every chunk as the line delivers it), and an instant finger costs
// the reader nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/paced-line/paced_line.h"
#include "dactyl/library.h"
#include "dactyl/result.h"
#include "dactyl/transport/usb_devices.h"
#include "sim/reader/reader.h"
#include "tools/fp-templategen/templategen.h"

namespace {

constexpr uint32_t kBaud = 19200;

void BM_IssueFPCard(benchmark::State& state) {
  readersim::Reader reader;
  const templategen::Record record = templategen::MakeCorpus(7, 1, 1).at(0);
  wire::reader::Template finger;
  std::copy(record.begin(), record.end(), finger.begin());
  reader.PlaceFinger(finger);
  reader.PlaceCard(readersim::FingerprintCard::Blank({0x9A, 0x3C, 0x11, 0x05}));
  readersim::ReaderInterface serial(reader, readersim::Interface::kSerial);
  simlink::FramedLink link(serial);
  std::string error;
  const auto paced = benchline::PacedDevice::Start(link, kBaud, &error);
  if (!paced) {
    state.SkipWithError(error.c_str());
    return;
  }
  dactyl::SystemUsbDevices usb;  // the serial port alone is used
  dactyl::Library library(usb);

  benchline::Tally tally;
  for (auto _ : state) {
    const benchline::CallTimer timer;
    const int32_t result = library.IssueFPCard(benchline::kComPort, 0, 1, 2);
    const double call_ms = timer.ElapsedMs();
    const double cpu_ms = timer.CpuMs();
    if (result != dactyl::kOk) {
      state.SkipWithError(("IssueFPCard returned " + std::to_string(result)).c_str());
      break;
    }
    size_t bytes = 0;
    for (const auto& exchange : paced->line().TakeExchanges()) {
      bytes += exchange.request + exchange.answer;
    }
    tally.Add(call_ms, paced->WireMs(bytes), paced->WireMs(bytes), cpu_ms);
  }
  tally.Report(state);
}

BENCHMARK(BM_IssueFPCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();

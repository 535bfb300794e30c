// The gateway's request service against a plain echo server with the same framing, both on
// loopback in this process: the round trip of a ReadCard request on a fresh connection, and
// requests per second with 16 clients at once. The gateway side is the real one (listener,
// framing, UTF-8 check, handler, XML, GBK log lines written to a file) with a lock driver that
// answers at once, so the figures are the gateway's own cost and not the encoder's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/RequestServiceUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "platform/tcp/tcp.h"

namespace {

const std::string kReadCard = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
constexpr std::size_t kAnswerLimit = 4096;

class InstantDoorlock : public lockgate::TBaseDoorlock {
 public:
  bool ReadCard(int64_t& cardNo) override {
    cardNo = 12345;
    return true;
  }
};

std::filesystem::path ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lockgate-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The gateway's process-wide objects and its listener, set up once for all benchmarks.
struct Gateway {
  Gateway()
      : dir(ScratchDir()),
        option(dir / "Option.ini"),
        sysOption(dir / "Option.ini", ""),
        log(dir / "bench.LOG", sysOption),
        context{option, sysOption, log, &doorlock, nullptr, keepConnection, requestLock},
        service(context) {
    sysOption.DoorlockPortNo = 0;  // any free port
    if (!service.StartListener()) std::abort();
  }
  ~Gateway() {
    service.StopListener();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  lockgate::TOption option;
  lockgate::TSysOption sysOption;
  lockgate::TLogFile log;
  InstantDoorlock doorlock;
  std::atomic<bool> keepConnection{false};
  std::mutex requestLock;
  lockgate::TRequestContext context;
  lockgate::TRequestService service;
};

// Reads one request, sends it back with its 0x00 and closes: the framing without the meaning.
struct Echo {
  Echo()
      : server({}, [](tcp::Connection& c) {
          c.Write(c.ReadUntil('\0', lockgate::kMaxRequestLength) + '\0');
          c.Disconnect();
        }) {
    server.Start();
  }
  tcp::Server server;
};

uint16_t PortOf(int64_t which) {
  static Gateway gateway;
  static Echo echo;
  return which == 0 ? gateway.service.ListenerPort() : echo.server.LocalPort();
}

void OneRequest(uint16_t port) {
  auto connection = tcp::Connect("127.0.0.1", port, std::chrono::seconds(30));
  connection->Write(kReadCard + '\0');
  benchmark::DoNotOptimize(connection->ReadUntil('\0', kAnswerLimit));
}

void Label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "gateway" : "echo"); }

// Mean, median and 99th percentile of single round trips, one client at a time.
void BM_RoundTrip(benchmark::State& state) {
  const uint16_t port = PortOf(state.range(0));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OneRequest(port);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  Label(state);
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2);

// Requests per second with 16 clients, each on a fresh connection per request.
void BM_Throughput(benchmark::State& state) {
  const uint16_t port = PortOf(state.range(0));
  for (auto _ : state) OneRequest(port);
  state.SetItemsProcessed(state.iterations());
  Label(state);
}
BENCHMARK(BM_Throughput)->Arg(0)->Arg(1)->Threads(16)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

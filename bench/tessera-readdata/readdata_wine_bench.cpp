// One 48-byte ReadData through tessera.dll under Wine, through Wine's COM port, against the
// encoder simulator on a line paced at 19200 bit/s, beside what the line and the transport's own
// waits make unavoidable (see Tally and readdata_model.h). The call is timed inside the Windows
// process (readdata_probe.exe), which reports its wall time and its thread's CPU time.
//
// Needs the Windows build (scripts/build-windows); FRONTDESK_WIN32_BUILD names it when it is not
// build-win32/ in the source tree. The Wine prefix is prepared as the tests prepare it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/paced-line/paced_line.h"
#include "bench/tessera-readdata/readdata_model.h"
#include "sim/encoder/encoder.h"

namespace {

// The simulator's line is Wine's COM32, which no test uses.
constexpr int32_t kPort = 32;

std::filesystem::path Win32Build() {
  const char* given = std::getenv("FRONTDESK_WIN32_BUILD");
  return given != nullptr && *given != '\0' ? given : FRONTDESK_WIN32_BUILD_DEFAULT;
}

// readdata_probe.exe under Wine, spoken to through its standard input and output.
class Probe {
 public:
  bool Start(const std::filesystem::path& build, std::string* error) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
      *error = "pipe failed";
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
      *error = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      setenv("WINEPREFIX", (build / "wine").c_str(), 1);
      setenv("WINEDEBUG", "-all", 1);
      setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
      setenv("LD_PRELOAD", FRONTDESK_SHIM_DIR "/$LIB/modem_lines_shim.so", 1);
      const std::string probe = (build / "bin" / "readdata_probe.exe").string();
      const std::string port = std::to_string(kPort);
      execlp("wine", "wine", probe.c_str(), port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_ = fdopen(to_child[1], "w");
    from_ = fdopen(from_child[0], "r");
    return true;
  }

  // One call: its result, the milliseconds it took and the CPU time it used; false when the
  // probe is gone.
  bool Call(int* result, double* ms, double* cpu_ms) {
    if (std::fputs("go\n", to_) < 0 || std::fflush(to_) != 0) return false;
    return std::fscanf(from_, "%d %lf %lf", result, ms, cpu_ms) == 3;
  }

  ~Probe() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

void BM_ReadData48ThroughWine(benchmark::State& state) {
  const std::filesystem::path build = Win32Build();
  const std::filesystem::path ports = build / "wine-ports";
  const std::string prepare = std::string(FRONTDESK_PREPARE_WINE) + " '" +
                              (build / "wine").string() + "' '" + ports.string() + "' >/dev/null";
  if (std::system(prepare.c_str()) != 0) {
    state.SkipWithError("the Wine prefix could not be prepared (is build-win32 built?)");
    return;
  }

  encodersim::Encoder encoder;
  encoder.PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, {0x12, 0x34, 0x56, 0x78}));
  encodersim::EncoderLink link(encoder);
  std::string error;
  const auto paced = benchline::PacedDevice::Start(link, readdatabench::kBaud, &error);
  if (!paced || !paced->host().Link(ports / ("COM" + std::to_string(kPort)), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  Probe probe;
  int result = -1;
  double ms = 0, cpu_ms = 0;
  // The first call also loads what Wine loads lazily; it is not measured.
  if (!probe.Start(build, &error) || !probe.Call(&result, &ms, &cpu_ms) || result != 0) {
    state.SkipWithError(("ReadData through Wine failed: " + error).c_str());
    return;
  }
  paced->line().TakeExchanges();

  benchline::Tally tally;
  for (auto _ : state) {
    if (!probe.Call(&result, &ms, &cpu_ms) || result != 0) {
      state.SkipWithError("ReadData failed");
      break;
    }
    state.SetIterationTime(ms / 1000);
    double wire = 0;
    const double model = readdatabench::ModelMs(*paced, paced->line().TakeExchanges(), true, &wire);
    tally.Add(ms, model, wire, cpu_ms);
  }
  tally.Report(state);
}

BENCHMARK(BM_ReadData48ThroughWine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();

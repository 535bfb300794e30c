// The Windows side of tessera_readdata_wine_bench: loads tessera.dll as a caller does and, for
// every line on standard input, makes one 48-byte ReadData on the port given and prints the
// call's result, how long it took and the CPU time the thread spent in it, in milliseconds.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: readdata_probe PORT\n");
    return 2;
  }
  const int32_t port = static_cast<int32_t>(std::atoi(argv[1]));
  using ReadData = int32_t(WINAPI*)(int32_t, int32_t, int32_t, uint8_t*, int32_t);
  const HMODULE tessera = LoadLibraryA("tessera.dll");
  const auto read_data =
      tessera != nullptr
          ? reinterpret_cast<ReadData>(reinterpret_cast<void*>(GetProcAddress(tessera, "ReadData")))
          : nullptr;
  if (read_data == nullptr) {
    std::fprintf(stderr, "readdata_probe: tessera.dll or its ReadData is missing\n");
    return 1;
  }
  constexpr int32_t kSector1Block0 = 256;
  // The calling thread's CPU time so far, in milliseconds.
  const auto thread_cpu_ms = [] {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
      return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    constexpr double kTicksPerMs = 10000.0;  // FILETIME counts 100 ns
    return static_cast<double>(ticks(kernel) + ticks(user)) / kTicksPerMs;
  };
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    uint8_t buffer[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = read_data(0, kSector1Block0, sizeof buffer, buffer, port);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%d %.3f %.3f\n", static_cast<int>(result), took.count(),
                thread_cpu_ms() - cpu_start);
    std::fflush(stdout);
  }
  return 0;
}

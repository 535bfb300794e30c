// fp-templategen: writes synthetic 256-byte fingerprint templates for trying out fp-tool and for
// benchmarks: FINGERS fingers with IMPRESSIONS captures each, as DIR/fFFFF-iI.tpl.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/fp-templategen/templategen.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fp-templategen DIR [--fingers N] [--impressions K] [--seed S]\n");
  return 2;
}

bool ParsePositive(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::filesystem::path dir = argv[1];
  long fingers = 100, impressions = 2, seed = 1;
  for (int k = 2; k < argc; k += 2) {
    const std::string option = argv[k];
    long* target = option == "--fingers"       ? &fingers
                   : option == "--impressions" ? &impressions
                   : option == "--seed"        ? &seed
                                               : nullptr;
    if (target == nullptr || k + 1 >= argc || !ParsePositive(argv[k + 1], *target)) return Usage();
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "fp-templategen: cannot create %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return 1;
  }
  const auto corpus = templategen::MakeCorpus(
      static_cast<uint64_t>(seed), static_cast<int>(fingers), static_cast<int>(impressions));
  for (size_t k = 0; k < corpus.size(); ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "f%05zu-i%zu.tpl", k / impressions, k % impressions);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(corpus[k].data()),
              static_cast<std::streamsize>(corpus[k].size()));
    if (!out) {
      std::fprintf(stderr, "fp-templategen: cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  std::printf("wrote %zu templates to %s\n", corpus.size(), dir.c_str());
  return 0;
}

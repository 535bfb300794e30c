// fp-templategen: writes synthetic 256-byte fingerprint templates for trying out fp-tool and for
// benchmarks: FINGERS fingers with IMPRESSIONS captures each, as DIR/fFFFF-iI.tpl.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/cli/cli.h"
#include "tools/fp-templategen/templategen.h"

namespace {

constexpr const char* kProgram = "fp-templategen";
constexpr const char* kUsage =
    "usage: fp-templategen DIR [--fingers N] [--impressions K] [--seed S]\n"
    "       fp-templategen --help | --version\n"
    "Writes N fingers (default 100) with K impressions each (default 2) as DIR/fFFFFF-iI.tpl;\n"
    "the same seed (default 1) gives the same templates.\n";

int UsageError(const std::string& problem) { return cli::UsageError(kProgram, problem, kUsage); }

// The whole text must be a decimal number above zero, so "12x" and "0" are refused. `value` is
// overwritten even then, which does no harm because the caller stops with a usage error.
bool ParsePositive(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> dir;
  long fingers = 100, impressions = 2, seed = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    // Answered as soon as it is met, so words after it are not checked.
    if (cli::AnsweredStandardOption(word, kProgram, kUsage)) return 0;
    if (!word.starts_with("-")) {
      if (dir) return UsageError(cli::NotTaken(word));
      dir = word;
      continue;
    }
    // Maps the option to the variable it sets, so all three share one parse and one message.
    long* target = word == "--fingers"       ? &fingers
                   : word == "--impressions" ? &impressions
                   : word == "--seed"        ? &seed
                                             : nullptr;
    if (target == nullptr) return UsageError(cli::NotTaken(word));
    if (k + 1 >= argc || !ParsePositive(argv[k + 1], *target)) {
      return UsageError(word + " takes a number from 1");
    }
    // Steps over the value just consumed; otherwise the next round would take it for the
    // directory.
    ++k;
  }
  if (!dir) return UsageError("no directory");
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  // A directory that already exists is no error, so a second run writes into the same place.
  if (error) {
    std::fprintf(stderr, "fp-templategen: cannot create %s: %s\n", dir->c_str(),
                 error.message().c_str());
    return 1;
  }
  const auto corpus = templategen::MakeCorpus(
      static_cast<uint64_t>(seed), static_cast<int>(fingers), static_cast<int>(impressions));
  for (size_t k = 0; k < corpus.size(); ++k) {
    char name[64];
    // The corpus is ordered finger by finger, so quotient and remainder recover both numbers: with
    // 2 impressions, record 5 becomes f00002-i1.tpl.
    std::snprintf(name, sizeof name, "f%05zu-i%zu.tpl", k / impressions, k % impressions);
    std::ofstream out(*dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(corpus[k].data()),
              static_cast<std::streamsize>(corpus[k].size()));
    // This also catches a file that did not open, because the stream keeps its failed state
    // through the write. Files written before it stay in the directory.
    if (!out) {
      std::fprintf(stderr, "fp-templategen: cannot write %s\n", (*dir / name).c_str());
      return 1;
    }
  }
  std::printf("wrote %zu templates to %s\n", corpus.size(), dir->c_str());
  return 0;
}

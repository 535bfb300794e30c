// fp-tool: a technician's front end to the fingerprint matcher, the image export and a reader on
// a serial or USB port; see Usage. The matcher commands use the library's published headers
// only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dactyl/dactyl.h"
#include "dactyl/matcher/search.h"
#include "platform/cli/cli.h"
#include "tools/fp-tool/gallery.h"
#include "tools/fp-tool/reader_commands.h"

namespace {

namespace search = dactyl::search;

constexpr const char* kProgram = "fp-tool";
constexpr int kMatch = 0;
constexpr int kNoMatch = 1;
constexpr int kFailed = 2;
constexpr int kDefaultLevel = 3;

constexpr const char* kMatcherUsage = R"(usage: fp-tool match A B [--level N]
       fp-tool identify PROBE GALLERY_DIR [--threads N] [--level N] [--top K]
       fp-tool bmp IMAGE FILE
)";

constexpr const char* kMatcherHelp = R"(
  match     compares two 256-byte template files as MatchFinger does at security level N
            (1..5, default 3): prints the score and the level's threshold; exit status 0 when
            they match, 1 when they do not, 2 when a file cannot be read or is no template
  identify  every template in GALLERY_DIR ranked by its score against PROBE, highest first
            (equal scores in file name order); with --level only those matching at level N,
            with --top only the K best
  bmp       a raw 256 x 288 grey image (73,728 bytes) written as a bitmap file
)";

// Joined on the first call and kept, so the returned reference stays valid and the reader
// commands' usage appears between the matcher's parts.
const std::string& Usage() {
  static const std::string usage = std::string(kMatcherUsage) + fptool::kReaderUsage +
                                   "       fp-tool --help | --version\n" + kMatcherHelp;
  return usage;
}

int UsageError(const std::string& problem) { return cli::UsageError(kProgram, problem, Usage()); }

// Returns the status along with printing, so a caller can report and leave in one statement.
int Refuse(const std::string& message) {
  std::fprintf(stderr, "fp-tool: %s\n", message.c_str());
  return kFailed;
}

// Prints the reason itself, so callers only choose an exit status. The file is read whole before
// its size is compared, and both a shorter and a longer one are refused.
std::optional<std::vector<uint8_t>> ReadExactly(const char* path, size_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fp-tool: cannot open %s\n", path);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != size) {
    std::fprintf(stderr, "fp-tool: %s holds %zu bytes, not %zu\n", path, bytes.size(), size);
    return std::nullopt;
  }
  return bytes;
}

std::optional<int> ParseInt(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The limits make the cast to int lossless. They also refuse numbers too large for strtol, which
  // come back as the largest or smallest long.
  if (end == text || *end != '\0' || value < -1000000 || value > 1000000) return std::nullopt;
  return static_cast<int>(value);
}

// The vector must hold at least 256 bytes, which ReadExactly has ensured for its callers, and must
// outlive the span, which only points into it.
std::span<const uint8_t, search::kTemplateBytes> AsTemplate(const std::vector<uint8_t>& bytes) {
  return std::span<const uint8_t, search::kTemplateBytes>(bytes.data(), search::kTemplateBytes);
}

// MatchFinger would clamp a level outside 1..5; a technician means something else by it.
std::optional<int> ParseLevel(const char* text) {
  const std::optional<int> level = ParseInt(text);
  if (!level || *level < search::kMinLevel || *level > search::kMaxLevel) {
    Refuse("--level takes " + std::to_string(search::kMinLevel) + " to " +
           std::to_string(search::kMaxLevel) + ": " + text);
    return std::nullopt;
  }
  return level;
}

int Match(int argc, char** argv) {
  // The count includes the program and the command: 4 with two files, 6 when an option and its
  // value follow.
  if (argc != 4 && argc != 6) return UsageError("match takes A B [--level N]");
  int level = kDefaultLevel;
  if (argc == 6) {
    if (std::string(argv[4]) != "--level") return UsageError("match: " + cli::NotTaken(argv[4]));
    const std::optional<int> given = ParseLevel(argv[5]);
    // ParseLevel has already printed the reason.
    if (!given) return kFailed;
    level = *given;
  }
  const auto a = ReadExactly(argv[2], search::kTemplateBytes);
  const auto b = ReadExactly(argv[3], search::kTemplateBytes);
  // Tested only after both reads, so that two bad files are both reported in one run.
  if (!a || !b) return kFailed;
  // Each template is decoded on its own first, so the message can name the file at fault. The
  // pairs hold pointers, which avoids copying the bytes.
  for (const auto& [bytes, path] : {std::pair{&*a, argv[2]}, std::pair{&*b, argv[3]}}) {
    if (!search::Record::Decode(AsTemplate(*bytes))) {
      return Refuse(std::string(path) + " is not a readable template");
    }
  }
  const auto score = search::Score(AsTemplate(*a), AsTemplate(*b));
  if (!score) return Refuse("the matcher could not compare the templates");
  // The verdict comes from MatchFinger itself, not from comparing the score with the threshold;
  // those two numbers are printed for information.
  const bool matched = MatchFinger(a->data(), b->data(), level) == DACTYL_OK;
  std::printf("score %d\nlevel %d (threshold %d): %s\n", *score, level,
              search::LevelThreshold(level), matched ? "match" : "no match");
  return matched ? kMatch : kNoMatch;
}

int Identify(int argc, char** argv) {
  // Options come in pairs after the four fixed words, so a valid count is even. This is also what
  // makes argv[k + 1] in the loop below exist for each option.
  if (argc < 4 || argc % 2 != 0) {
    return UsageError("identify takes PROBE GALLERY_DIR [--threads N] [--level N] [--top K]");
  }
  search::SearchOptions options;
  // hardware_concurrency may return 0 when the number is unknown; the search then gets one thread.
  options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int k = 4; k < argc; k += 2) {
    const std::string option = argv[k];
    if (option == "--level") {
      options.level = ParseLevel(argv[k + 1]);
      if (!options.level) return kFailed;
      continue;
    }
    // The name is checked before the value, so an unknown option is reported as such and not as a
    // bad number.
    if (option != "--threads" && option != "--top") {
      return UsageError("identify: " + cli::NotTaken(option));
    }
    const std::optional<int> n = ParseInt(argv[k + 1]);
    if (!n || *n < 1) return UsageError(option + " takes a number from 1: " + argv[k + 1]);
    if (option == "--threads") {
      options.threads = *n;
    } else {
      options.top = static_cast<size_t>(*n);
    }
  }
  const auto probeBytes = ReadExactly(argv[2], search::kTemplateBytes);
  if (!probeBytes) return 1;
  const std::optional<search::Probe> probe = search::Probe::Decode(AsTemplate(*probeBytes));
  if (!probe) {
    std::fprintf(stderr, "fp-tool: %s is not a readable template\n", argv[2]);
    return 1;
  }
  std::error_code error;
  // Checked before loading because the directory iterator in LoadGallery throws on a path it
  // cannot open as a directory. The error_code form makes a missing path simply answer false here.
  if (!std::filesystem::is_directory(argv[3], error)) {
    std::fprintf(stderr, "fp-tool: %s is not a directory\n", argv[3]);
    return 1;
  }
  const fptool::Gallery gallery = fptool::LoadGallery(argv[3]);
  // Skipped files go to stderr and do not stop the search, so the ranking on stdout stays free of
  // them.
  for (const std::string& problem : gallery.problems)
    std::fprintf(stderr, "fp-tool: skipped %s\n", problem.c_str());
  // A hit's index is a position in `gallery.records` and so finds the name too. When there are no
  // hits nothing is printed, and the status is still 0.
  for (const search::Hit& hit : search::Search(*probe, gallery.records, options)) {
    std::printf("%5d  %s\n", hit.score, gallery.names[hit.index].c_str());
  }
  return 0;
}

int Bitmap(int argc, char** argv) {
  if (argc != 4) return UsageError("bmp takes IMAGE FILE");
  // The exact size matters because ImgData2BMP receives a bare pointer with no length.
  const auto image = ReadExactly(argv[2], DACTYL_IMAGE_BYTES);
  if (!image) return 1;
  const int32_t result = ImgData2BMP(image->data(), argv[3]);
  if (result != DACTYL_OK) {
    std::fprintf(stderr, "fp-tool: cannot write %s (ImgData2BMP returned %d)\n", argv[3], result);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command");
  const std::string command = argv[1];
  // Only the first word is looked at here, so --help after a command is left to that command.
  if (cli::AnsweredStandardOption(command, kProgram, Usage())) return 0;
  if (command == "match") return Match(argc, argv);
  if (command == "identify") return Identify(argc, argv);
  if (command == "bmp") return Bitmap(argc, argv);
  // A value means the reader commands took this word, and it is their exit status, zero included.
  // Without one the word is unknown, and the usage error below answers it.
  if (const auto status = fptool::RunReaderCommand(command, argc, argv, Usage())) return *status;
  return UsageError((command.starts_with("-") ? "unknown option " : "unknown command ") + command);
}

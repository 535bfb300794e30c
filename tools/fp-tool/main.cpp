// fp-tool: a technician's front end to the fingerprint matcher and the image export.
//   fp-tool match A B [--level N]   score of two template files and the decision at each level
//   fp-tool identify PROBE DIR      every template in DIR ranked by its score against PROBE
//   fp-tool bmp IMAGE FILE          a raw 256 x 288 grey image written as a bitmap file
//   fp-tool check|beep|capture|read-buffer|issue|verify-card ...   a reader on a serial port
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dactyl/dactyl.h"
#include "dactyl/matcher/matcher.h"
#include "tools/fp-tool/gallery.h"
#include "tools/fp-tool/reader_commands.h"

namespace {

namespace matcher = dactyl::matcher;

int Usage() {
  std::fprintf(stderr,
               "usage: fp-tool match A B [--level N]\n"
               "       fp-tool identify PROBE GALLERY_DIR [--threads N]\n"
               "       fp-tool bmp IMAGE FILE\n%s",
               fptool::kReaderUsage);
  return 2;
}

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
  if (end == text || *end != '\0' || value < -1000000 || value > 1000000) return std::nullopt;
  return static_cast<int>(value);
}

std::span<const uint8_t, matcher::kTemplateBytes> AsTemplate(const std::vector<uint8_t>& bytes) {
  return std::span<const uint8_t, matcher::kTemplateBytes>(bytes.data(), matcher::kTemplateBytes);
}

int Match(int argc, char** argv) {
  if (argc != 4 && argc != 6) return Usage();
  std::optional<int> level;
  if (argc == 6) {
    if (std::string(argv[4]) != "--level" || !(level = ParseInt(argv[5]))) return Usage();
  }
  const auto a = ReadExactly(argv[2], matcher::kTemplateBytes);
  const auto b = ReadExactly(argv[3], matcher::kTemplateBytes);
  if (!a || !b) return 1;
  const auto score = matcher::CompareTemplates(AsTemplate(*a), AsTemplate(*b));
  if (!score) {
    std::printf("unreadable template: no match at any level (MatchFinger returns %d)\n",
                DACTYL_NO_MATCH);
    return 1;
  }
  std::printf("score %d\n", *score);
  for (int l = matcher::kMinLevel; l <= matcher::kMaxLevel; ++l) {
    if (level && matcher::ClampLevel(*level) != l) continue;
    const int32_t result = MatchFinger(a->data(), b->data(), l);
    std::printf("level %d (threshold %d): %s\n", l, matcher::LevelThreshold(l),
                result == DACTYL_OK ? "match" : "no match");
  }
  return 0;
}

int Identify(int argc, char** argv) {
  if (argc != 4 && argc != 6) return Usage();
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (argc == 6) {
    const auto n = ParseInt(argv[5]);
    if (std::string(argv[4]) != "--threads" || !n || *n < 1) return Usage();
    threads = *n;
  }
  const auto probeBytes = ReadExactly(argv[2], matcher::kTemplateBytes);
  if (!probeBytes) return 1;
  matcher::ParsedTemplate probe;
  if (!matcher::ParseTemplate(AsTemplate(*probeBytes), probe)) {
    std::fprintf(stderr, "fp-tool: %s is not a readable template\n", argv[2]);
    return 1;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(argv[3], error)) {
    std::fprintf(stderr, "fp-tool: %s is not a directory\n", argv[3]);
    return 1;
  }
  const fptool::Gallery gallery = fptool::LoadGallery(argv[3]);
  for (const std::string& problem : gallery.problems)
    std::fprintf(stderr, "fp-tool: skipped %s\n", problem.c_str());
  for (const fptool::Ranked& r : fptool::Rank(probe, gallery.templates, threads)) {
    std::printf("%5d  %s\n", r.score, gallery.names[r.index].c_str());
  }
  return 0;
}

int Bitmap(int argc, char** argv) {
  if (argc != 4) return Usage();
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
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "match") return Match(argc, argv);
  if (command == "identify") return Identify(argc, argv);
  if (command == "bmp") return Bitmap(argc, argv);
  if (const auto status = fptool::RunReaderCommand(command, argc, argv)) return *status;
  return Usage();
}

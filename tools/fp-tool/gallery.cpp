#include "tools/fp-tool/gallery.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace fptool {
namespace {

namespace fs = std::filesystem;
using dactyl::matcher::kTemplateBytes;
using dactyl::matcher::ParsedTemplate;

// Entries handed to a thread at a time: large enough to keep the counter cold, small enough to
// even out the threads' finishing times.
constexpr int kChunk = 64;

}  // namespace

Gallery LoadGallery(const fs::path& dir) {
  Gallery gallery;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ParsedTemplate parsed;
    if (bytes.size() != kTemplateBytes) {
      gallery.problems.push_back(file.string() + ": not 256 bytes");
    } else if (!dactyl::matcher::ParseTemplate(
                   std::span<const uint8_t, kTemplateBytes>(bytes.data(), kTemplateBytes),
                   parsed)) {
      gallery.problems.push_back(file.string() + ": no minutiae or no format marker");
    } else {
      gallery.names.push_back(file.filename().string());
      gallery.templates.push_back(parsed);
    }
  }
  return gallery;
}

std::vector<Ranked> Rank(const ParsedTemplate& probe, std::span<const ParsedTemplate> gallery,
                         int threads) {
  // What every comparison would work out again about the probe, worked out once for all threads.
  const auto prepared = std::make_unique<const dactyl::matcher::Probe>(probe);
  std::vector<Ranked> ranked(gallery.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t first; (first = next.fetch_add(kChunk)) < gallery.size();) {
      const size_t last = std::min(first + kChunk, gallery.size());
      for (size_t k = first; k < last; ++k) {
        ranked[k] = {static_cast<int>(k), dactyl::matcher::CompareParsed(*prepared, gallery[k])};
      }
    }
  };
  std::vector<std::jthread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  helpers.clear();  // joins
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& x, const Ranked& y) { return x.score > y.score; });
  return ranked;
}

}  // namespace fptool

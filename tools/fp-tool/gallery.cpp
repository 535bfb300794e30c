/*
 * Loads a directory of template files into parallel lists, where the same index in `names` and
 * `records` means the same file. A skipped file adds to neither, only to `problems`.
 */
#include "tools/fp-tool/gallery.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fptool {

namespace fs = std::filesystem;
using dactyl::search::kTemplateBytes;

Gallery LoadGallery(const fs::path& dir) {
  Gallery gallery;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration promises no order; sorting keeps indexes repeatable for an unchanged
  // directory.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() != kTemplateBytes) {
      gallery.problems.push_back(file.string() + ": not 256 bytes");
      continue;
    }
    // The fixed-size span relies on the size check above.
    auto record = dactyl::search::Record::Decode(
        std::span<const uint8_t, kTemplateBytes>(bytes.data(), kTemplateBytes));
    if (!record) {
      gallery.problems.push_back(file.string() + ": no minutiae or no format marker");
      continue;
    }
    gallery.names.push_back(file.filename().string());
    gallery.records.push_back(*record);
  }
  return gallery;
}

}  // namespace fptool

/*
 * Checks LoadGallery on a temporary directory holding three full templates, a subdirectory and two
 * files that must be skipped.
 */
#include "tools/fp-tool/gallery.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <fstream>

#include "tools/fp-templategen/templategen.h"

namespace fptool {
namespace {

namespace fs = std::filesystem;
using dactyl::search::kTemplateBytes;

// The stream is a temporary, closed at the end of the statement, so the file is complete on
// return.
void WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

TEST(LoadGallery, TakesTemplatesInNameOrderAndNamesWhatItSkips) {
  std::string pattern = (fs::temp_directory_path() / "fp-gallery-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "subdir");
  const auto corpus = templategen::MakeCorpus(3, 3, 1);
  // Written as c, a, b so that creation order differs from the name order expected below.
  WriteFile(dir / "c.tpl", corpus[0].data(), kTemplateBytes);
  WriteFile(dir / "a.tpl", corpus[1].data(), kTemplateBytes);
  WriteFile(dir / "b.tpl", corpus[2].data(), kTemplateBytes);
  WriteFile(dir / "short.tpl", corpus[0].data(), 10);
  // A full-sized file with a zero count byte: it must be refused for its content, not its length.
  templategen::TemplateFields empty;
  empty.countByte = 0;
  const auto unreadable = templategen::Encode(empty, templategen::ByteOrder::kBigEndian);
  WriteFile(dir / "empty.tpl", unreadable.data(), kTemplateBytes);

  const Gallery g = LoadGallery(dir);
  // Removed before the checks, so a failed one leaves no files behind.
  fs::remove_all(dir);
  EXPECT_EQ(g.names, (std::vector<std::string>{"a.tpl", "b.tpl", "c.tpl"}));
  ASSERT_EQ(g.records.size(), 3u);
  // One each for short.tpl and empty.tpl; the subdirectory adds none.
  EXPECT_EQ(g.problems.size(), 2u);
}

}  // namespace
}  // namespace fptool

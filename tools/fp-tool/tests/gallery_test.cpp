#include "tools/fp-tool/gallery.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include "tools/fp-templategen/templategen.h"

namespace fptool {
namespace {

namespace fs = std::filesystem;
using dactyl::matcher::kTemplateBytes;
using dactyl::matcher::ParsedTemplate;

void WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

TEST(LoadGallery, TakesTemplatesInNameOrderAndNamesWhatItSkips) {
  const fs::path dir = fs::temp_directory_path() / ("fp-gallery-" + std::to_string(::getpid()));
  fs::create_directories(dir / "subdir");
  const auto corpus = templategen::MakeCorpus(3, 3, 1);
  WriteFile(dir / "c.tpl", corpus[0].data(), kTemplateBytes);
  WriteFile(dir / "a.tpl", corpus[1].data(), kTemplateBytes);
  WriteFile(dir / "b.tpl", corpus[2].data(), kTemplateBytes);
  WriteFile(dir / "short.tpl", corpus[0].data(), 10);
  templategen::TemplateFields empty;
  empty.countByte = 0;
  const auto unreadable = templategen::Encode(empty, templategen::ByteOrder::kBigEndian);
  WriteFile(dir / "empty.tpl", unreadable.data(), kTemplateBytes);

  const Gallery g = LoadGallery(dir);
  fs::remove_all(dir);
  EXPECT_EQ(g.names, (std::vector<std::string>{"a.tpl", "b.tpl", "c.tpl"}));
  ASSERT_EQ(g.templates.size(), 3u);
  EXPECT_EQ(g.problems.size(), 2u);
}

TEST(Rank, EveryThreadCountGivesTheSameOrderedScores) {
  constexpr int kFingers = 150;
  const auto corpus = templategen::MakeCorpus(17, kFingers, 2);
  std::vector<ParsedTemplate> gallery(kFingers);
  for (int f = 0; f < kFingers; ++f) {
    ASSERT_TRUE(dactyl::matcher::ParseTemplate(
        std::span<const uint8_t, kTemplateBytes>(corpus[2 * f + 1].data(), kTemplateBytes),
        gallery[f]));
  }
  constexpr int kProbeFinger = 37;
  ParsedTemplate probe;
  ASSERT_TRUE(dactyl::matcher::ParseTemplate(
      std::span<const uint8_t, kTemplateBytes>(corpus[2 * kProbeFinger].data(), kTemplateBytes),
      probe));

  const std::vector<Ranked> single = Rank(probe, gallery, 1);
  ASSERT_EQ(single.size(), gallery.size());
  EXPECT_EQ(single[0].index, kProbeFinger);
  for (size_t k = 0; k < single.size(); ++k) {
    EXPECT_EQ(single[k].score, dactyl::matcher::CompareParsed(probe, gallery[single[k].index]));
    if (k > 0) {
      EXPECT_TRUE(
          single[k - 1].score > single[k].score ||
          (single[k - 1].score == single[k].score && single[k - 1].index < single[k].index));
    }
  }
  for (int threads : {2, 3, 8}) {
    const std::vector<Ranked> parallel = Rank(probe, gallery, threads);
    ASSERT_EQ(parallel.size(), single.size());
    for (size_t k = 0; k < single.size(); ++k) {
      EXPECT_EQ(parallel[k].index, single[k].index) << threads;
      EXPECT_EQ(parallel[k].score, single[k].score) << threads;
    }
  }
}

}  // namespace
}  // namespace fptool

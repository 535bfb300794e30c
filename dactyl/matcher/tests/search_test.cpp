// The published search: every score as Score gives it, the ranking in score order with ties in
// gallery order, and a level or a top count cutting exactly that ranking.
#include "dactyl/matcher/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::search {
namespace {

using matcher::testing::Bytes;
using templategen::Record;

class Gallery : public ::testing::Test {
 protected:
  static constexpr int kFingers = 60;

  static void SetUpTestSuite() {
    corpus_ = new std::vector<Record>(templategen::MakeCorpus(31, kFingers, 2));
    records_ = new std::vector<search::Record>;
    for (int f = 0; f < kFingers; ++f)
      records_->push_back(*search::Record::Decode(Bytes(Template(f, 1))));
    // Copies of earlier entries, so that some scores tie across the gallery.
    for (int f = 0; f < 10; ++f) records_->push_back((*records_)[3 * f]);
  }
  static void TearDownTestSuite() {
    delete corpus_;
    delete records_;
  }

  static const Record& Template(int finger, int impression) {
    return (*corpus_)[2 * finger + impression];
  }
  static int Expected(const Record& probe, size_t index) {
    const int finger =
        index < kFingers ? static_cast<int>(index) : 3 * static_cast<int>(index - kFingers);
    return *Score(Bytes(probe), Bytes(Template(finger, 1)));
  }
  // The full ranking, written out plainly.
  static std::vector<Hit> Ranking(const Record& probe) {
    std::vector<Hit> hits;
    for (size_t k = 0; k < records_->size(); ++k) hits.push_back({k, Expected(probe, k)});
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& x, const Hit& y) { return x.score > y.score; });
    return hits;
  }
  static void ExpectSame(const std::vector<Hit>& got, const std::vector<Hit>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].index, expected[k].index) << k;
      EXPECT_EQ(got[k].score, expected[k].score) << k;
    }
  }

  static std::vector<Record>* corpus_;
  static std::vector<search::Record>* records_;
};
std::vector<Record>* Gallery::corpus_;
std::vector<search::Record>* Gallery::records_;

TEST_F(Gallery, EveryThreadCountRanksByScoreWithTiesInGalleryOrder) {
  for (const int finger : {3, 17}) {
    const Record& bytes = Template(finger, 0);
    const Probe probe = *Probe::Decode(Bytes(bytes));
    const std::vector<Hit> expected = Ranking(bytes);
    EXPECT_EQ(expected[0].index, static_cast<size_t>(finger));
    for (const int threads : {0, 1, 2, 3, 8}) {
      SearchOptions options;
      options.threads = threads;
      ExpectSame(Search(probe, *records_, options), expected);
    }
  }
}

TEST_F(Gallery, ALevelKeepsTheMatchingPartOfTheRanking) {
  const Record& bytes = Template(3, 0);
  const Probe probe = *Probe::Decode(Bytes(bytes));
  const std::vector<Hit> ranking = Ranking(bytes);
  for (const int level : {-2, 1, 3, 5, 9}) {
    std::vector<Hit> expected;
    for (const Hit& h : ranking) {
      if (h.score >= LevelThreshold(level)) expected.push_back(h);
    }
    SearchOptions options;
    options.level = level;
    options.threads = 2;
    ExpectSame(Search(probe, *records_, options), expected);
  }
  // Finger 3 is in the gallery twice (itself and its copy) and matches at every level.
  SearchOptions highest;
  highest.level = kMaxLevel;
  EXPECT_GE(Search(probe, *records_, highest).size(), 2u);
}

// The copies tie with their originals: a cut between two tied entries keeps the earlier one.
TEST_F(Gallery, ATopCountKeepsTheFirstOfTheRankingTiesInGalleryOrder) {
  const Record& bytes = Template(6, 0);
  const Probe probe = *Probe::Decode(Bytes(bytes));
  const std::vector<Hit> ranking = Ranking(bytes);
  for (const size_t top : {size_t{1}, size_t{2}, size_t{7}, size_t{69}, size_t{70}, size_t{500}}) {
    SearchOptions options;
    options.top = top;
    const std::vector<Hit> expected(ranking.begin(),
                                    ranking.begin() + std::min(top, ranking.size()));
    ExpectSame(Search(probe, *records_, options), expected);
  }
  SearchOptions both;
  both.top = 3;
  both.level = 1;
  const std::vector<Hit> cut = Search(probe, *records_, both);
  ASSERT_EQ(cut.size(), 2u);  // finger 6 and its copy; no impostor reaches level 1 here
  EXPECT_EQ(cut[0].index, 6u);
  EXPECT_EQ(cut[1].index, kFingers + 2u);
}

TEST(Record, AnUnreadableTemplateDecodesToNothing) {
  templategen::TemplateFields empty = matcher::testing::Lattice(4);
  empty.countByte = 0;
  const Record bytes = templategen::Encode(empty, templategen::ByteOrder::kBigEndian);
  EXPECT_FALSE(search::Record::Decode(Bytes(bytes)).has_value());
  EXPECT_FALSE(Probe::Decode(Bytes(bytes)).has_value());
  EXPECT_FALSE(Score(Bytes(bytes), Bytes(bytes)).has_value());
}

}  // namespace
}  // namespace dactyl::search

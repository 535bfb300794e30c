// The production matcher against the plain transcription in reference_matcher.cpp: the same
// integers at every step, for genuine and impostor pairs and for templates no reader would make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dactyl/matcher/tests/fixtures.h"
#include "dactyl/matcher/tests/reference_matcher.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

// Templates a damaged card or a hostile caller could present: fields at the ends of their
// ranges, directions up to 511, points crowded together or off the image.
std::vector<Record> HostileCorpus(int size) {
  templategen::Generator g(77);
  std::vector<Record> corpus;
  for (int k = 0; k < size; ++k) {
    // The six residues of k take turns: 0 and 3 give random bytes, 1 a crowded template, 4 a
    // lattice, 2 and 5 points spread over the whole coordinate range. So k = 7 is crowded and k =
    // 8 is spread.
    if (k % 3 == 0) {
      Record r = g.RandomBytes();
      r[0] = static_cast<uint8_t>(g.Uniform(1, 255));  // most random records then parse
      r[2] = static_cast<uint8_t>(g.Uniform(1, 255));
      r[3] = static_cast<uint8_t>(g.Uniform(1, 255));
      corpus.push_back(r);
      continue;
    }
    TemplateFields f;
    const int n = g.Uniform(1, 60);
    for (int i = 0; i < n; ++i) {
      if (k % 6 == 1) {  // crowded, any direction a record can hold
        f.minutiae.push_back({g.Uniform(100, 160), g.Uniform(100, 160), g.Uniform(0, 511),
                              g.Uniform(0, 15), g.Uniform(0, 1)});
      } else if (k % 6 == 4) {
        // On a lattice with directions along it: many neighbours at phi exactly 0, many ties.
        f.minutiae.push_back({8 * g.Uniform(8, 24), 8 * g.Uniform(8, 24), 45 * g.Uniform(0, 7),
                              g.Uniform(0, 15), g.Uniform(0, 1)});
      } else {
        f.minutiae.push_back({g.Uniform(0, 511), g.Uniform(0, 511), g.Uniform(0, 359),
                              g.Uniform(0, 15), g.Uniform(0, 1)});
      }
    }
    // About one template in four carries the count byte 255, although at most 60 minutiae were put
    // in.
    f.countByte = g.Uniform(0, 3) == 0 ? 255 : -1;
    f.quality = g.Uniform(0, 255);
    for (auto& row : f.maskRows)
      row = g.Uniform(0, 3) == 0 ? static_cast<uint16_t>(g.Uniform(0, 65535)) : 0;
    f.reference1X = 2 * g.Uniform(0, 255);
    f.reference1Y = 2 * g.Uniform(0, 255);
    // A zero coordinate can decide whether a reference point counts as present, so about a third
    // of the templates get x = 0 here on purpose; chance alone would give it once in 256.
    f.reference2X = g.Uniform(0, 2) == 0 ? 0 : 2 * g.Uniform(0, 255);
    f.reference2Y = 2 * g.Uniform(0, 255);
    f.patternA = g.Uniform(0, 1) * 128;
    f.patternB = g.Uniform(0, 2);
    corpus.push_back(templategen::Encode(f, g.RandomOrder()));
  }
  return corpus;
}

// Parses one record both ways and holds the results together field by field. The verdicts come
// first: a record refused by one side must be refused by the other, and then there is nothing more
// to compare. The counts are asserted before the loops, which run to fast.count and index both
// templates with it.
void ExpectSameParse(const Record& record) {
  ParsedTemplate fast;
  static reference::Template slow;
  const bool fastOk = ParseTemplate(Bytes(record), fast);
  ASSERT_EQ(fastOk, reference::Parse(record.data(), slow));
  if (!fastOk) return;
  ASSERT_EQ(fast.count, slow.count);
  EXPECT_EQ(fast.variant, slow.variant);
  EXPECT_EQ(fast.quality, slow.quality);
  EXPECT_EQ(fast.patternFlag, slow.patternFlag);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(fast.reference[k].x, slow.refX[k]);
    EXPECT_EQ(fast.reference[k].y, slow.refY[k]);
  }
  for (int row = 0; row < kGridRows; ++row) {
    for (int column = 0; column < kGridColumns; ++column) {
      ASSERT_EQ(fast.CellMasked(row, column), slow.grid[row][column] != 0);
    }
  }
  // The map is kept capped at the largest quality, which is all the comparison reads of it.
  for (int r = 0; r < kQualityRows; ++r) {
    for (int c = 0; c < kQualityColumns; ++c) {
      // The same constant masks the stored byte, dropping its other bits, and caps the reference's
      // value, so a quality above the cap must have been stored as the cap itself.
      ASSERT_EQ(fast.block[r * kQualityColumns + c] & kBlockQuality,
                std::min<int>(slow.qualityMap[r][c], kBlockQuality));
    }
  }
  for (int i = 0; i < fast.count; ++i) {
    const Minutia& m = fast.minutiae[i];
    const reference::Minutia& r = slow.minutiae[i];
    ASSERT_TRUE(m.x == r.x && m.y == r.y && m.theta == r.theta && m.quality == r.q &&
                m.kind == r.kind);
    const reference::LocalStructure& ls = slow.local[i];
    // Structure rebuilds the list from the neighbour bits, sorted by phi and then by index.
    // Comparing position by position therefore checks the reference's order as well as its
    // entries.
    const std::vector<IndexedEntry> stored = Structure(fast, i);
    ASSERT_EQ(static_cast<int>(stored.size()), ls.count) << i;
    for (int k = 0; k < ls.count; ++k) {
      const reference::Neighbour& n = ls.neighbours[k];
      ASSERT_EQ(Fields(stored[k].entry), std::tuple(int{n.phi}, int{n.d}, int{n.rho}, int{n.kind}))
          << i << " " << k;
    }
    // An empty structure has no last entry: back() below would be undefined on it, so
    // lastNeighbour is not looked at there.
    if (ls.count == 0) continue;
    // The last in order is the neighbour with the largest phi and, where several share that phi,
    // the one with the highest index, because the sort is stable over ascending indices.
    ASSERT_EQ(fast.lastNeighbour[i], stored.back().neighbour) << i;
    ASSERT_EQ((fast.phiZero >> i & 1) != 0,
              std::any_of(stored.begin(), stored.end(),
                          [](const IndexedEntry& e) { return e.entry.phi == 0; }))
        << i;
  }
}

// Every intermediate integer of one comparison: all similarities, the six candidates, each
// candidate's rotation results, the final score.
void ExpectSameComparison(const Record& first, const Record& second) {
  // Static, so each call overwrites what the last one left. If the first record fails to parse,
  // the && below skips the second and B keeps an earlier template; the return on !parsed comes
  // before either is read.
  static ParsedTemplate A, B;
  static reference::Template RA, RB;
  const bool parsed = ParseTemplate(Bytes(first), A) && ParseTemplate(Bytes(second), B);
  const auto slowScore = reference::Compare(first.data(), second.data());
  // Asserted before the early return, so that pairs with an unparsable record are held to the
  // reference's answer too.
  ASSERT_EQ(CompareTemplates(Bytes(first), Bytes(second)), slowScore);
  if (!parsed) return;
  reference::Parse(first.data(), RA);
  reference::Parse(second.data(), RB);
  static SimilarityMatrix similarity;
  Similarities(A, B, similarity);
  for (int a = 0; a < A.count; ++a) {
    for (int b = 0; b < B.count; ++b) {
      // The production matrix holds 0 where the kinds differ; the reference is asked only about
      // pairs of one kind.
      if (A.minutiae[a].kind != B.minutiae[b].kind) continue;
      ASSERT_EQ(similarity.value[a][b], reference::Similarity(RA, a, RB, b))
          << a << " " << b << (B.withinTurn ? "" : " beyond a turn");
    }
  }
  const Candidates fast = SelectCandidates(A, B);
  const std::vector<reference::Candidate> slow = reference::SelectCandidates(RA, RB);
  ASSERT_EQ(fast.count, static_cast<int>(slow.size()));
  for (int k = 0; k < fast.count; ++k) {
    ASSERT_EQ(fast.pairs[k].similarity, slow[k].sim) << k;
    ASSERT_EQ(fast.pairs[k].a, slow[k].a) << k;
    ASSERT_EQ(fast.pairs[k].b, slow[k].b) << k;
    // Both sides score the same pair, since a and b have just been found equal. A mismatch here
    // thus lies in the scoring, not in the selection.
    const CandidateResult fr = ScoreCandidate(A, B, fast.pairs[k]);
    const reference::RotationResult sr = reference::ScoreCandidate(RA, RB, slow[k]);
    ASSERT_EQ(fr.score, sr.score) << k;
    ASSERT_EQ(fr.pairs, sr.pairs) << k;
  }
  ASSERT_EQ(CompareParsed(A, B), slowScore);
  static std::unique_ptr<Probe> probe;
  // The new probe is built in full before the assignment frees the previous one, so two exist for
  // a moment.
  probe = std::make_unique<Probe>(A);
  static SimilarityMatrix throughProbe;
  Similarities(*probe, B, throughProbe);
  for (int a = 0; a < A.count; ++a) {
    // Compares the first B.count values of row a as bytes, including those where the kinds differ,
    // so the zeros there must agree as well. A failure names the row only, not the column.
    ASSERT_EQ(std::memcmp(throughProbe.value[a], similarity.value[a], B.count * sizeof(int16_t)), 0)
        << a;
  }
  ASSERT_EQ(CompareParsed(*probe, B), slowScore);
}

TEST(Equivalence, ParsingMatchesTheReference) {
  for (const Record& r : templategen::MakeCorpus(5, 200, 2)) ExpectSameParse(r);
  for (const Record& r : HostileCorpus(1500)) ExpectSameParse(r);
}

TEST(Equivalence, GenuineAndImpostorComparisonsMatchTheReference) {
  constexpr int kFingers = 300, kImpressions = 3;
  const std::vector<Record> corpus = templategen::MakeCorpus(99, kFingers, kImpressions);
  for (int f = 0; f < kFingers; ++f) {
    // Impressions of one finger lie side by side. For f = 0 the pairs are 0 with 1 and 2 with 0,
    // both genuine, then 0 with 4 (finger 1) and 1 with 23 (finger 7). The remainder wraps the
    // last fingers round to the first: for f = 299, 897 + 4 becomes 1.
    const int base = f * kImpressions;
    ExpectSameComparison(corpus[base], corpus[base + 1]);
    ExpectSameComparison(corpus[base + 2], corpus[base]);
    ExpectSameComparison(corpus[base], corpus[(base + kImpressions + 1) % corpus.size()]);
    ExpectSameComparison(corpus[base + 1], corpus[(base + 7 * kImpressions + 2) % corpus.size()]);
    // A failed ASSERT leaves only the helper it stands in, so the loop has to ask for itself
    // whether to stop.
    if (HasFatalFailure()) return;
  }
}

// Minutiae along a line, all turned alike: every structure's entries share a handful of buckets,
// so a search walks runs far longer than the sixteen distances it holds up at once.
TEST(Equivalence, LongBucketRunsMatchTheReference) {
  for (const int spacing : {3, 5, 9}) {
    TemplateFields line;
    // At spacing 3 the line runs from x = 40 to 157, at spacing 9 to 391. Kinds alternate along
    // it, so both kinds of owner get long runs.
    for (int k = 0; k < 40; ++k) line.minutiae.push_back({40 + spacing * k, 150, 10, 9, k % 2});
    TemplateFields shifted = line;
    for (auto& m : shifted.minutiae) m.y += 3;
    // The two records are written in opposite byte orders, so the second comparison also crosses
    // them.
    const Record a = templategen::Encode(line, ByteOrder::kBigEndian);
    const Record b = templategen::Encode(shifted, ByteOrder::kLittleEndian);
    ExpectSameComparison(a, a);
    ExpectSameComparison(a, b);
    if (HasFatalFailure()) return;
  }
}

TEST(Equivalence, HostileComparisonsMatchTheReference) {
  const std::vector<Record> hostile = HostileCorpus(1200);
  const std::vector<Record> genuine = templategen::MakeCorpus(3, 300, 1);
  // Neighbours in the corpus come from different branches of the generator, so random bytes meet
  // crowded points, crowded points meet spread ones, and so on.
  for (size_t k = 0; k + 1 < hostile.size(); ++k) {
    ExpectSameComparison(hostile[k], hostile[k + 1]);
    // Both orders are run because the sides play different parts: the neighbours of the second
    // template look up partners among those of the first.
    ExpectSameComparison(hostile[k], genuine[k % genuine.size()]);
    ExpectSameComparison(genuine[k % genuine.size()], hostile[k]);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace dactyl::matcher

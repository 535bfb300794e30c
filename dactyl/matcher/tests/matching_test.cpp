#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

constexpr CandidatePair kFirstWithFirst{0, 0, 0};

TEST(ScoreRotation, TwelveDegreesPairForEqualKindsOnly) {
  struct Case {
    int turn;
    bool otherKind, paired;
  } cases[] = {{0, false, true}, {12, false, true}, {13, false, false}, {-12, false, true},
               {10, true, true}, {11, true, false}, {12, true, false}};
  const TemplateFields fieldsA = Lattice(10);
  const ParsedTemplate A = Parse(fieldsA);
  constexpr int kTurned = 6;
  for (const Case& c : cases) {
    TemplateFields fieldsB = fieldsA;
    fieldsB.minutiae[kTurned].theta += c.turn;
    if (c.otherKind) fieldsB.minutiae[kTurned].kind ^= 1;
    const ParsedTemplate B = Parse(fieldsB);
    EXPECT_EQ(ScoreRotation(A, B, kFirstWithFirst, 0).pairs, c.paired ? 9 : 8)
        << c.turn << (c.otherKind ? " other kind" : " same kind");
  }
}

// Masks every block of the grid except those holding the given pixels.
std::array<uint16_t, 19> OpenOnly(std::span<const Point> pixels) {
  std::array<uint16_t, 19> rows;
  rows.fill(0xFFFF);
  for (const Point& p : pixels) rows[p.y / 16] &= static_cast<uint16_t>(~(1u << (15 - p.x / 16)));
  return rows;
}

TEST(ScoreRotation, KeepingTooFewOfEitherSideScoresZero) {
  // With no turn the candidate's minutia sits at (40, 40); the images of the minutiae to its right
  // land one pixel further left.
  const Point images[] = {{79, 40}, {119, 40}, {159, 40}, {199, 40}};
  struct Case {
    int count, open;
    bool maskA, scores;
  } cases[] = {
      {13, 4, false, true},   // 4 of 13 kept in B's frame: a quarter is enough
      {13, 3, false, false},  // 3 of 13: under a quarter
      {13, 3, true, false},   // the same on A's side
      {5, 3, false, true},    // 3 kept, the least that scores
      {5, 2, false, false},   // 2 kept: too few whatever the count
  };
  for (const Case& c : cases) {
    const TemplateFields fields = Lattice(c.count);
    TemplateFields masked = fields;
    masked.maskRows = OpenOnly(std::span<const Point>(images, c.open));
    const ParsedTemplate A = Parse(c.maskA ? masked : fields);
    const ParsedTemplate B = Parse(c.maskA ? fields : masked);
    const CandidateResult r = ScoreRotation(A, B, kFirstWithFirst, 0);
    EXPECT_EQ(r.score > 0, c.scores) << c.count << " " << c.open << " " << c.maskA;
    if (!c.scores) {
      EXPECT_EQ(r.pairs, 0);
    }
  }
}

TEST(RotationScore, EachDivisionTruncatesWhereItStands) {
  struct Case {
    int all, inner, unmatched, unmatchedInner, pairs, score;
  } cases[] = {
      {100, 0, 10, 10, 4, 38},  // S = 90 + 64
      {100, 0, 10, 10, 5, 38},
      {100, 0, 10, 10, 2, 19},  // P = 2 halves S before the final division
      {100, 0, 10, 10, 1, 9},
      {30, 30, 40, 40, 4, 15},  // 12 + 19 + 12 + 19; one division of the sum would give 16
      {25, 0, 200, 10, 3, 1},   // (3 * 6) / 4 = 4; 3 * (6 / 4) would give 0
      {0, 0, 10, 10, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotationScore(c.all, c.inner, c.unmatched, c.unmatchedInner, c.pairs), c.score)
        << c.all << " " << c.inner << " " << c.unmatched << " " << c.unmatchedInner << " "
        << c.pairs;
  }
}

struct References {
  Point a1, a2, b1, b2;
  bool flagA = false, flagB = false;
  uint16_t maskRowA = 0, maskRowB = 0;  // applied to mask row 4 (pixels y 64..79)
};

int PenaltyFor(const References& r) {
  auto fields = [](Point p1, Point p2, bool flag, uint16_t maskRow) {
    TemplateFields f = Lattice(3);
    f.reference1X = p1.x;
    f.reference1Y = p1.y;
    f.reference2X = p2.x;
    f.reference2Y = p2.y;
    f.patternB = flag ? 1 : 0;
    f.maskRows[4] = maskRow;
    return f;
  };
  const ParsedTemplate A = Parse(fields(r.a1, r.a2, r.flagA, r.maskRowA));
  const ParsedTemplate B = Parse(fields(r.b1, r.b2, r.flagB, r.maskRowB));
  // With no turn and the origin below and right of every point, points map unchanged.
  const Transform same(250, 290, 250, 290, 0);
  return ReferencePenalty(A, B, same, same);
}

TEST(ReferencePenalty, BothSidesPayForDistanceBeyondTheTolerance) {
  struct Case {
    References refs;
    int penalty;
  } cases[] = {
      {{{100, 100}, {}, {100, 150}, {}}, 50 - 16},
      {{{100, 100}, {}, {100, 150}, {}, false, true}, 50 - 32},
      {{{100, 100}, {}, {100, 110}, {}}, 0},
      {{{100, 100}, {}, {200, 200}, {}}, 80 - 16},   // nothing nearer than the start value
      {{{100, 100}, {}, {200, 200}, {90, 100}}, 0},  // B's second image is near
      // A's second point counts with one zero coordinate.
      {{{200, 200}, {0, 60}, {10, 60}, {}}, 0},
      // A point with a zero coordinate is absent: only A has one.
      {{{100, 100}, {}, {0, 150}, {}}, 32},
  };
  for (const Case& c : cases) EXPECT_EQ(PenaltyFor(c.refs), c.penalty);
}

TEST(ReferencePenalty, OneSidedPointsPayWhenTheirNineCellsAreUsableInTheOther) {
  struct Case {
    References refs;
    int penalty;
  } cases[] = {
      {{}, 0},
      {{{120, 140}, {}, {}, {}}, 32},
      {{{120, 140}, {}, {}, {}, true}, 16},
      {{{120, 140}, {60, 60}, {}, {}}, 64},
      {{{}, {}, {120, 140}, {}}, 32},
      {{{}, {}, {120, 140}, {}, false, true}, 16},
      // Row 4 of B masks pixels y 64..79 across the image: (60, 60) has a masked cell below it.
      {{{120, 140}, {60, 60}, {}, {}, false, false, 0, 0xFFFF}, 32},
      // The grid's edge: cells beyond it count as masked.
      {{{4, 140}, {}, {}, {}}, 0},
      {{{248, 140}, {}, {}, {}}, 0},
      {{{120, 298}, {}, {}, {}}, 0},
      {{{16, 16}, {}, {}, {}}, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PenaltyFor(c.refs), c.penalty) << c.refs.a1.x << "," << c.refs.a1.y;
  }
}

TEST(SelectCandidates, FewerThanSixPairsRepeatTheLastChosen) {
  // Minutiae too far apart to be neighbours: every similarity is 0 and list order decides.
  TemplateFields fieldsA, fieldsB;
  fieldsA.minutiae = {{20, 20, 0, 9, 0}, {200, 20, 0, 9, 0}, {20, 250, 0, 9, 1}};
  fieldsB.minutiae = {{20, 20, 0, 9, 0}, {200, 20, 0, 9, 1}, {20, 250, 0, 9, 1}};
  const Candidates c = SelectCandidates(Parse(fieldsA), Parse(fieldsB));
  ASSERT_EQ(c.count, 6);
  const int expected[][2] = {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {2, 2}, {2, 2}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(c.pairs[k].a, expected[k][0]) << k;
    EXPECT_EQ(c.pairs[k].b, expected[k][1]) << k;
    EXPECT_EQ(c.pairs[k].similarity, 0);
  }
}

TEST(SelectCandidates, NoPairOfEqualKindsLeavesNothingToScore) {
  TemplateFields fieldsA = Lattice(4), fieldsB = Lattice(4);
  for (auto& m : fieldsA.minutiae) m.kind = 0;
  for (auto& m : fieldsB.minutiae) m.kind = 1;
  const ParsedTemplate A = Parse(fieldsA), B = Parse(fieldsB);
  EXPECT_EQ(SelectCandidates(A, B).count, 0);
  EXPECT_EQ(CompareParsed(A, B), 0);
}

TEST(CombineCandidates, TheBestIsAveragedWithTheFirstConsistentRunnerUp) {
  // Candidate i pairs minutia i with minutia i. In B, the minutiae listed as inconsistent sit
  // 100 pixels further away from everything than in A.
  struct Case {
    int scores[6];
    std::initializer_list<int> inconsistent;
    int score;
  } cases[] = {
      {{50, 40, 30, 0, 0, 0}, {}, 45},
      {{50, 40, 30, 0, 0, 0}, {1}, 40},
      {{50, 40, 30, 0, 0, 0}, {1, 2}, 25},  // no consistent second: half the best
      {{10, 60, 50, 40, 30, 20}, {0, 2, 3, 4, 5}, 30},
      {{10, 60, 50, 40, 30, 20}, {2, 3, 4, 5}, 35},  // the fifth try still counts
      {{40, 70, 70, 0, 0, 0}, {}, 70},               // ties go to the first
      {{51, 0, 0, 0, 0, 0}, {}, 25},
  };
  for (const Case& c : cases) {
    ParsedTemplate A{}, B{};
    Candidates candidates{6, {}};
    for (int i = 0; i < 6; ++i) {
      A.minutiae[i] = {static_cast<int16_t>(100 + 5 * i), 100, 0, 0, 0};
      B.minutiae[i] = A.minutiae[i];
      candidates.pairs[i] = {0, i, i};
    }
    for (int i : c.inconsistent) B.minutiae[i].y = 300;
    EXPECT_EQ(CombineCandidates(c.scores, candidates, A, B), c.score);
  }
}

TEST(MatchesAtLevel, LevelsClampAndThresholdsAreInclusive) {
  struct Case {
    int score, level;
    bool matches;
  } cases[] = {{38, 3, true},  {37, 3, false}, {38, 4, false}, {20, 0, true},
               {19, 0, false}, {20, -7, true}, {65, 9, true},  {64, 9, false},
               {28, 2, true},  {50, 4, true},  {65, 5, true},  {64, 5, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesAtLevel(c.score, c.level), c.matches) << c.score << " @ " << c.level;
  }
}

TEST(CompareTemplates, FailsWhenEitherRecordCannotBeParsed) {
  TemplateFields empty = Lattice(5);
  empty.countByte = 0;
  const Record good = templategen::Encode(Lattice(5), ByteOrder::kBigEndian);
  const Record bad = templategen::Encode(empty, ByteOrder::kBigEndian);
  EXPECT_FALSE(CompareTemplates(Bytes(good), Bytes(bad)).has_value());
  EXPECT_FALSE(CompareTemplates(Bytes(bad), Bytes(good)).has_value());
  EXPECT_TRUE(CompareTemplates(Bytes(good), Bytes(good)).has_value());
}

class Corpus : public ::testing::Test {
 protected:
  static constexpr int kFingers = 200;
  static void SetUpTestSuite() { corpus_ = new auto(templategen::MakeCorpus(2024, kFingers, 2)); }
  static void TearDownTestSuite() { delete corpus_; }
  static int Score(int i, int j) {
    return *CompareTemplates(Bytes((*corpus_)[i]), Bytes((*corpus_)[j]));
  }
  static std::vector<Record>* corpus_;
};
std::vector<Record>* Corpus::corpus_;

TEST_F(Corpus, EveryTemplateMatchesItselfAtTheHighestLevel) {
  for (size_t i = 0; i < corpus_->size(); ++i) {
    EXPECT_TRUE(MatchesAtLevel(Score(i, i), kMaxLevel)) << i << " scored " << Score(i, i);
  }
}

TEST_F(Corpus, GenuinePairsMatchFarMoreOftenThanImpostors) {
  int genuine = 0, impostor = 0;
  for (int f = 0; f < kFingers; ++f) {
    genuine += MatchesAtLevel(Score(2 * f, 2 * f + 1), 3);
    impostor += MatchesAtLevel(Score(2 * f, 2 * ((f + 1) % kFingers) + 1), 3);
  }
  std::printf("level 3: %d of %d genuine pairs match, %d of %d impostor pairs\n", genuine, kFingers,
              impostor, kFingers);
  EXPECT_GE(genuine, kFingers * 7 / 10);
  EXPECT_LE(impostor, kFingers / 20);
}

}  // namespace
}  // namespace dactyl::matcher

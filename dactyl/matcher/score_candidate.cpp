#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

// The minutia m at (x, y) with direction theta, seen from (cx, cy).
inline void SeeFrom(int cx, int cy, int x, int y, int theta, const Minutia& m, Polar& p) {
  const int dx = x - cx, dy = y - cy;
  p.dir = static_cast<int16_t>(PointAngle(dy, dx));
  p.dist = static_cast<int16_t>(RoundDistance(dx * dx + dy * dy));
  p.x = static_cast<int16_t>(x);
  p.y = static_cast<int16_t>(y);
  p.theta = static_cast<int16_t>(theta);
  p.quality = m.quality;
  p.kind = m.kind;
}

int SquaredDistance(int x1, int y1, int x2, int y2) {
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
}

// Kept B minutiae as sets (bit j for LB entry j): by direction from the centre in spans as wide
// as the largest direction difference a pair may have, and by distance in bands as wide as the
// range of distances a pair may span. Every contender of an A entry lies in the three spans around
// its direction and the two bands around its distance, which leaves next to nothing to test.
class ContenderSets {
  static_assert(kMaxMinutiae <= 64, "a set is one 64-bit word");

 public:
  static ContenderKey KeyOf(int dir, int dist) {
    return {static_cast<uint8_t>(dir / kSpanDegrees),
            static_cast<uint8_t>(std::max(dist - kPairDistanceCap, 0) / kBandWidth),
            static_cast<uint8_t>((dist + kPairDistanceCap) / kBandWidth)};
  }

  // Each entry joins the set of its own span and of the spans on either side, so that one set
  // answers for the three spans around a direction.
  ContenderSets(const Polar* polar, int count) {
    for (int j = 0; j < count; ++j) {
      const uint64_t bit = uint64_t{1} << j;
      const int span = polar[j].dir / kSpanDegrees;
      aroundSpan_[span == 0 ? kSpans - 1 : span - 1] |= bit;
      aroundSpan_[span] |= bit;
      aroundSpan_[span == kSpans - 1 ? 0 : span + 1] |= bit;
      byBand_[polar[j].dist / kBandWidth] |= bit;
    }
  }

  // The entries whose direction lies within kSpanDegrees and whose distance lies within
  // kPairDistanceCap of the key's, and a few more.
  uint64_t Around(ContenderKey key) const {
    return aroundSpan_[key.span] & (byBand_[key.nearBand] | byBand_[key.farBand]);
  }

 private:
  static constexpr int kSpanDegrees = kPairDirection;
  static constexpr int kSpans = kDegreesFull / kSpanDegrees;
  static constexpr int kBandWidth = 2 * kPairDistanceCap + 1;
  static constexpr int kBands = (kMaxDistance + kPairDistanceCap) / kBandWidth + 1;

  uint64_t aroundSpan_[kSpans] = {};
  uint64_t byBand_[kBands] = {};
};

// One template's minutiae as offsets from the candidate's minutia in it: what the transforms of
// all three rotations start from.
struct Offsets {
  double u[kMaxMinutiae], v[kMaxMinutiae];
};

// What does not change between the three rotations of one candidate: every A minutia as seen
// from the candidate's A minutia, untransformed, and both templates' offsets.
struct CandidateFrame {
  int ax, ay, bx, by;
  Offsets fromA, fromB;
  const CentreView* view;
};

void PrepareFrame(const ParsedTemplate& A, const CentreView& view, const ParsedTemplate& B,
                  const CandidatePair& c, CandidateFrame& frame) {
  frame.ax = A.minutiae[c.a].x;
  frame.ay = A.minutiae[c.a].y;
  frame.bx = B.minutiae[c.b].x;
  frame.by = B.minutiae[c.b].y;
  frame.view = &view;
  for (int i = 0; i < A.count; ++i) {
    frame.fromA.u[i] = A.minutiae[i].x - frame.ax;
    frame.fromA.v[i] = A.minutiae[i].y - frame.ay;
  }
  for (int j = 0; j < B.count; ++j) {
    frame.fromB.u[j] = B.minutiae[j].x - frame.bx;
    frame.fromB.v[j] = B.minutiae[j].y - frame.by;
  }
}

// One template's minutiae laid over the other's frame by one rotation: the image of every minutia
// and, in index order, those that survive the overlay.
struct Overlay {
  int x[kMaxMinutiae], y[kMaxMinutiae];
  uint8_t kept[kMaxMinutiae];
  int keptCount;
};

// Minutiae of `from` (other than the candidate's own) whose image lands on usable area of `to`.
// Every image is computed, then the kept ones are gathered without a branch per minutia.
void KeepOverlapping(const ParsedTemplate& from, int skip, const Transform& t,
                     const Offsets& offsets, const ParsedTemplate& to, Overlay& overlay) {
  t.MapOffsets(offsets.u, offsets.v, from.count, overlay.x, overlay.y);
  int count = 0;
  for (int i = 0; i < from.count; ++i) {
    const int x = overlay.x[i], y = overlay.y[i];
    const bool inside = static_cast<unsigned>(x - 1) < kImageWidth - 1 &&
                        static_cast<unsigned>(y - 1) < kImageHeight - 1;
    // Outside the image any pixel of the grid will do for the lookup; the result is not used.
    const bool masked = to.PixelMaskedWithin(inside ? x : 0, inside ? y : 0);
    overlay.kept[count] = static_cast<uint8_t>(i);
    count += inside & !masked & (i != skip);
  }
  overlay.keptCount = count;
}

bool TooFewKept(int kept, int total) {
  return kept <= kMinKeptExclusive || kKeptFractionDivisor * kept < total;
}

struct RotationWork {
  Overlay a, b;
  Polar polarB[kMaxMinutiae];       // LB: the kept B minutiae by their images, as b.kept
  int8_t partnerOfA[kMaxMinutiae];  // for each kept A minutia, as a.kept: its LB entry
  uint64_t pairedA;                 // bit i: a.kept[i] is paired (the sets keep loops over the
  uint64_t pairedB;                 // pairs free of a branch that goes either way)
  int pairs;
};

// The set of the first `count` entries of a list.
uint64_t FirstOf(int count) { return (uint64_t{1} << count) - 1; }

// Each A entry takes its cheapest contender in B, first in B order on ties, unless an earlier A
// entry already holds that one; the next best is never tried.
constexpr int kEntryBits = 6;  // an LB index, below 64
constexpr int kNoContender = std::numeric_limits<int>::max();

void PairGreedily(const CandidateFrame& frame, RotationWork& w) {
  w.pairedA = 0;
  w.pairedB = 0;
  w.pairs = 0;
  const ContenderSets contenders(w.polarB, w.b.keptCount);
  for (int i = 0; i < w.a.keptCount; ++i) {
    const int index = w.a.kept[i];
    const Polar& e = frame.view->polar[index];
    // The cheapest contender, the first in LB order on ties: the smallest of cost * 64 + j. Whether
    // a contender passes is a coin toss, so the tests are combined without branches.
    int best = kNoContender;
    for (uint64_t m = contenders.Around(frame.view->key[index]); m != 0; m &= m - 1) {
      const int j = std::countr_zero(m);
      const Polar& f = w.polarB[j];
      const int sum = e.dist + f.dist;
      const int dDist = std::abs(e.dist - f.dist);
      // The direction limit never exceeds 11, so it covers the plain 12-degree one as well.
      const int dDir = CircularDifference(e.dir - f.dir);
      const bool sameKind = e.kind == f.kind;
      const int dTheta = CircularDifference(e.theta - f.theta);
      const bool passes =
          (dDist <= std::min(kPairDistanceSlack + sum / kPairDistanceDivisor, kPairDistanceCap)) &
          (dDir <=
           std::max(kPairDirectionSlack - sum / kPairDirectionDivisor, kPairDirectionFloor)) &
          (dTheta <= (sameKind ? kPairThetaSameKind : kPairThetaOtherKind));
      const int cost = dDist + dDir + dTheta + (sameKind ? 0 : kPairOtherKindCost);
      best = std::min(best, passes ? cost << kEntryBits | j : kNoContender);
    }
    if (best == kNoContender) continue;
    const int winner = best & ((1 << kEntryBits) - 1);
    if (w.pairedB >> winner & 1) continue;
    w.pairedA |= uint64_t{1} << i;
    w.pairedB |= uint64_t{1} << winner;
    w.partnerOfA[i] = static_cast<int8_t>(winner);
    ++w.pairs;
  }
}

struct PairTotals {
  int all, inner;  // T and I
};

PairTotals ScorePairs(const CandidateFrame& frame, const RotationWork& w) {
  PairTotals totals{0, 0};
  for (uint64_t m = w.pairedA; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    const int a = w.a.kept[i];
    const Polar& e = frame.view->polar[a];
    const Polar& f = w.polarB[w.partnerOfA[i]];
    const int s =
        2 * std::min(e.quality, f.quality) + kPairBase +
        (e.kind == f.kind ? kPairSameKindBonus : 0) -
        (std::abs(e.x - f.x) + std::abs(e.y - f.y) + CircularDifference(e.theta - f.theta));
    totals.all += s;
    const int dB2 = SquaredDistance(f.x, f.y, frame.ax, frame.ay);
    if (std::min(frame.view->distanceSquared[a], dB2) / kInnerDivisor <= kInnerRadiusSquared) {
      totals.inner += s;
    }
  }
  return totals;
}

// Reference points mapped into the other frame; (0, 0) marks an absent one.
struct ReferenceImages {
  Point point[kReferencePoints];
  bool Present(int k) const { return point[k].x != 0 || point[k].y != 0; }
};

ReferenceImages MapReferences(const ParsedTemplate& t, const Transform& transform) {
  ReferenceImages images{};
  for (int k = 0; k < kReferencePoints; ++k) {
    const Point& p = t.reference[k];
    if (p.x == 0 || p.y == 0) continue;
    images.point[k] = {transform.X(p.x, p.y), transform.Y(p.x, p.y)};
  }
  return images;
}

// Both templates carry reference points: how far A's lie from B's images, beyond a tolerance.
int DistancePenalty(const ParsedTemplate& A, const ParsedTemplate& B,
                    const ReferenceImages& imagesB) {
  const Point& secondA = A.reference[1];
  const int countA = (secondA.x != 0 || secondA.y != 0) ? 2 : 1;
  const int countB = imagesB.Present(1) ? 2 : 1;
  int nearest = kReferenceStartSquared;
  for (int i = 0; i < countA; ++i) {
    for (int j = 0; j < countB; ++j) {
      const int d2 = SquaredDistance(A.reference[i].x, A.reference[i].y, imagesB.point[j].x,
                                     imagesB.point[j].y);
      if (d2 < nearest) nearest = d2;
    }
  }
  const int tolerance =
      (A.patternFlag || B.patternFlag) ? kReferenceToleranceFlag : kReferenceToleranceNoFlag;
  return std::max(static_cast<int>(std::sqrt(static_cast<double>(nearest))) - tolerance, 0);
}

bool NineCellsUnmasked(const ParsedTemplate& t, const Point& p) {
  const int row = p.y / kCellPixels, column = p.x / kCellPixels;
  for (int r = row - 1; r <= row + 1; ++r) {
    for (int c = column - 1; c <= column + 1; ++c) {
      if (t.CellMasked(r, c)) return false;
    }
  }
  return true;
}

// Only one template carries reference points: each that lands amid usable area of the other,
// where the other would have found one too, costs an amount.
int OneSidedPenalty(const ParsedTemplate& owner, const ReferenceImages& images,
                    const ParsedTemplate& other) {
  const int amount = owner.patternFlag ? kReferenceAmountFlag : kReferenceAmountNoFlag;
  int penalty = 0;
  for (int k = 0; k < kReferencePoints; ++k) {
    if (k > 0 && !images.Present(k)) continue;
    if (NineCellsUnmasked(other, images.point[k])) penalty += amount;
  }
  return penalty;
}

int PenaltyForImages(const ParsedTemplate& A, const ParsedTemplate& B,
                     const ReferenceImages& imagesA, const ReferenceImages& imagesB) {
  const bool hasA = imagesA.Present(0), hasB = imagesB.Present(0);
  if (hasA && hasB) return DistancePenalty(A, B, imagesB);
  if (hasA) return OneSidedPenalty(A, imagesA, B);
  if (hasB) return OneSidedPenalty(B, imagesB, A);
  return 0;
}

// What an unpaired minutia costs by the smaller of its quality and the quality map's entry where
// it lands; a quality has four bits, so the smaller one indexes this table.
constexpr auto kUnmatchedPenalties = [] {
  std::array<int, kQualityBits + 1> penalty{};
  for (int qm = 0; qm <= static_cast<int>(kQualityBits); ++qm) {
    penalty[qm] = qm > kUnmatchedQualityKnee
                      ? qm + (qm - kUnmatchedQualityKnee) * (qm - kUnmatchedQualityKnee)
                      : qm;
  }
  return penalty;
}();

struct Unmatched {
  int all, inner;  // U and Ui
};

// What a kept minutia left without a partner costs, by its quality and that of the other
// template where its image (inside the image, so never negative) lands.
void AddUnpaired(int quality, const ParsedTemplate& to, int x, int y, int centreX, int centreY,
                 Unmatched& u) {
  const int mapValue = to.qualityMap[static_cast<unsigned>(y) / kQualityBlockPixels]
                                    [static_cast<unsigned>(x) / kQualityBlockPixels];
  const int penalty = kUnmatchedPenalties[std::min(quality, mapValue)];
  u.all += penalty;
  u.inner += SquaredDistance(x, y, centreX, centreY) <= kUnmatchedInnerSquared ? penalty : 0;
}

Unmatched UnmatchedPenalties(const ParsedTemplate& A, const ParsedTemplate& B,
                             const CandidateFrame& frame, const RotationWork& w) {
  Unmatched u{0, 0};
  for (uint64_t m = FirstOf(w.a.keptCount) & ~w.pairedA; m != 0; m &= m - 1) {
    const int index = w.a.kept[std::countr_zero(m)];
    AddUnpaired(A.minutiae[index].quality, B, w.a.x[index], w.a.y[index], frame.bx, frame.by, u);
  }
  for (uint64_t m = FirstOf(w.b.keptCount) & ~w.pairedB; m != 0; m &= m - 1) {
    const Polar& f = w.polarB[std::countr_zero(m)];
    AddUnpaired(f.quality, A, f.x, f.y, frame.ax, frame.ay, u);
  }
  u.all = std::max(u.all, kUnmatchedFloor);
  u.inner = std::max(u.inner, kUnmatchedFloor);
  return u;
}

CandidateResult ScoreRotationIn(const ParsedTemplate& A, const ParsedTemplate& B,
                                const CandidatePair& c, const CandidateFrame& frame, int alpha,
                                RotationWork& w) {
  const Transform forward(frame.ax, frame.ay, frame.bx, frame.by, alpha);
  const Transform backward(frame.bx, frame.by, frame.ax, frame.ay, WrapHalfTurn(-alpha));
  KeepOverlapping(A, c.a, forward, frame.fromA, B, w.a);
  if (TooFewKept(w.a.keptCount, A.count)) return {0, 0};
  KeepOverlapping(B, c.b, backward, frame.fromB, A, w.b);
  if (TooFewKept(w.b.keptCount, B.count)) return {0, 0};

  for (int j = 0; j < w.b.keptCount; ++j) {
    const int index = w.b.kept[j];
    const Minutia& m = B.minutiae[index];
    SeeFrom(frame.ax, frame.ay, w.b.x[index], w.b.y[index], backward.Theta(m.theta), m,
            w.polarB[j]);
  }
  PairGreedily(frame, w);
  if (w.pairs == 0) return {0, 0};

  const PairTotals totals = ScorePairs(frame, w);
  const int penalty = ReferencePenalty(A, B, forward, backward);
  const Unmatched unmatched = UnmatchedPenalties(A, B, frame, w);
  return {RotationScore(std::max(totals.all - penalty, 0), std::max(totals.inner - penalty, 0),
                        unmatched.all, unmatched.inner, w.pairs),
          w.pairs};
}

}  // namespace

void ViewFrom(const ParsedTemplate& t, int centre, CentreView& view) {
  const Minutia& c = t.minutiae[centre];
  for (int i = 0; i < t.count; ++i) {
    const Minutia& m = t.minutiae[i];
    SeeFrom(c.x, c.y, m.x, m.y, m.theta, m, view.polar[i]);
    view.key[i] = ContenderSets::KeyOf(view.polar[i].dir, view.polar[i].dist);
    view.distanceSquared[i] = SquaredDistance(m.x, m.y, c.x, c.y);
  }
}

int RotationScore(int all, int inner, int unmatched, int unmatchedInner, int pairs) {
  int s = all * all / (all + unmatched) +
          kScoreRatio * all / std::max(unmatched, kScoreRatioFloor) +
          inner * inner / (inner + unmatchedInner) +
          kScoreRatio * inner / std::max(unmatchedInner, kScoreRatioFloor);
  if (pairs < kFullPairs) s = pairs * s / kFullPairs;
  return s / kScoreDivisor;
}

int ReferencePenalty(const ParsedTemplate& A, const ParsedTemplate& B, const Transform& forward,
                     const Transform& backward) {
  return PenaltyForImages(A, B, MapReferences(A, forward), MapReferences(B, backward));
}

CandidateResult ScoreRotation(const ParsedTemplate& A, const ParsedTemplate& B,
                              const CandidatePair& candidate, int alpha) {
  CentreView view;
  ViewFrom(A, candidate.a, view);
  CandidateFrame frame;
  PrepareFrame(A, view, B, candidate, frame);
  RotationWork work;
  return ScoreRotationIn(A, B, candidate, frame, alpha, work);
}

CandidateResult ScoreCandidate(const ParsedTemplate& A, const ParsedTemplate& B,
                               const CandidatePair& candidate) {
  CentreView view;
  ViewFrom(A, candidate.a, view);
  return ScoreCandidate(A, view, B, candidate);
}

CandidateResult ScoreCandidate(const ParsedTemplate& A, const CentreView& view,
                               const ParsedTemplate& B, const CandidatePair& candidate) {
  CandidateFrame frame;
  PrepareFrame(A, view, B, candidate, frame);
  RotationWork work;
  const int dTheta = WrapHalfTurn(A.minutiae[candidate.a].theta - B.minutiae[candidate.b].theta);
  CandidateResult best{0, 0};
  for (int step = -1; step <= 1; ++step) {
    const int alpha = WrapHalfTurn(dTheta + step * kRotationStep);
    const CandidateResult r = ScoreRotationIn(A, B, candidate, frame, alpha, work);
    if (r.score > best.score) best = r;
  }
  return best;
}

}  // namespace dactyl::matcher

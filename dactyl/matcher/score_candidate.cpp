#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

int SquaredDistance(int x1, int y1, int x2, int y2) {
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
}

// Pairing limits, by the sum of the two distances from the centre.
int PairDistanceLimit(int sum) {
  return std::min(kPairDistanceSlack + sum / kPairDistanceDivisor, kPairDistanceCap);
}
int PairDirectionLimit(int sum) {
  return std::max(kPairDirectionSlack - sum / kPairDirectionDivisor, kPairDirectionFloor);
}

// Sets bit `bit` in the cells first..last (at most kSpan of them) of a row of cells, or of a
// circle of `circle` cells when that is given (first may then lie up to a circle below 0, last up
// to a circle beyond its end). A fixed number of cells is visited, the last one again once the
// range is done, so that no branch depends on the range.
template <int kSpan>
void Mark(uint64_t* sets, int first, int last, uint64_t bit, int circle = 0) {
  for (int k = 0; k < kSpan; ++k) {
    int c = std::min(first + k, last);
    c += c < 0 ? circle : 0;
    c -= circle != 0 && c >= circle ? circle : 0;
    sets[c] |= bit;
  }
}

// A window of n whole degrees or pixels spans at most this many cells of 2^shift.
constexpr int CellsSpanned(int n, int shift) { return (n + (1 << shift) - 2) / (1 << shift) + 1; }

// Files minutia i, seen from the centre at polar p, under every cell where a partner could lie:
// within the distance cap of its distance, within the widest direction difference any partner's
// distance allows, within the larger orientation limit of its orientation.
void FileForPairing(const Polar& p, uint64_t bit, CentreView& view) {
  const int nearest = std::max(p.dist - kPairDistanceCap, 0);
  const int farthest = std::min(p.dist + kPairDistanceCap, kMaxDistance);
  Mark<CellsSpanned(2 * kPairDistanceCap + 1, kDistanceCellShift)>(
      view.byDistance, nearest >> kDistanceCellShift, farthest >> kDistanceCellShift, bit);
  const int spread = PairDirectionLimit(p.dist + nearest);
  Mark<CellsSpanned(2 * kPairDirectionSlack + 1, kDirectionCellShift)>(
      view.byDirection, (p.dir - spread) >> kDirectionCellShift,
      (p.dir + spread) >> kDirectionCellShift, bit, kDirectionCells);
  if (p.theta >= kDegreesFull) {
    // Beyond a full turn the circular difference is taken literally and may pass anywhere.
    for (uint64_t& set : view.byTheta) set |= bit;
    return;
  }
  Mark<CellsSpanned(2 * kPairThetaSameKind + 1, kThetaCellShift)>(
      view.byTheta, (p.theta - kPairThetaSameKind) >> kThetaCellShift,
      (p.theta + kPairThetaSameKind) >> kThetaCellShift, bit, kThetaCells);
}

// The minutia m at (x, y) with direction theta, seen from (cx, cy).
Polar SeeFrom(int cx, int cy, int x, int y, int theta, const Minutia& m) {
  const int dx = x - cx, dy = y - cy;
  const int d2 = dx * dx + dy * dy;
  return {static_cast<int16_t>(PointAngle(dy, dx)),
          static_cast<int16_t>(RoundDistance(d2)),
          static_cast<int16_t>(x),
          static_cast<int16_t>(y),
          static_cast<int16_t>(theta),
          m.quality,
          m.kind,
          d2};
}

// One template's minutiae laid over the other's frame by one rotation: the image of every minutia
// and the set of those that survive the overlay.
struct Overlay {
  int x[kOverlaySlots], y[kOverlaySlots];
  uint64_t kept;
  int keptCount;
};

// Minutiae of `from` (other than the candidate's own) whose image lands on usable area of `to`.
void KeepOverlapping(int count, int skip, const Transform& t, const double* u, const double* v,
                     const ParsedTemplate& to, Overlay& overlay) {
  overlay.kept = LayOver(t, u, v, count, to.block, overlay.x, overlay.y) & ~(uint64_t{1} << skip);
  overlay.keptCount = std::popcount(overlay.kept);
}

bool TooFewKept(int kept, int total) {
  return kept <= kMinKeptExclusive || kKeptFractionDivisor * kept < total;
}

// What does not change between the three rotations of one candidate.
struct CandidateFrame {
  int a, b;  // the candidate's minutiae
  int ax, ay, bx, by;
  const CentreView* view;
  double u[kOverlaySlots], v[kOverlaySlots];  // B's offsets from b, 0 behind the last
};

// What the pair scores read of LB, the kept B minutiae seen from the centre by their images:
// indexed by minutia.
struct SeenFromCentre {
  int16_t theta[kMaxMinutiae];
  int distanceSquared[kMaxMinutiae];
};

struct RotationWork {
  Overlay a, b;
  KeptSeen seen;
  SeenFromCentre lb;
  int best[kMaxMinutiae];  // each contended A minutia's cheapest contender: cost * 64 + j
  uint64_t contended;      // A minutiae with at least one contender
  int partnerOfA[kMaxMinutiae];
  uint64_t pairedA, pairedB;
  int pairs;
};

constexpr int kEntryBits = 6;  // a minutia index, below 64

// Every kept B minutia seen from the centre, offered to the kept A minutiae it could pair with;
// each A minutia keeps its cheapest contender, the first in B order on ties.
void FindContenders(const ParsedTemplate& B, const CandidateFrame& frame, const Transform& backward,
                    RotationWork& w) {
  const CentreView& view = *frame.view;
  w.contended = 0;
  KeptSeen& seen = w.seen;
  const int count = SeeKept(w.b.kept, w.b.x, w.b.y, B.minutiae, backward, frame.ax, frame.ay,
                            {view.byDirection, view.byDistance, view.byTheta}, w.a.kept, seen);
  for (int k = 0; k < count; ++k) {
    const int j = seen.index[k];
    const int fDir = seen.dir[k], fDist = seen.dist[k], fTheta = seen.theta[k];
    const int fKind = B.minutiae[j].kind;
    w.lb.theta[j] = static_cast<int16_t>(fTheta);
    w.lb.distanceSquared[j] = seen.distanceSquared[k];
    for (uint64_t candidates = seen.candidates[k]; candidates != 0; candidates &= candidates - 1) {
      const int i = std::countr_zero(candidates);
      const Polar& e = view.polar[i];
      const int sum = e.dist + fDist;
      const int dDist = std::abs(e.dist - fDist);
      const int dDir = CircularDifference(e.dir - fDir);
      const bool sameKind = e.kind == fKind;
      const int dTheta = CircularDifference(e.theta - fTheta);
      // The direction limit never exceeds 11, so it covers the plain 12-degree one as well.
      if (dDist > PairDistanceLimit(sum) || dDir > PairDirectionLimit(sum) ||
          dTheta > (sameKind ? kPairThetaSameKind : kPairThetaOtherKind)) {
        continue;
      }
      const int key =
          (dDist + dDir + dTheta + (sameKind ? 0 : kPairOtherKindCost)) << kEntryBits | j;
      const uint64_t bit = uint64_t{1} << i;
      w.best[i] = (w.contended & bit) ? std::min(w.best[i], key) : key;
      w.contended |= bit;
    }
  }
}

// Each A minutia, in index order, takes its cheapest contender unless an earlier one already holds
// it; the next best is never tried.
void PairGreedily(RotationWork& w) {
  w.pairedA = 0;
  w.pairedB = 0;
  w.pairs = 0;
  for (uint64_t m = w.contended; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    const int winner = w.best[i] & ((1 << kEntryBits) - 1);
    if (w.pairedB >> winner & 1) continue;
    w.pairedA |= uint64_t{1} << i;
    w.pairedB |= uint64_t{1} << winner;
    w.partnerOfA[i] = winner;
    ++w.pairs;
  }
}

struct PairTotals {
  int all, inner;  // T and I
};

PairTotals ScorePairs(const ParsedTemplate& B, const CandidateFrame& frame, const RotationWork& w) {
  PairTotals totals{0, 0};
  for (uint64_t m = w.pairedA; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    const int j = w.partnerOfA[i];
    const Polar& e = frame.view->polar[i];
    const Minutia& f = B.minutiae[j];
    const int s = 2 * std::min(e.quality, f.quality) + kPairBase +
                  (e.kind == f.kind ? kPairSameKindBonus : 0) -
                  (std::abs(e.x - w.b.x[j]) + std::abs(e.y - w.b.y[j]) +
                   CircularDifference(e.theta - w.lb.theta[j]));
    totals.all += s;
    if (std::min(e.distanceSquared, w.lb.distanceSquared[j]) / kInnerDivisor <=
        kInnerRadiusSquared) {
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
  const int penalty = kUnmatchedPenalties[std::min(quality, to.QualityAt(x, y))];
  u.all += penalty;
  u.inner += SquaredDistance(x, y, centreX, centreY) <= kUnmatchedInnerSquared ? penalty : 0;
}

Unmatched UnmatchedPenalties(const ParsedTemplate& A, const ParsedTemplate& B,
                             const CandidateFrame& frame, const RotationWork& w) {
  Unmatched u{0, 0};
  for (uint64_t m = w.a.kept & ~w.pairedA; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    AddUnpaired(A.minutiae[i].quality, B, w.a.x[i], w.a.y[i], frame.bx, frame.by, u);
  }
  for (uint64_t m = w.b.kept & ~w.pairedB; m != 0; m &= m - 1) {
    const int j = std::countr_zero(m);
    AddUnpaired(B.minutiae[j].quality, A, w.b.x[j], w.b.y[j], frame.ax, frame.ay, u);
  }
  u.all = std::max(u.all, kUnmatchedFloor);
  u.inner = std::max(u.inner, kUnmatchedFloor);
  return u;
}

CandidateResult ScoreRotationIn(const ParsedTemplate& A, const ParsedTemplate& B,
                                const CandidateFrame& frame, int alpha, RotationWork& w) {
  const Transform forward(frame.ax, frame.ay, frame.bx, frame.by, alpha);
  KeepOverlapping(A.count, frame.a, forward, frame.view->u, frame.view->v, B, w.a);
  if (TooFewKept(w.a.keptCount, A.count)) return {0, 0};
  const Transform backward(frame.bx, frame.by, frame.ax, frame.ay, WrapHalfTurn(-alpha));
  KeepOverlapping(B.count, frame.b, backward, frame.u, frame.v, A, w.b);
  if (TooFewKept(w.b.keptCount, B.count)) return {0, 0};

  FindContenders(B, frame, backward, w);
  PairGreedily(w);
  if (w.pairs == 0) return {0, 0};

  const PairTotals totals = ScorePairs(B, frame, w);
  const int penalty = ReferencePenalty(A, B, forward, backward);
  const int all = std::max(totals.all - penalty, 0), inner = std::max(totals.inner - penalty, 0);
  // Unpaired minutiae only ever lower a score, and cost at least the floor: when the score would
  // round to nothing even at the floor, it does so whatever they cost.
  if (RotationScore(all, inner, kUnmatchedFloor, kUnmatchedFloor, w.pairs) == 0) {
    return {0, w.pairs};
  }
  const Unmatched unmatched = UnmatchedPenalties(A, B, frame, w);
  return {RotationScore(all, inner, unmatched.all, unmatched.inner, w.pairs), w.pairs};
}

void PrepareFrame(const ParsedTemplate& A, const CentreView& view, const ParsedTemplate& B,
                  const CandidatePair& c, CandidateFrame& frame) {
  frame.a = c.a;
  frame.b = c.b;
  frame.ax = A.minutiae[c.a].x;
  frame.ay = A.minutiae[c.a].y;
  frame.bx = B.minutiae[c.b].x;
  frame.by = B.minutiae[c.b].y;
  frame.view = &view;
  for (int j = 0; j < kOverlaySlots; ++j) {
    frame.u[j] = j < B.count ? B.minutiae[j].x - frame.bx : 0;
    frame.v[j] = j < B.count ? B.minutiae[j].y - frame.by : 0;
  }
}

}  // namespace

void ViewFrom(const ParsedTemplate& t, int centre, CentreView& view) {
  const Minutia& c = t.minutiae[centre];
  std::memset(view.byDirection, 0, sizeof view.byDirection);
  std::memset(view.byDistance, 0, sizeof view.byDistance);
  std::memset(view.byTheta, 0, sizeof view.byTheta);
  std::fill(view.u, view.u + kOverlaySlots, 0);
  std::fill(view.v, view.v + kOverlaySlots, 0);
  for (int i = 0; i < t.count; ++i) {
    const Minutia& m = t.minutiae[i];
    view.polar[i] = SeeFrom(c.x, c.y, m.x, m.y, m.theta, m);
    view.u[i] = m.x - c.x;
    view.v[i] = m.y - c.y;
    FileForPairing(view.polar[i], uint64_t{1} << i, view);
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
  return ScoreRotationIn(A, B, frame, alpha, work);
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
    const CandidateResult r = ScoreRotationIn(A, B, frame, alpha, work);
    if (r.score > best.score) best = r;
  }
  return best;
}

}  // namespace dactyl::matcher

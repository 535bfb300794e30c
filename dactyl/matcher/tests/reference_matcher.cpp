/*
 * Scores how well two 256-byte records match, using plain loops and whole-number rounding. Compare
 * parses both records, takes six promising pairs of minutiae from SelectCandidates, scores each
 * pair as an anchor for laying one template over the other, and averages the best score with a
 * second one that fits it geometrically. Parse must succeed first, because it also builds the
 * neighbour lists, mask grid and quality map that the later steps read. Truncation, tie-breaking
 * and loop order all affect the result, so rearranging an expression can change scores.
 */
#include "dactyl/matcher/tests/reference_matcher.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace reference {
namespace {

// Gives the shorter way round, for differences of at most a full turn: 350 becomes 10.
int Circ(int d) { return std::abs(d) <= 180 ? std::abs(d) : 360 - std::abs(d); }

// Folds once into -180 < d <= 180, which is enough for -540 < d <= 540; -180 itself becomes 180.
int Wrap180(int d) {
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// Negative values go down by one before truncation: -2.5 gives -3, as a floor would, but an exact
// -3.0 gives -4.
int F(double r) { return r >= 0 ? static_cast<int>(r) : static_cast<int>(r - 1); }

// A turn by gamma degrees about (ox, oy), followed by a move of that point to (tx, ty); c and s
// hold the cosine and sine.
struct Transform {
  int ox, oy, tx, ty, gamma;
  double c, s;
};

Transform MakeTransform(int ox, int oy, int tx, int ty, int gamma) {
  Transform t{
      ox, oy, tx, ty, gamma, std::cos(gamma * 3.1415926 / 180), std::sin(gamma * 3.1415926 / 180)};
  // At gamma 0 the cosine is exactly 1; just below 1, an offset of 5 becomes 4.99... and F makes
  // it 4, while -5 stays -5.
  if (t.c == 1.0) t.c = 0.999999999999999;
  if (t.s == 1.0) t.s = 0.999999999999999;
  return t;
}

void Apply(const Transform& t, int x, int y, int theta, int& x2, int& y2, int& theta2) {
  int u = x - t.ox, v = y - t.oy;
  // Each product is truncated by itself. Truncating the sum, or folding the minus sign below into
  // F, would move some points by a pixel.
  x2 = t.tx + F(u * t.c) + F(v * t.s);
  y2 = t.ty + F(v * t.c) - F(u * t.s);
  theta2 = theta - t.gamma;
  // One fold is enough for theta 0..511 and gamma within a half turn, so theta2 ends in 0..359.
  if (theta2 < 0) theta2 += 360;
  if (theta2 >= 360) theta2 -= 360;
}

// Cells are 8 pixels wide, 38 rows by 32 columns; off the grid counts as masked.
bool Masked(const Template& t, int row, int col) {
  if (row < 0 || row >= 38 || col < 0 || col >= 32) return true;
  return t.grid[row][col] != 0;
}

int IntDiv(int a, int b) { return a / b; }  // C++ truncates toward zero

}  // namespace

// Whole degrees in 0..359, with dy given first; two equal points give 0. The arctangent covers
// only half a turn, so the signs choose the rest: dy = 1, dx = -1 gives -45 + 180 = 135.
int PointAngle(int dy, int dx) {
  int result;
  if (dy == 0) {
    result = dx >= 0 ? 0 : 180;
  } else if (dx == 0) {
    result = dy > 0 ? 90 : 270;
  } else {
    double r = std::atan(static_cast<double>(dy) / dx) * 57.295780490442965;
    int ri = static_cast<int>(std::round(r));
    if (dx > 0 && dy > 0)
      result = ri;
    else if (dx > 0)
      result = ri + 360;
    else
      result = ri + 180;
  }
  // A shallow negative slope rounds to 0 and then becomes 360: dy = -1, dx = 1000 must end as 0.
  if (result >= 360) result -= 360;
  if (result < 0) result += 360;
  return result;
}

void Map(int ox, int oy, int tx, int ty, int gamma, int x, int y, int theta, int& x2, int& y2,
         int& theta2) {
  Apply(MakeTransform(ox, oy, tx, ty, gamma), x, y, theta, x2, y2, theta2);
}

// Rounds to the nearest whole number by way of 32nds: for d2 = 3, 1.732 * 32 truncates to 55, and
// (55 + 16) / 32 = 2.
int RoundDistance(int d2) {
  return (static_cast<int>(std::sqrt(static_cast<double>(d2)) * 32) + 16) / 32;
}

// Reads 256 bytes. On failure it returns false and leaves t all zero.
bool Parse(const uint8_t* record, Template& t) {
  // Similarity relies on the cleared slots after the last neighbour, whose phi of 0 stops its
  // scan.
  std::memset(&t, 0, sizeof t);
  bool bigEndian = (record[0] == 0x03 && record[1] == 0x02) ||
                   (record[0] == 0x23 && record[1] == 0x01) ||
                   (record[0] == 0x03 && record[1] == 0x01);
  uint16_t W[128];
  for (int k = 0; k < 128; ++k) {
    W[k] = bigEndian ? static_cast<uint16_t>(record[2 * k] << 8 | record[2 * k + 1])
                     : static_cast<uint16_t>(record[2 * k + 1] << 8 | record[2 * k]);
  }
  if ((W[0] >> 8) == 0) return false;
  // 50 is what fits: the last minutia takes words 28 + 98 = 126 and 127.
  int n = W[1] & 0xFF;
  if (n > 50) n = 50;
  if (n == 0) return false;
  t.count = n;
  t.variant = W[0] & 0xFF;
  t.quality = W[1] >> 8;
  for (int i = 0; i < n; ++i) {
    // From the top bit down: nine bits each for x, y and theta, four for quality, one for kind.
    // Theta can therefore exceed 359.
    uint32_t V = static_cast<uint32_t>(W[28 + 2 * i]) * 65536 + W[29 + 2 * i];
    t.minutiae[i] = {static_cast<int>((V >> 23) & 511), static_cast<int>((V >> 14) & 511),
                     static_cast<int>((V >> 5) & 511), static_cast<int>((V >> 1) & 15),
                     static_cast<int>(V & 1)};
  }
  for (int k = 0; k < 2; ++k) {
    // Coordinates are stored halved. ScoreRotation takes a zero in either one as no reference
    // point.
    t.refX[k] = 2 * (W[22 + k] >> 8);
    t.refY[k] = 2 * (W[22 + k] & 0xFF);
  }
  t.patternA = W[24] >> 8;
  t.patternB = W[24] & 0xFF;
  // True only when patternB is 1 and patternA is 0 or 128, since doubling 128 wraps to 0.
  t.patternFlag = ((2 * t.patternA) % 256) * 256 + 2 * t.patternB == 2;

  for (int r = 0; r < 19; ++r) {
    for (int i = 0; i < 16; ++i) {
      if (W[3 + r] >> i & 1) {
        // Bit 15 covers columns 0 and 1, bit 0 covers columns 30 and 31.
        t.grid[2 * r][30 - 2 * i] = t.grid[2 * r][31 - 2 * i] = 1;
        t.grid[2 * r + 1][30 - 2 * i] = t.grid[2 * r + 1][31 - 2 * i] = 1;
      }
    }
  }
  // Quality 60 gives 9; below 6 the -1 wraps to 255, which never lowers a minutia's own quality in
  // UnmatchedPenalty.
  uint8_t fill = static_cast<uint8_t>((t.quality / 6 - 1) & 0xFF);
  for (int r = 0; r < 19; ++r) {
    for (int c = 0; c < 16; ++c) {
      t.qualityMap[r][c] = fill;
      // Masked blocks keep the fill, as do blocks with no minutia within 24 pixels of their
      // centre.
      if (t.grid[2 * r][2 * c]) continue;
      int cx = 8 + 16 * c, cy = 8 + 16 * r, sum = 0, count = 0;
      for (int i = 0; i < n; ++i) {
        int dx = t.minutiae[i].x - cx, dy = t.minutiae[i].y - cy;
        if (dx * dx + dy * dy <= 576) {
          sum += t.minutiae[i].q;
          ++count;
        }
      }
      if (count > 0) t.qualityMap[r][c] = static_cast<uint8_t>(sum / count);
    }
  }

  for (int i = 0; i < n; ++i) {
    const Minutia& mi = t.minutiae[i];
    LocalStructure& ls = t.local[i];
    ls.index = i;
    ls.quality = mi.q;
    ls.kind = mi.kind;
    ls.x = mi.x;
    ls.y = mi.y;
    ls.theta = mi.theta;
    Neighbour raw[50];
    int count = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      int dx = t.minutiae[j].x - mi.x, dy = t.minutiae[j].y - mi.y;
      int d2 = dx * dx + dy * dy;
      // Neighbours lie at most 110 pixels away, and a minutia at the same point is left out
      // because it has no direction.
      if (d2 == 0 || d2 > 12100) continue;
      int phi = PointAngle(dy, dx) - mi.theta;
      // A single fold, so a theta past 360 can leave phi negative: 0 - 400 + 360 = -40.
      if (phi < 0) phi += 360;
      int rho = t.minutiae[j].theta - mi.theta;
      if (rho < 0) rho += 360;
      raw[count++] = {static_cast<int16_t>(phi), static_cast<int16_t>(RoundDistance(d2)),
                      static_cast<int16_t>(rho), static_cast<int16_t>(t.minutiae[j].kind)};
    }
    // Selection by smallest phi, the first in index order on ties.
    bool taken[50] = {};
    for (int k = 0; k < count; ++k) {
      // 400 is above any phi, so each round finds an entry.
      int best = -1, bestPhi = 400;
      for (int m = 0; m < count; ++m) {
        if (!taken[m] && raw[m].phi < bestPhi) {
          bestPhi = raw[m].phi;
          best = m;
        }
      }
      taken[best] = true;
      ls.neighbours[k] = raw[best];
    }
    ls.count = count;
  }
  return true;
}

// Each neighbour of a adds 0, 20 or 30. Swapping the two templates can change the sum, since only
// a's neighbours are walked.
int Similarity(const Template& A, int a, const Template& B, int b) {
  const LocalStructure& la = A.local[a];
  const LocalStructure& lb = B.local[b];
  if (la.count == 0 || lb.count == 0) return 0;
  int sim = 0;
  for (int i = 0; i < la.count; ++i) {
    const Neighbour& e = la.neighbours[i];
    int k = -1;
    for (int m = 0; m < lb.count; ++m) {
      if (lb.neighbours[m].phi >= e.phi - 10) {
        k = m;
        break;
      }
    }
    // The last entry still gets a try. With e.phi 100 and a last phi of 89, the gap of 11 passes
    // below when the distances add up to less than 52.
    if (k < 0) k = lb.count - 1;
    int contribution = 0;
    // A phi of 0 ends the scan, whether it is an empty slot or a real neighbour straight along the
    // minutia.
    if (lb.neighbours[k].phi != 0) {
      while (k < 50 && lb.neighbours[k].phi != 0 && lb.neighbours[k].phi <= e.phi + 10) {
        const Neighbour& f = lb.neighbours[k++];
        int sum = e.d + f.d;
        if (std::abs(e.d - f.d) > 7 + sum / 64) continue;
        // The angle limit narrows with distance: 11 degrees for a sum of 40, 5 for a sum of 220.
        if (std::abs(e.phi - f.phi) > 11 - IntDiv(sum - 20, 32)) continue;
        if (Circ(e.rho - f.rho) > (e.kind == f.kind ? 12 : 10)) continue;
        // A match of the other kind earns 20, but the scan goes on in case one of the same kind
        // earns 30.
        contribution = 20;
        if (e.kind == f.kind) {
          contribution = 30;
          break;
        }
      }
    }
    sim += contribution;
  }
  return sim;
}

// Keeps up to three partners of the same kind for each a, then the six best overall. The strict
// comparisons let the earlier entry win ties.
std::vector<Candidate> SelectCandidates(const Template& A, const Template& B) {
  std::vector<Candidate> list;
  for (int a = 0; a < A.count; ++a) {
    std::vector<Candidate> mine;
    for (int b = 0; b < B.count; ++b) {
      if (B.minutiae[b].kind == A.minutiae[a].kind) mine.push_back({Similarity(A, a, B, b), a, b});
    }
    std::vector<bool> taken(mine.size());
    for (int k = 0; k < 3 && k < static_cast<int>(mine.size()); ++k) {
      int best = -1;
      for (size_t m = 0; m < mine.size(); ++m) {
        if (!taken[m] && (best < 0 || mine[m].sim > mine[best].sim)) best = static_cast<int>(m);
      }
      taken[best] = true;
      list.push_back(mine[best]);
    }
  }
  std::vector<Candidate> chosen;
  if (list.empty()) return chosen;
  std::vector<bool> taken(list.size());
  int last = -1;
  for (int k = 0; k < 6; ++k) {
    int best = -1;
    for (size_t m = 0; m < list.size(); ++m) {
      if (!taken[m] && (best < 0 || list[m].sim > list[best].sim)) best = static_cast<int>(m);
    }
    // With fewer than six pairs the last one is repeated, so the result holds either six entries
    // or none.
    if (best < 0) best = last;
    taken[best] = true;
    last = best;
    chosen.push_back(list[best]);
  }
  return chosen;
}

namespace {

// A minutia that lands on the other image: x, y, theta in its own frame, x2, y2, theta2 in the
// other's.
struct Kept {
  int x, y, theta, x2, y2, theta2, q, kind, index;
};

struct Polar {
  int dir, dist, theta, q, kind, index, x, y;
};

Polar MakePolar(int cx, int cy, int x, int y, int theta, int q, int kind, int index) {
  int dx = x - cx, dy = y - cy;
  return {PointAngle(dy, dx), RoundDistance(dx * dx + dy * dy), theta, q, kind, index, x, y};
}

// Since off-grid cells count as masked, a point in an edge row or column always fails.
bool NineCellsUnmasked(const Template& t, int x, int y) {
  int row = y / 8, col = x / 8;
  for (int r = row - 1; r <= row + 1; ++r) {
    for (int c = col - 1; c <= col + 1; ++c) {
      if (Masked(t, r, c)) return false;
    }
  }
  return true;
}

// Grows steeply above 10: 10 costs 10, but 15 costs 15 + 5 * 5 = 40.
int UnmatchedPenalty(int q, int mapValue) {
  int qm = q < mapValue ? q : mapValue;
  return qm > 10 ? qm + (qm - 10) * (qm - 10) : qm;
}

RotationResult ScoreRotation(const Template& A, const Template& B, const Candidate& c, int alpha) {
  const Minutia& as = A.minutiae[c.a];
  const Minutia& bs = B.minutiae[c.b];
  Transform fwd = MakeTransform(as.x, as.y, bs.x, bs.y, alpha);
  // Truncation keeps the two transforms from being exact inverses, so each template is mapped with
  // its own.
  Transform bwd = MakeTransform(bs.x, bs.y, as.x, as.y, Wrap180(-alpha));

  std::vector<Kept> keptA, keptB;
  for (int i = 0; i < A.count; ++i) {
    if (i == c.a) continue;
    const Minutia& m = A.minutiae[i];
    Kept k{m.x, m.y, m.theta, 0, 0, 0, m.q, m.kind, i};
    Apply(fwd, m.x, m.y, m.theta, k.x2, k.y2, k.theta2);
    // These bounds also keep the later x2 / 16 and y2 / 16 inside the 19 by 16 quality map.
    if (k.x2 > 0 && k.x2 < 256 && k.y2 > 0 && k.y2 < 300 && !Masked(B, k.y2 / 8, k.x2 / 8))
      keptA.push_back(k);
  }
  for (int i = 0; i < B.count; ++i) {
    if (i == c.b) continue;
    const Minutia& m = B.minutiae[i];
    Kept k{m.x, m.y, m.theta, 0, 0, 0, m.q, m.kind, i};
    Apply(bwd, m.x, m.y, m.theta, k.x2, k.y2, k.theta2);
    if (k.x2 > 0 && k.x2 < 256 && k.y2 > 0 && k.y2 < 300 && !Masked(A, k.y2 / 8, k.x2 / 8))
      keptB.push_back(k);
  }
  int nKA = static_cast<int>(keptA.size()), nKB = static_cast<int>(keptB.size());
  // Each side needs at least three kept minutiae and a quarter of its full count: with 13, three
  // are too few and four will do.
  if (nKA <= 2 || nKB <= 2 || 4 * nKA < A.count || 4 * nKB < B.count) return {0, 0};

  int refAx[2] = {}, refAy[2] = {}, refBx[2] = {}, refBy[2] = {};
  for (int k = 0; k < 2; ++k) {
    int unused;
    if (A.refX[k] != 0 && A.refY[k] != 0)
      Apply(fwd, A.refX[k], A.refY[k], 0, refAx[k], refAy[k], unused);
    if (B.refX[k] != 0 && B.refY[k] != 0)
      Apply(bwd, B.refX[k], B.refY[k], 0, refBx[k], refBy[k], unused);
  }

  // Both lists are seen from A's anchor in A's frame: LA uses its own coordinates, LB the mapped
  // ones.
  std::vector<Polar> LA, LB;
  for (const Kept& k : keptA)
    LA.push_back(MakePolar(as.x, as.y, k.x, k.y, k.theta, k.q, k.kind, k.index));
  for (const Kept& k : keptB)
    LB.push_back(MakePolar(as.x, as.y, k.x2, k.y2, k.theta2, k.q, k.kind, k.index));

  std::vector<int> pairOfA(LA.size(), -1);
  std::vector<bool> pairedB(LB.size(), false);
  int P = 0;
  for (size_t i = 0; i < LA.size(); ++i) {
    const Polar& e = LA[i];
    int winner = -1, winnerCost = 0;
    for (size_t j = 0; j < LB.size(); ++j) {
      const Polar& f = LB[j];
      int dDir = Circ(e.dir - f.dir);
      int dDist = std::abs(e.dist - f.dist);
      int sum = e.dist + f.dist;
      if (dDir > 12) continue;
      // For a distance sum of 200 the limits are 10 pixels and 11 - 6 = 5 degrees.
      if (dDist > std::min(7 + sum / 64, 10)) continue;
      if (dDir > std::max(11 - sum / 32, 3)) continue;
      int dTheta = Circ(e.theta - f.theta);
      if (dTheta > (e.kind == f.kind ? 12 : 10)) continue;
      int cost = dDist + dDir + dTheta + (e.kind == f.kind ? 0 : 5);
      if (winner < 0 || cost < winnerCost) {
        winner = static_cast<int>(j);
        winnerCost = cost;
      }
    }
    // The winner is chosen without regard to earlier pairs; if it is already taken, this minutia
    // stays unpaired and gets no second choice.
    if (winner < 0 || pairedB[winner]) continue;
    pairedB[winner] = true;
    pairOfA[i] = winner;
    ++P;
  }
  if (P == 0) return {0, 0};

  int T = 0, I = 0;
  for (size_t i = 0; i < LA.size(); ++i) {
    if (pairOfA[i] < 0) continue;
    const Polar& e = LA[i];
    const Polar& f = LB[pairOfA[i]];
    // Qualities 9 and 7, same kind, 3 pixels and 4 degrees off: 14 + 5 + 10 - 7 = 22. Poor pairs
    // can go negative.
    int s = 2 * std::min(e.q, f.q) + 5 + (e.kind == f.kind ? 10 : 0) -
            (std::abs(e.x - f.x) + std::abs(e.y - f.y) + Circ(e.theta - f.theta));
    T += s;
    int dA2 = (e.x - as.x) * (e.x - as.x) + (e.y - as.y) * (e.y - as.y);
    int dB2 = (f.x - as.x) * (f.x - as.x) + (f.y - as.y) * (f.y - as.y);
    if (std::min(dA2, dB2) / 4 <= 2025) I += s;
  }

  bool hasA = refAx[0] != 0 || refAy[0] != 0;
  bool hasB = refBx[0] != 0 || refBy[0] != 0;
  if (hasA && hasB) {
    int countA = (A.refX[1] != 0 || A.refY[1] != 0) ? 2 : 1;
    int countB = (refBx[1] != 0 || refBy[1] != 0) ? 2 : 1;
    // Caps the gap at 80 pixels, so the penalty is at most 64, or 48 with a pattern flag.
    int m = 6400;
    for (int i = 0; i < countA; ++i) {
      for (int j = 0; j < countB; ++j) {
        int dx = A.refX[i] - refBx[j], dy = A.refY[i] - refBy[j];
        if (dx * dx + dy * dy < m) m = dx * dx + dy * dy;
      }
    }
    int R = (A.patternFlag || B.patternFlag) ? 32 : 16;
    int penalty = static_cast<int>(std::sqrt(static_cast<double>(m))) - R;
    if (penalty < 0) penalty = 0;
    T -= penalty;
    I -= penalty;
  } else if (hasA || hasB) {
    const Template& other = hasA ? B : A;
    bool flag = hasA ? A.patternFlag : B.patternFlag;
    int amount = flag ? 16 : 32;
    int* rx = hasA ? refAx : refBx;
    int* ry = hasA ? refAy : refBy;
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && rx[1] == 0 && ry[1] == 0) continue;
      // A reference missing from the other template costs points only where that template is
      // unmasked all around the spot.
      if (NineCellsUnmasked(other, rx[k], ry[k])) {
        T -= amount;
        I -= amount;
      }
    }
  }
  // Must come before the squares below, which would turn a negative total into a positive score.
  if (T < 0) T = 0;
  if (I < 0) I = 0;

  int U = 0, Ui = 0;
  for (size_t i = 0; i < keptA.size(); ++i) {
    if (pairOfA[i] >= 0) continue;
    const Kept& k = keptA[i];
    int pen = UnmatchedPenalty(k.q, B.qualityMap[k.y2 / 16][k.x2 / 16]);
    U += pen;
    if ((k.x2 - bs.x) * (k.x2 - bs.x) + (k.y2 - bs.y) * (k.y2 - bs.y) <= 8100) Ui += pen;
  }
  for (size_t j = 0; j < keptB.size(); ++j) {
    if (pairedB[j]) continue;
    const Kept& k = keptB[j];
    int pen = UnmatchedPenalty(k.q, A.qualityMap[k.y2 / 16][k.x2 / 16]);
    U += pen;
    if ((k.x2 - as.x) * (k.x2 - as.x) + (k.y2 - as.y) * (k.y2 - as.y) <= 8100) Ui += pen;
  }
  if (U < 10) U = 10;
  if (Ui < 10) Ui = 10;

  // T = 100, U = 50, I = 60, Ui = 10 gives 66 + 64 + 51 + 38 = 219, returned as 54; with only
  // three pairs it drops to 164, returned as 41.
  int S = T * T / (T + U) + 32 * T / std::max(U, 50) + I * I / (I + Ui) + 32 * I / std::max(Ui, 50);
  if (P < 4) S = P * S / 4;
  return {S / 4, P};
}

}  // namespace

// Turning by the difference of the two directions lines the anchors up; two degrees either side
// are tried too, and a tie keeps the earlier step.
RotationResult ScoreCandidate(const Template& A, const Template& B, const Candidate& c) {
  int dTheta = Wrap180(A.minutiae[c.a].theta - B.minutiae[c.b].theta);
  RotationResult best{0, 0};
  for (int step = -2; step <= 2; step += 2) {
    RotationResult r = ScoreRotation(A, B, c, Wrap180(dTheta + step));
    if (r.score > best.score) best = r;
  }
  return best;
}

// Gives no value if either record fails to parse, and 0 if no two minutiae share a kind.
std::optional<int> Compare(const uint8_t* record1, const uint8_t* record2) {
  static thread_local Template A, B;
  if (!Parse(record1, A) || !Parse(record2, B)) return std::nullopt;
  std::vector<Candidate> C = SelectCandidates(A, B);
  if (C.empty()) return 0;
  int r[6];
  for (int i = 0; i < 6; ++i) r[i] = ScoreCandidate(A, B, C[i]).score;
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (r[i] > r[best]) best = i;
  }
  int S1 = r[best], S2 = 0;
  // Zeroed so that the search below moves on to the next highest score.
  r[best] = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int j = 0;
    for (int i = 1; i < 6; ++i) {
      if (r[i] > r[j]) j = i;
    }
    S2 = r[j];
    r[j] = 0;
    auto dist = [](const Minutia& p, const Minutia& q) {
      return static_cast<int>(
          std::sqrt(static_cast<double>((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y))));
    };
    int d1 = dist(A.minutiae[C[best].a], A.minutiae[C[j].a]);
    int d2 = dist(B.minutiae[C[best].b], B.minutiae[C[j].b]);
    // Accepts the second pair if its distance from the best pair is alike in both templates. A
    // repeated candidate has distance 0 in both and passes, so a lone pair scores (S1 + S1) / 2 =
    // S1.
    if (std::abs(d1 - d2) <= 20) break;
    // If all five attempts fail, the result is half of S1.
    S2 = 0;
  }
  return (S1 + S2) / 2;
}

}  // namespace reference

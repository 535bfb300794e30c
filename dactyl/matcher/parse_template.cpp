#include <cstring>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {
namespace {

using Words = uint16_t[kTemplateWords];

bool StoredBigEndian(std::span<const uint8_t, kTemplateBytes> record) {
  for (const auto& marker : kBigEndianMarkers) {
    if (record[0] == marker[0] && record[1] == marker[1]) return true;
  }
  return false;
}

void ReadWords(std::span<const uint8_t, kTemplateBytes> record, Words& words) {
  const int high = StoredBigEndian(record) ? 0 : 1;
  for (int k = 0; k < kTemplateWords; ++k) {
    words[k] = static_cast<uint16_t>(record[2 * k + high] << 8 | record[2 * k + 1 - high]);
  }
}

int HighByte(uint16_t word) { return word >> 8; }
int LowByte(uint16_t word) { return word & 0xFF; }

Minutia DecodeMinutia(uint16_t high, uint16_t low) {
  const uint32_t v = static_cast<uint32_t>(high) << 16 | low;
  return {static_cast<int16_t>(v >> kMinutiaXShift & kNineBits),
          static_cast<int16_t>(v >> kMinutiaYShift & kNineBits),
          static_cast<int16_t>(v >> kMinutiaThetaShift & kNineBits),
          static_cast<uint8_t>(v >> kMinutiaQualityShift & kQualityBits),
          static_cast<uint8_t>(v & kKindBit)};
}

bool PatternFlag(int a, int b) { return ((2 * a) % 256) * 256 + 2 * b == kPatternFlagValue; }

void BuildQualityMap(ParsedTemplate& t) {
  const uint8_t fill = static_cast<uint8_t>(t.quality / kQualityFillDivisor - 1);
  for (int r = 0; r < kQualityRows; ++r) {
    for (int c = 0; c < kQualityColumns; ++c) {
      uint8_t& entry = t.qualityMap[r][c];
      entry = fill;
      if (t.CellMasked(2 * r, 2 * c)) continue;
      const int cx = kQualityBlockCentre + kQualityBlockPixels * c;
      const int cy = kQualityBlockCentre + kQualityBlockPixels * r;
      int sum = 0, near = 0;
      for (int i = 0; i < t.count; ++i) {
        const int dx = t.minutiae[i].x - cx, dy = t.minutiae[i].y - cy;
        if (dx * dx + dy * dy <= kQualityRadiusSquared) {
          sum += t.minutiae[i].quality;
          ++near;
        }
      }
      if (near > 0) entry = static_cast<uint8_t>(sum / near);
    }
  }
}

int PlusTurnWhenNegative(int degrees) { return degrees < 0 ? degrees + kDegreesFull : degrees; }

// Neighbours of minutia i within the radius, ordered by phi; equal phi keep index order.
void BuildNeighbours(ParsedTemplate& t, int i) {
  const Minutia& centre = t.minutiae[i];
  NeighbourList& list = t.neighbours[i];
  int count = 0;
  for (int j = 0; j < t.count; ++j) {
    const int dx = t.minutiae[j].x - centre.x, dy = t.minutiae[j].y - centre.y;
    const int d2 = dx * dx + dy * dy;
    if (d2 == 0 || d2 > kNeighbourRadiusSquared) continue;  // also skips j == i
    const int phi = PlusTurnWhenNegative(PointAngle(dy, dx) - centre.theta);
    // Insertion after every entry with phi <= this one keeps equal phi in index order.
    int slot = count;
    while (slot > 0 && list.phi[slot - 1] > phi) {
      list.phi[slot] = list.phi[slot - 1];
      list.distance[slot] = list.distance[slot - 1];
      list.rho[slot] = list.rho[slot - 1];
      list.kind[slot] = list.kind[slot - 1];
      --slot;
    }
    list.phi[slot] = static_cast<int16_t>(phi);
    list.distance[slot] = static_cast<int16_t>(RoundDistance(d2));
    list.rho[slot] = static_cast<int16_t>(PlusTurnWhenNegative(t.minutiae[j].theta - centre.theta));
    list.kind[slot] = t.minutiae[j].kind;
    ++count;
  }
  t.neighbourCount[i] = static_cast<uint8_t>(count);
}

}  // namespace

bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out) {
  Words w;
  ReadWords(record, w);
  if (HighByte(w[0]) == 0) return false;
  const int count = LowByte(w[1]) > kMaxMinutiae ? kMaxMinutiae : LowByte(w[1]);
  if (count == 0) return false;

  std::memset(&out, 0, sizeof out);
  out.count = count;
  out.variant = static_cast<uint8_t>(LowByte(w[0]));
  out.quality = static_cast<uint8_t>(HighByte(w[1]));
  for (int i = 0; i < count; ++i) {
    out.minutiae[i] = DecodeMinutia(w[kMinutiaWordFirst + 2 * i], w[kMinutiaWordFirst + 2 * i + 1]);
  }
  for (int k = 0; k < kReferencePoints; ++k) {
    const uint16_t word = w[kReferenceWordFirst + k];
    out.reference[k] = {kReferenceScale * HighByte(word), kReferenceScale * LowByte(word)};
  }
  out.patternA = static_cast<uint8_t>(HighByte(w[kPatternWord]));
  out.patternB = static_cast<uint8_t>(LowByte(w[kPatternWord]));
  out.patternFlag = PatternFlag(out.patternA, out.patternB);
  std::memcpy(out.maskRows, &w[kMaskWordFirst], sizeof out.maskRows);
  BuildQualityMap(out);
  for (int i = 0; i < count; ++i) BuildNeighbours(out, i);
  return true;
}

}  // namespace dactyl::matcher

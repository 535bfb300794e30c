/*
 * Makes random fingers, derives distorted captures from them and packs each capture into a
 * 256-byte record. MakeCorpus drives the chain: RandomFinger gives the ideal minutiae, Impression
 * turns them into template fields, with MaskBackground filling the mask, and Encode writes the
 * fields in the chosen byte order. The random draws all come from one engine held by the
 * generator, so adding, removing or reordering a draw changes what follows it.
 */
#include "tools/fp-templategen/templategen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace templategen {
namespace {

constexpr int kImageWidth = 256;
constexpr int kImageHeight = 288;
constexpr int kMaxStored = 50;
constexpr int kBlock = 16;
constexpr int kMaskRows = 19;
constexpr int kBlocksPerRow = 16;

// Word k occupies bytes 2k and 2k+1. The word 0x0301 is stored as 03 01 in big-endian order and as
// 01 03 in little-endian order.
void PutWord(Record& record, int k, uint16_t word, ByteOrder order) {
  const uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word & 0xFF);
  record[2 * k] = order == ByteOrder::kBigEndian ? high : low;
  record[2 * k + 1] = order == ByteOrder::kBigEndian ? low : high;
}

uint16_t Bytes(int high, int low) {
  return static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
}

// The second remainder handles negative angles, for which % gives a negative result: -5 becomes
// 355, and 365 becomes 5.
int Wrap360(int degrees) { return ((degrees % 360) + 360) % 360; }

}  // namespace

// Works in 16-bit words: 0 and 1 hold the header, 3 to 21 the mask, 22 to 24 the references and
// pattern, and minutiae start at 28. Words not written stay zero. Fifty minutiae of two words each
// end at word 127, the last in the record, so kMaxStored cannot grow without overrunning it.
Record Encode(const TemplateFields& f, ByteOrder order) {
  Record record{};
  const int stored = std::min<int>(static_cast<int>(f.minutiae.size()), kMaxStored);
  // A count set by hand is written as given, even if it differs from the number of minutiae
  // stored.
  const int countByte = f.countByte >= 0 ? f.countByte : stored;
  PutWord(record, 0, Bytes(f.marker, f.variant), order);
  PutWord(record, 1, Bytes(f.quality, countByte), order);
  for (int r = 0; r < kMaskRows; ++r) PutWord(record, 3 + r, f.maskRows[r], order);
  // Halving lets coordinates up to 511 fit in a byte; an odd coordinate loses its last pixel.
  PutWord(record, 22, Bytes(f.reference1X / 2, f.reference1Y / 2), order);
  PutWord(record, 23, Bytes(f.reference2X / 2, f.reference2Y / 2), order);
  PutWord(record, 24, Bytes(f.patternA, f.patternB), order);
  for (int i = 0; i < stored; ++i) {
    const Minutia& m = f.minutiae[i];
    // The widths 9, 9, 9, 4 and 1 fill 32 bits exactly, with x at the top and kind in bit 0.
    const uint32_t v =
        static_cast<uint32_t>(m.x & 511) << 23 | static_cast<uint32_t>(m.y & 511) << 14 |
        static_cast<uint32_t>(m.theta & 511) << 5 | static_cast<uint32_t>(m.quality & 15) << 1 |
        static_cast<uint32_t>(m.kind & 1);
    // The high half comes first in both byte orders; the order only swaps bytes within a word.
    PutWord(record, 28 + 2 * i, static_cast<uint16_t>(v >> 16), order);
    PutWord(record, 29 + 2 * i, static_cast<uint16_t>(v & 0xFFFF), order);
  }
  return record;
}

// Distance is measured from the block's centre and compared squared, which avoids a root. Without
// minutiae every block is masked.
void MaskBackground(TemplateFields& fields, int reach) {
  for (int r = 0; r < kMaskRows; ++r) {
    uint16_t row = 0;
    for (int c = 0; c < kBlocksPerRow; ++c) {
      const int cx = c * kBlock + kBlock / 2, cy = r * kBlock + kBlock / 2;
      const bool near =
          std::any_of(fields.minutiae.begin(), fields.minutiae.end(), [&](const Minutia& m) {
            return (m.x - cx) * (m.x - cx) + (m.y - cy) * (m.y - cy) <= reach * reach;
          });
      // Column 0 is the top bit, column 15 the lowest.
      if (!near) row |= static_cast<uint16_t>(1u << (15 - c));
    }
    fields.maskRows[r] = row;
  }
}

int Generator::Uniform(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random_);
}

ByteOrder Generator::RandomOrder() {
  return Uniform(0, 1) ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
}

Record Generator::RandomBytes() {
  Record record;
  for (auto& b : record) b = static_cast<uint8_t>(Uniform(0, 255));
  return record;
}

Finger Generator::RandomFinger(int count) {
  Finger finger{};
  // A finger is roughly an ellipse; minutiae keep a few pixels apart as ridges do.
  const double cx = kImageWidth / 2.0, cy = kImageHeight / 2.0, rx = 125, ry = 150;
  int attempts = 0;
  // The attempt limit ends the loop when no room is left for another point, so the finger may hold
  // fewer than `count` minutiae.
  while (static_cast<int>(finger.minutiae.size()) < count && attempts++ < 100000) {
    const int x = Uniform(static_cast<int>(cx - rx), static_cast<int>(cx + rx));
    const int y = Uniform(static_cast<int>(cy - ry), static_cast<int>(cy + ry));
    const double ex = (x - cx) / rx, ey = (y - cy) / ry;
    if (ex * ex + ey * ey > 1.0) continue;
    const bool crowded = std::any_of(
        finger.minutiae.begin(), finger.minutiae.end(),
        [&](const Minutia& m) { return (m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < 100; });
    if (crowded) continue;
    finger.minutiae.push_back({x, y, Uniform(0, 359), Uniform(4, 15), Uniform(0, 1)});
  }
  if (Uniform(0, 9) < 8) {
    finger.coreX = Uniform(100, 156);
    finger.coreY = Uniform(110, 170);
  }
  // Only a finger with a core can get a delta, and then in half the cases.
  if (finger.coreX != 0 && Uniform(0, 1)) {
    finger.deltaX = Uniform(40, 216);
    finger.deltaY = Uniform(190, 260);
  }
  const int pattern = Uniform(0, 3);
  finger.patternA = pattern == 0 ? 0 : Uniform(1, 255);
  finger.patternB = pattern <= 1 ? 1 : Uniform(0, 255);
  return finger;
}

TemplateFields Generator::Impression(const Finger& finger, const Distortion& d) {
  const double angle = Uniform(-d.maxRotation, d.maxRotation);
  const double radians = angle * std::numbers::pi / 180;
  const double c = std::cos(radians), s = std::sin(radians);
  const int shiftX = Uniform(-d.maxShift, d.maxShift), shiftY = Uniform(-d.maxShift, d.maxShift);
  const double centreX = kImageWidth / 2.0, centreY = kImageHeight / 2.0;
  // Turns a point about the image centre, then shifts it. Minutiae and reference points both go
  // through it, so they stay in register.
  auto move = [&](int x, int y, int& outX, int& outY) {
    const double u = x - centreX, v = y - centreY;
    outX = static_cast<int>(std::lround(centreX + u * c - v * s)) + shiftX;
    outY = static_cast<int>(std::lround(centreY + u * s + v * c)) + shiftY;
  };
  auto inside = [](int x, int y) {
    return x >= 8 && x < kImageWidth - 8 && y >= 8 && y < kImageHeight - 8;
  };

  TemplateFields fields;
  fields.quality = Uniform(30, 120);
  for (const Minutia& m : finger.minutiae) {
    if (std::uniform_real_distribution<double>(0, 1)(random_) < d.dropRate) continue;
    int x, y;
    move(m.x, m.y, x, y);
    x += Uniform(-d.positionJitter, d.positionJitter);
    y += Uniform(-d.positionJitter, d.positionJitter);
    if (!inside(x, y)) continue;
    // Image y grows downwards, so a clockwise turn on screen adds to the direction.
    const int theta =
        Wrap360(m.theta + static_cast<int>(angle) + Uniform(-d.directionJitter, d.directionJitter));
    // The clamp keeps the jittered value inside the record's four-bit field, where 16 would be
    // masked to 0.
    const int quality = std::clamp(m.quality + Uniform(-2, 2), 0, 15);
    const int kind = Uniform(0, 19) == 0 ? 1 - m.kind : m.kind;
    fields.minutiae.push_back({x, y, theta, quality, kind});
  }
  for (int k = 0; k < d.spurious; ++k) {
    fields.minutiae.push_back({Uniform(16, kImageWidth - 16), Uniform(16, kImageHeight - 16),
                               Uniform(0, 359), Uniform(0, 8), Uniform(0, 1)});
  }
  // Shuffled before the cut, so that the minutiae beyond 50 are lost at random; otherwise the
  // spurious ones at the end would go first.
  std::shuffle(fields.minutiae.begin(), fields.minutiae.end(), random_);
  if (fields.minutiae.size() > kMaxStored) fields.minutiae.resize(kMaxStored);

  auto placeReference = [&](int x, int y, int& outX, int& outY) {
    // An x of 0 means the finger has no such point, and the output keeps its default of 0. A point
    // moved out of the image is set back to the same value.
    if (x == 0) return;
    move(x, y, outX, outY);
    if (!inside(outX, outY)) outX = outY = 0;
  };
  placeReference(finger.coreX, finger.coreY, fields.reference1X, fields.reference1Y);
  if (fields.reference1X != 0) {
    placeReference(finger.deltaX, finger.deltaY, fields.reference2X, fields.reference2Y);
  }
  fields.patternA = finger.patternA;
  fields.patternB = finger.patternB;
  // Comes after the cut, so the mask follows the minutiae that are really stored.
  MaskBackground(fields, 40);
  return fields;
}

std::vector<Record> MakeCorpus(uint64_t seed, int fingers, int impressions) {
  Generator generator(seed);
  std::vector<Record> corpus;
  corpus.reserve(static_cast<size_t>(fingers) * impressions);
  for (int f = 0; f < fingers; ++f) {
    const Finger finger = generator.RandomFinger(generator.Uniform(42, 58));
    for (int k = 0; k < impressions; ++k) {
      corpus.push_back(Encode(generator.Impression(finger, Distortion{}), generator.RandomOrder()));
    }
  }
  return corpus;
}

}  // namespace templategen

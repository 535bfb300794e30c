// Synthetic fingerprint templates in the reader's 256-byte format: hand-built records for tests,
// random fingers, and impressions of one finger (rotated, shifted, jittered, with minutiae lost
// and spurious ones added) for genuine pairs. Deterministic for a given seed.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace templategen {

using Record = std::array<uint8_t, 256>;

enum class ByteOrder { kBigEndian, kLittleEndian };

struct Minutia {
  int x, y, theta, quality, kind;
};

// Every field of a record, as the encoder writes it. Values are masked to their field widths.
struct TemplateFields {
  int marker = 0x03;
  int variant = 0x01;
  int quality = 60;
  int countByte = -1;  // -1: the number of minutiae
  std::array<uint16_t, 19> maskRows{};
  int reference1X = 0, reference1Y = 0;  // pixels; stored halved
  int reference2X = 0, reference2Y = 0;
  int patternA = 0, patternB = 0;
  std::vector<Minutia> minutiae;  // at most 50 are stored
};

Record Encode(const TemplateFields& fields, ByteOrder order);

// Sets mask bits over every 16 x 16 block farther than `reach` pixels from all minutiae, as a
// reader masks the background around a finger.
void MaskBackground(TemplateFields& fields, int reach);

struct Finger {
  std::vector<Minutia> minutiae;  // in the finger's own frame, more than one impression holds
  int coreX, coreY;               // 0 when the finger has none
  int deltaX, deltaY;
  int patternA, patternB;
};

struct Distortion {
  int maxRotation = 20;     // degrees
  int maxShift = 20;        // pixels
  int positionJitter = 3;   // pixels
  int directionJitter = 6;  // degrees
  double dropRate = 0.12;
  int spurious = 3;
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  // A finger with `count` minutiae spread over a finger-shaped area.
  Finger RandomFinger(int count);
  // One capture of the finger, 30 to 50 minutiae when the finger has enough.
  TemplateFields Impression(const Finger& finger, const Distortion& distortion);
  // Any 256 bytes: what a damaged card or a hostile caller may hand over.
  Record RandomBytes();
  ByteOrder RandomOrder();
  int Uniform(int low, int high);  // inclusive

 private:
  std::mt19937_64 random_;
};

// A corpus of impressions: `fingers` fingers with `impressions` captures each, both byte orders
// mixed. Record k belongs to finger k / impressions.
std::vector<Record> MakeCorpus(uint64_t seed, int fingers, int impressions);

}  // namespace templategen

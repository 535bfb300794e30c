// A plain transcription of the matching algorithm: every step written the obvious way, with the
// formulas' own numbers and no tables, caches or shortcuts. The production matcher must give the
// same integers as this one for every input; the equivalence tests hold them side by side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

struct Minutia {
  int x, y, theta, q, kind;
};

struct Neighbour {
  int16_t phi, d, rho, kind;
};

struct LocalStructure {
  int index, quality, kind, count;
  int x, y, theta;
  std::array<Neighbour, 50> neighbours;
};

struct Template {
  int count, variant, quality;
  std::array<Minutia, 50> minutiae;
  int refX[2], refY[2];
  int patternA, patternB;
  bool patternFlag;
  uint8_t grid[38][32];
  uint8_t qualityMap[19][16];
  std::array<LocalStructure, 50> local;
};

struct Candidate {
  int sim, a, b;
};

struct RotationResult {
  int score, pairs;
};

int PointAngle(int dy, int dx);
int RoundDistance(int d2);
void Map(int ox, int oy, int tx, int ty, int gamma, int x, int y, int theta, int& x2, int& y2,
         int& theta2);
bool Parse(const uint8_t* record, Template& t);
int Similarity(const Template& A, int a, const Template& B, int b);
std::vector<Candidate> SelectCandidates(const Template& A, const Template& B);
RotationResult ScoreCandidate(const Template& A, const Template& B, const Candidate& c);
std::optional<int> Compare(const uint8_t* record1, const uint8_t* record2);

}  // namespace reference

// What every rotation of every candidate works out for all minutiae of a template at once. One
// template's minutiae laid over the other's frame by one transform: the image of each and the set
// of those that land on usable area of the other template (inside the image, on an unmasked
// block). Then the kept minutiae of B seen from the centre by their images, each with the
// minutiae of A it could pair with.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {

// Offsets and images are read and written four at a time: arrays hold this many.
inline constexpr int kOverlaySlots = (kMaxMinutiae + 3) / 4 * 4;

// u, v: the minutiae's offsets from the transform's origin; count of them. blocks: the other
// template's block bytes (ParsedTemplate::block). Writes the images to x, y and returns the set
// (bit i for minutia i) of those that land on usable area.
uint64_t LayOver(const Transform& t, const double* u, const double* v, int count,
                 const uint8_t* blocks, int* x, int* y);

// Pairing looks for the minutiae of the first template that a minutia of the second, seen from
// the same centre, may pair with. Sets of the first's minutiae (bit i for minutia i) by the
// direction, the distance and the orientation of such a partner, each a little wider than the
// pairing tests allow: the three sets together leave next to nothing to test.
inline constexpr int kDirectionCellShift = 3;
inline constexpr int kDirectionCells = kDegreesFull >> kDirectionCellShift;
inline constexpr int kDistanceCellShift = 4;
inline constexpr int kDistanceCells = (kMaxDistance >> kDistanceCellShift) + 1;
inline constexpr int kThetaCellShift = 3;
inline constexpr int kThetaCells = kDegreesFull >> kThetaCellShift;

struct PairingSets {
  const uint64_t* byDirection;
  const uint64_t* byDistance;
  const uint64_t* byTheta;
};

// The kept minutiae of B, k = 0 .. count - 1 in index order, as pairing reads them.
struct KeptSeen {
  static constexpr int kSlots = kOverlaySlots + 4;  // eight lanes at a time
  int index[kSlots];
  int dir[kSlots], dist[kSlots];  // of the vector from the centre to the image
  int distanceSquared[kSlots];
  int theta[kSlots];            // the direction turned by the backward transform
  uint64_t candidates[kSlots];  // among keptA, filed where it could be a partner
};

// The minutiae of `kept` seen from (cx, cy) by their images x[j], y[j] (inside the image, the
// centre within 0..511, so the vector is within the angle table); their directions turned by
// `backward`; candidates among keptA. Returns how many.
int SeeKept(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
            const Transform& backward, int cx, int cy, const PairingSets& sets, uint64_t keptA,
            KeptSeen& out);

namespace detail {
// The two ways SeeKept works, which give the same results, as for LayOver.
int SeeKeptPortable(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
                    const Transform& backward, int cx, int cy, const PairingSets& sets,
                    uint64_t keptA, KeptSeen& out);
int SeeKeptWide(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
                const Transform& backward, int cx, int cy, const PairingSets& sets, uint64_t keptA,
                KeptSeen& out);

// The two ways LayOver works, which give the same results: plain code, and the same operations
// eight lanes wide where the processor has AVX2 (LayOver picks it then).
uint64_t LayOverPortable(const Transform& t, const double* u, const double* v, int count,
                         const uint8_t* blocks, int* x, int* y);
bool HaveWideLanes();
uint64_t LayOverWide(const Transform& t, const double* u, const double* v, int count,
                     const uint8_t* blocks, int* x, int* y);
}  // namespace detail

}  // namespace dactyl::matcher

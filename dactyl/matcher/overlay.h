// One template's minutiae laid over the other's frame by one transform, all at once: the image
// of each and the set of those that land on usable area of the other template (inside the image,
// on an unmasked block). What every rotation of every candidate starts with, twice.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/geometry.h"

namespace dactyl::matcher {

// Offsets and images are read and written four at a time: arrays hold this many.
inline constexpr int kOverlaySlots = (kMaxMinutiae + 3) / 4 * 4;

// u, v: the minutiae's offsets from the transform's origin; count of them. blocks: the other
// template's block bytes (ParsedTemplate::block). Writes the images to x, y and returns the set
// (bit i for minutia i) of those that land on usable area.
uint64_t LayOver(const Transform& t, const double* u, const double* v, int count,
                 const uint8_t* blocks, int* x, int* y);

namespace detail {
// The two ways LayOver works, which give the same results: plain code, and the same operations
// eight lanes wide where the processor has AVX2 (LayOver picks it then).
uint64_t LayOverPortable(const Transform& t, const double* u, const double* v, int count,
                         const uint8_t* blocks, int* x, int* y);
bool HaveWideLanes();
uint64_t LayOverWide(const Transform& t, const double* u, const double* v, int count,
                     const uint8_t* blocks, int* x, int* y);
}  // namespace detail

}  // namespace dactyl::matcher

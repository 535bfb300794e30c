// Small helpers for hand-built templates in the matcher tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include "dactyl/matcher/matcher.h"
#include "tools/fp-templategen/templategen.h"

namespace dactyl::matcher::testing {

using templategen::ByteOrder;
using templategen::Record;
using templategen::TemplateFields;

inline std::span<const uint8_t, kTemplateBytes> Bytes(const Record& r) {
  return std::span<const uint8_t, kTemplateBytes>(r.data(), kTemplateBytes);
}

inline ParsedTemplate Parse(const TemplateFields& fields, ByteOrder order = ByteOrder::kBigEndian) {
  ParsedTemplate t;
  const Record record = templategen::Encode(fields, order);
  EXPECT_TRUE(ParseTemplate(Bytes(record), t));
  return t;
}

// The entries of one minutia's local structure as the template stores them: in their order when
// the structures are stored one after another, else in bucket order.
inline std::vector<Neighbour> Structure(const ParsedTemplate& t, int owner) {
  std::vector<Neighbour> entries;
  for (int k = 0; k < t.neighbourTotal; ++k) {
    if (t.neighbours[k].owner == owner) entries.push_back(t.neighbours[k]);
  }
  return entries;
}

inline auto Fields(const Neighbour& n) { return std::tuple(n.phi, n.distance, n.rho, n.kind); }

// A structure's entries with its order left out: sorted on every field, the last mark included.
inline std::vector<Neighbour> Unordered(std::vector<Neighbour> entries) {
  std::sort(entries.begin(), entries.end(), [](const Neighbour& x, const Neighbour& y) {
    return std::tuple(Fields(x), x.last) < std::tuple(Fields(y), y.last);
  });
  return entries;
}

// Minutiae on a coarse lattice, far enough apart that no two can be confused, every fourth one
// of the other kind.
inline TemplateFields Lattice(int count, int firstX = 40, int firstY = 40) {
  TemplateFields fields;
  for (int i = 0; i < count; ++i) {
    fields.minutiae.push_back(
        {firstX + 40 * (i % 5), firstY + 40 * (i / 5), (37 * i) % 360, 12, i % 4 == 3 ? 1 : 0});
  }
  return fields;
}

}  // namespace dactyl::matcher::testing

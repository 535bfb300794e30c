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

// One entry of a local structure with the index of its neighbour.
struct IndexedEntry {
  int neighbour;
  Neighbour entry;
};

inline auto Fields(const Neighbour& n) { return std::tuple(n.phi, n.distance, n.rho, n.kind); }

// Minutia i's local structure in its order: by phi, then by neighbour index.
inline std::vector<IndexedEntry> Structure(const ParsedTemplate& t, int i) {
  std::vector<IndexedEntry> entries;
  for (int j = 0; j < t.count; ++j) {
    if (t.neighbours[i] >> j & 1) entries.push_back({j, t.Entry(i, j)});
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const IndexedEntry& x, const IndexedEntry& y) { return x.entry.phi < y.entry.phi; });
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

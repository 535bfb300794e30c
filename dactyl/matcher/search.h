// Fingerprint search for integrators who keep their own galleries of 256-byte templates. A
// template is decoded once into a Record, a fixed-size value of at most 8 kB; the template searched
// for is prepared once into a Probe; Search scores the probe against any number of records on any
// number of threads. Every score is the one MatchFinger holds against the level thresholds, and a
// search with a level or a top count returns exactly the part of the full ranking it asks for.
//
// Link with the static library dactyl_matcher (libdactyl_matcher.a) and threads (-pthread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dactyl::search {

inline constexpr std::size_t kTemplateBytes = 256;
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 5;

// The lowest score that matches at a security level (levels below 1 count as 1, above 5 as 5).
int LevelThreshold(int level);

// The score of two templates, as MatchFinger computes it; nullopt when either cannot be read
// (format marker or minutia count 0).
std::optional<int> Score(std::span<const std::uint8_t, kTemplateBytes> first,
                         std::span<const std::uint8_t, kTemplateBytes> second);

// A template decoded for searching. A plain value: copy it, keep it in arrays, share it between
// threads.
class Record {
 public:
  static constexpr std::size_t kBytes = 6200;

  // nullopt when the template cannot be read.
  static std::optional<Record> Decode(std::span<const std::uint8_t, kTemplateBytes> bytes);

 private:
  Record() = default;
  friend struct Access;
  alignas(8) std::byte storage_[kBytes];
};

// The template searched for, with what every comparison would otherwise work out about it again
// (a few hundred kilobytes). Any number of threads may compare with one probe at once.
class Probe {
 public:
  explicit Probe(const Record& record);
  static std::optional<Probe> Decode(std::span<const std::uint8_t, kTemplateBytes> bytes);
  Probe(Probe&&) noexcept;
  Probe& operator=(Probe&&) noexcept;
  ~Probe();

  // The score of the probe against a record: the same as Score on the two templates.
  int Compare(const Record& record) const;

 private:
  friend struct Access;
  struct Prepared;
  std::unique_ptr<const Prepared> prepared_;
};

struct SearchOptions {
  std::optional<int> level;  // only records that match at this level (clamped as MatchFinger does)
  std::optional<std::size_t> top;  // only this many records, the best
  int threads = 1;                 // fewer than 1 counts as 1
};

struct Hit {
  std::size_t index;  // into the gallery
  int score;
};

// The gallery's records ranked by their score against the probe, highest first, equal scores in
// gallery order; cut to those matching at the level and to the top count when asked.
std::vector<Hit> Search(const Probe& probe, std::span<const Record> gallery,
                        const SearchOptions& options = {});

}  // namespace dactyl::search

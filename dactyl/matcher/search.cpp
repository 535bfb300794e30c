#include "dactyl/matcher/search.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "dactyl/matcher/matcher.h"

namespace dactyl::search {

static_assert(kTemplateBytes == matcher::kTemplateBytes);
static_assert(kMinLevel == matcher::kMinLevel && kMaxLevel == matcher::kMaxLevel);

// A record's storage holds a parsed template, and a probe's the matcher's probe.
struct Access {
  static_assert(sizeof(matcher::ParsedTemplate) == Record::kBytes,
                "Record::kBytes states the size of a parsed template");
  static_assert(alignof(matcher::ParsedTemplate) <= 8);
  static_assert(Record::kBytes <= 8 * 1024, "a gallery record takes at most 8 kB");
  static_assert(std::is_trivially_copyable_v<matcher::ParsedTemplate>);

  static const matcher::ParsedTemplate& Template(const Record& r) {
    return *std::launder(reinterpret_cast<const matcher::ParsedTemplate*>(r.storage_));
  }
  static std::optional<Record> Decode(std::span<const std::uint8_t, kTemplateBytes> bytes) {
    Record r;
    auto* t = new (r.storage_) matcher::ParsedTemplate;
    if (!matcher::ParseTemplate(bytes, *t)) return std::nullopt;
    return r;
  }
  static const matcher::Probe& Prepared(const Probe& p);
};

namespace {

// Records handed to a thread at a time: large enough to keep the counter cold, small enough to
// even out the threads' finishing times.
constexpr std::size_t kChunk = 8;

}  // namespace

int LevelThreshold(int level) { return matcher::LevelThreshold(level); }

std::optional<int> Score(std::span<const std::uint8_t, kTemplateBytes> first,
                         std::span<const std::uint8_t, kTemplateBytes> second) {
  return matcher::CompareTemplates(first, second);
}

std::optional<Record> Record::Decode(std::span<const std::uint8_t, kTemplateBytes> bytes) {
  return Access::Decode(bytes);
}

struct Probe::Prepared : matcher::Probe {
  using matcher::Probe::Probe;
};

const matcher::Probe& Access::Prepared(const Probe& p) { return *p.prepared_; }

Probe::Probe(const Record& record)
    : prepared_(std::make_unique<const Prepared>(Access::Template(record))) {}

std::optional<Probe> Probe::Decode(std::span<const std::uint8_t, kTemplateBytes> bytes) {
  const std::optional<Record> record = Record::Decode(bytes);
  if (!record) return std::nullopt;
  return Probe(*record);
}

Probe::Probe(Probe&&) noexcept = default;
Probe& Probe::operator=(Probe&&) noexcept = default;
Probe::~Probe() = default;

int Probe::Compare(const Record& record) const {
  return matcher::CompareParsed(*prepared_, Access::Template(record));
}

std::vector<Hit> Search(const Probe& probe, std::span<const Record> gallery,
                        const SearchOptions& options) {
  std::vector<Hit> ranked(gallery.size());
  std::atomic<std::size_t> next{0};
  auto work = [&](const matcher::Probe& prepared) {
    for (std::size_t first; (first = next.fetch_add(kChunk)) < gallery.size();) {
      const std::size_t last = std::min(first + kChunk, gallery.size());
      for (std::size_t k = first; k < last; ++k) {
        ranked[k] = {k, matcher::CompareParsed(prepared, Access::Template(gallery[k]))};
      }
    }
  };
  {
    // Each helper compares with a copy of the probe that it makes itself. The gallery streaming
    // through the cores' caches keeps evicting the probe, and fetching a line back that another
    // core holds as well cost two threads about 8 % of their rate; the copy takes tens of
    // microseconds, against milliseconds for a search.
    std::vector<std::jthread> helpers;
    for (int t = 1; t < options.threads; ++t) {
      helpers.emplace_back(
          [&] { work(*std::make_unique<const matcher::Probe>(Access::Prepared(probe))); });
    }
    work(Access::Prepared(probe));
  }  // joins
  if (options.level) {
    const int threshold = LevelThreshold(*options.level);
    std::erase_if(ranked, [&](const Hit& h) { return h.score < threshold; });
  }
  // Equal scores keep gallery order, so of records tied at the top count's last score the earliest
  // get in.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Hit& x, const Hit& y) { return x.score > y.score; });
  if (options.top && *options.top < ranked.size()) ranked.resize(*options.top);
  return ranked;
}

}  // namespace dactyl::search

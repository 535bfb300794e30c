// Comparisons per second on the generator's corpus: from raw records (both parsed, then compared,
// as MatchFinger does), against a gallery parsed once (compare only), and the same with the
// probe prepared once, as a search does.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <vector>

#include "dactyl/matcher/matcher.h"
#include "dactyl/matcher/search.h"
#include "tools/fp-templategen/templategen.h"

namespace {

using dactyl::matcher::kTemplateBytes;
using dactyl::matcher::ParsedTemplate;

constexpr int kFingers = 500;
constexpr int kImpressions = 2;

const std::vector<templategen::Record>& Corpus() {
  static const auto corpus = templategen::MakeCorpus(42, kFingers, kImpressions);
  return corpus;
}

std::span<const uint8_t, kTemplateBytes> Bytes(const templategen::Record& r) {
  return std::span<const uint8_t, kTemplateBytes>(r.data(), kTemplateBytes);
}

const std::vector<ParsedTemplate>& Gallery() {
  static const auto gallery = [] {
    std::vector<ParsedTemplate> parsed(Corpus().size());
    for (size_t k = 0; k < parsed.size(); ++k)
      dactyl::matcher::ParseTemplate(Bytes(Corpus()[k]), parsed[k]);
    return parsed;
  }();
  return gallery;
}

// Pair k: genuine when k is even (two impressions of one finger), impostor when odd.
std::pair<size_t, size_t> PairIndices(size_t k) {
  const size_t finger = (k / 2) % kFingers;
  if (k % 2 == 0) return {finger * kImpressions, finger * kImpressions + 1};
  return {finger * kImpressions, ((finger + 1) % kFingers) * kImpressions + 1};
}

void CompareRaw(benchmark::State& state) {
  const auto& corpus = Corpus();
  size_t k = 0;
  for (auto _ : state) {
    const auto [i, j] = PairIndices(k++);
    benchmark::DoNotOptimize(dactyl::matcher::CompareTemplates(Bytes(corpus[i]), Bytes(corpus[j])));
  }
  state.counters["comparisons/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CompareRaw);

void CompareParsed(benchmark::State& state) {
  const auto& gallery = Gallery();
  size_t k = 0;
  for (auto _ : state) {
    const auto [i, j] = PairIndices(k++);
    benchmark::DoNotOptimize(dactyl::matcher::CompareParsed(gallery[i], gallery[j]));
  }
  state.counters["comparisons/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CompareParsed);

// Against a gallery parsed once with the probe prepared once, as a search compares. Pairs start
// from a first impression, so only those become probes.
void CompareWithProbe(benchmark::State& state) {
  const auto& gallery = Gallery();
  std::vector<std::unique_ptr<dactyl::matcher::Probe>> probes(gallery.size());
  for (size_t k = 0; k < gallery.size(); k += kImpressions) {
    probes[k] = std::make_unique<dactyl::matcher::Probe>(gallery[k]);
  }
  size_t k = 0;
  for (auto _ : state) {
    const auto [i, j] = PairIndices(k++);
    benchmark::DoNotOptimize(dactyl::matcher::CompareParsed(*probes[i], gallery[j]));
  }
  state.counters["comparisons/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CompareWithProbe);

void Parse(benchmark::State& state) {
  const auto& corpus = Corpus();
  auto parsed = std::make_unique<ParsedTemplate>();
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dactyl::matcher::ParseTemplate(Bytes(corpus[k++ % corpus.size()]), *parsed));
  }
  state.counters["templates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Parse);

// A whole gallery search as fp-tool identify runs it, a new probe each time; the rate counts
// comparisons.
void Identify(benchmark::State& state) {
  static const auto records = [] {
    std::vector<dactyl::search::Record> decoded;
    for (const templategen::Record& r : Corpus())
      decoded.push_back(*dactyl::search::Record::Decode(Bytes(r)));
    return decoded;
  }();
  dactyl::search::SearchOptions options;
  options.threads = static_cast<int>(state.range(0));
  size_t probe = 0;
  for (auto _ : state) {
    const dactyl::search::Probe prepared(records[probe++ % records.size()]);
    benchmark::DoNotOptimize(dactyl::search::Search(prepared, records, options));
  }
  state.counters["comparisons/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * records.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(Identify)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Feeds arbitrary bytes as two 256-byte templates to the matcher. Any record must be either
// refused or scored, and scored exactly as the plain reference transcription scores it.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "dactyl/matcher/matcher.h"
#include "dactyl/matcher/tests/reference_matcher.h"

namespace {

using dactyl::matcher::kTemplateBytes;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Short inputs are padded with zeros, so the fuzzer can also reach records it shortens.
  uint8_t records[2 * kTemplateBytes] = {};
  std::memcpy(records, data, size < sizeof records ? size : sizeof records);
  const std::span<const uint8_t, kTemplateBytes> first(records, kTemplateBytes);
  const std::span<const uint8_t, kTemplateBytes> second(records + kTemplateBytes, kTemplateBytes);

  const auto score = dactyl::matcher::CompareTemplates(first, second);
  Check(score == reference::Compare(first.data(), second.data()));
  Check(!score || *score >= 0);
  // The same comparison with the first template prepared as a search prepares its probe.
  static dactyl::matcher::ParsedTemplate A, B;
  static std::optional<dactyl::matcher::Probe> probe;
  if (dactyl::matcher::ParseTemplate(first, A) && dactyl::matcher::ParseTemplate(second, B)) {
    probe.emplace(A);
    Check(dactyl::matcher::CompareParsed(*probe, B) == *score);
  }
  const auto swapped = dactyl::matcher::CompareTemplates(second, first);
  Check(swapped.has_value() == score.has_value());
  return 0;
}

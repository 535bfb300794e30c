#include "wire/encoder/link_scrambling.h"

#include <string>

#include "wire/encoder/firmware.h"

namespace wire::encoder {

void ScrambleLink(std::span<uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n == 0) return;
  if (n == 1) {
    bytes[0] ^= kLinkMask;
    return;
  }
  uint8_t running = kLinkSeed;
  for (size_t i = 0; i < 2 * n; ++i) {
    uint8_t& byte = bytes[i % n];
    running = static_cast<uint8_t>((running ^ byte) - kLinkStep);
    byte = running;
  }
}

void DescrambleLink(std::span<uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n == 0) return;
  if (n == 1) {
    bytes[0] ^= kLinkMask;
    return;
  }
  for (size_t i = 2 * n; i-- > 0;) {
    const size_t p = i % n;
    const uint8_t previous = i == 0 ? kLinkSeed : bytes[(p + n - 1) % n];
    bytes[p] = static_cast<uint8_t>((bytes[p] + kLinkStep) ^ previous);
  }
}

namespace {

// The V that starts the version number: the first whose second following character is a full
// stop, or the first with fewer than six characters after it.
std::string_view::size_type FindVersionMark(std::string_view text) {
  constexpr size_t kCharactersAfterMark = kFirstScramblingVersion.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 'V') continue;
    const size_t following = text.size() - i - 1;
    if (following < kCharactersAfterMark) return i;
    if (text[i + 2] == '.') return i;
  }
  return std::string_view::npos;
}

// Byte-wise unsigned comparison over the threshold's length, ending at a NUL like strncmp.
bool AtLeastFirstScramblingVersion(std::string_view candidate) {
  const std::string_view threshold = kFirstScramblingVersion;
  for (size_t i = 0; i < threshold.size(); ++i) {
    const unsigned char have = i < candidate.size() ? candidate[i] : 0;
    const unsigned char want = threshold[i];
    if (have != want) return have > want;
    if (have == 0) break;
  }
  return true;
}

}  // namespace

bool VersionQualifiesForScrambling(std::string_view version) {
  std::string text(version.substr(0, version.find('\0')));
  // ASCII only: the caller's locale must not change what qualifies.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (text.size() < kFirstScramblingVersion.size()) return false;
  if (text.find(kScramblingFamily) != std::string::npos) return true;
  const auto mark = FindVersionMark(text);
  if (mark == std::string::npos) return false;
  return AtLeastFirstScramblingVersion(std::string_view(text).substr(mark));
}

}  // namespace wire::encoder

/*
 * Keeps the hotel code in a 20-byte store: bytes 0..3 stay plain, while the rest survives only as
 * a masked copy at 12..19.
 */
#include "tessera/settings.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "tessera/hex_text.h"

namespace tessera {
namespace {

// Bytes 4..11 of the store carry a fixed tag that no operation reads.
constexpr std::string_view kStoreTag = "KELV COP";
constexpr size_t kTagOffset = 4;
constexpr size_t kMaskedOffset = 12;
constexpr size_t kPlainHotelBytes = 4;

}  // namespace

void Settings::StoreHotelCode(const char* hex) {
  store_.fill(0xFF);
  HexToBytes(hex, std::span(store_).first(kHotelCodeLength));
  // Must run before the tag overwrites bytes 4..11, the only plain copy; 0x44 at byte 4 becomes
  // 0xE3 at byte 12.
  for (size_t i = kPlainHotelBytes; i < kHotelCodeLength; ++i) {
    store_[kMaskedOffset + (i - kPlainHotelBytes)] = store_[i] ^ kHotelCodeMask;
  }
  std::ranges::copy(kStoreTag, store_.begin() + kTagOffset);
}

void Settings::WriteHotelCode(char* out) const {
  BytesToHex(std::span(store_).first(kPlainHotelBytes), out);
  BytesToHex(std::span(store_).subspan(kMaskedOffset), out + 2 * kPlainHotelBytes);
}

}  // namespace tessera

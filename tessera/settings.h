// What the library keeps for the life of the process: the hotel code store, the fixed sector
// and the key mode. Nothing is stored on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessera {

inline constexpr size_t kHotelCodeLength = 12;
inline constexpr size_t kHotelStoreLength = 20;
// Hides hotel code bytes 4..11 in the store; ps and getps use it alike.
inline constexpr uint8_t kHotelCodeMask = 0xA7;

class Settings {
 public:
  // Fills the store from 24 hex digits (the ps export).
  void StoreHotelCode(const char* hex);
  // Writes 24 hex digits: store bytes 0..3, then the masked bytes 12..19 (the getps export).
  void WriteHotelCode(char* out) const;

  // The two hotel code bytes that card work compares and derives keys from.
  uint8_t hotel_byte(size_t index) const { return store_[index]; }
  const std::array<uint8_t, kHotelStoreLength>& store() const { return store_; }

  int32_t fixed_sector() const { return fixed_sector_; }
  void set_fixed_sector(int32_t sector) { fixed_sector_ = sector; }
  int32_t key_mode() const { return key_mode_; }
  void set_key_mode(int32_t mode) { key_mode_ = mode; }

 private:
  std::array<uint8_t, kHotelStoreLength> store_{};
  int32_t fixed_sector_ = 0;
  int32_t key_mode_ = 0;
};

}  // namespace tessera

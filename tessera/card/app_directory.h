// Finding the lock application's sector in what was read from a card's directory: the MIFARE
// Application Directory (versions 1 and 2) or the own directory of cards without one. Pure
// byte-level code; reading the blocks is the caller's part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessera {

enum class DirectoryKind { kMadVersion1, kMadVersion2, kOwnDirectory, kNone };

// From the general purpose byte of sector 0's trailer: one of the MAD versions or kNone.
DirectoryKind DirectoryOfTrailer(uint8_t general_purpose);
// From byte 0 of sector 0 block 1, on a card without a MAD: kOwnDirectory or kNone.
DirectoryKind DirectoryOfMapStart(uint8_t first_byte);

// Sectors a directory can name: 0..39.
inline constexpr int kDirectorySectors = 40;

// The directory blocks as read, laid out for the search; bytes nothing was read into stay 0xFF.
//   MAD:           0..31 sector 0 blocks 1..2; 32..79 sector 16 blocks 0..2 (version 2 only)
//   own directory: 0..31 sector 0 blocks 1..2; 32..63 the continuation sector's blocks 0..1
class DirectorySearch {
 public:
  static constexpr size_t kLength = 80;
  static constexpr size_t kMapLength = 32;  // sector 0 blocks 1..2
  static constexpr size_t kMadVersion2Length = 48;
  static constexpr size_t kContinuationLength = 32;

  DirectorySearch() { bytes_.fill(0xFF); }

  std::span<uint8_t> Map() { return std::span(bytes_).first(kMapLength); }
  std::span<uint8_t> MadVersion2Part() {
    return std::span(bytes_).subspan(kMapLength, kMadVersion2Length);
  }
  std::span<uint8_t> Continuation() {
    return std::span(bytes_).subspan(kMapLength, kContinuationLength);
  }

  // The own directory's first 0xA1 sector, whose blocks continue the map.
  std::optional<int> ContinuationSector() const;

  // The first sector whose entry names the lock application; nullopt when none does.
  std::optional<int> FindInMad() const;
  std::optional<int> FindInOwnDirectory() const;

 private:
  std::array<uint8_t, kLength> bytes_;
};

}  // namespace tessera

/*
 * Tells which directory a card has from single bytes, then scans the bytes already read for the
 * application's entry. Both scans cover all 40 sectors whatever was read, because the buffer
 * starts filled with 0xFF.
 */
#include "tessera/card/app_directory.h"

#include "wire/encoder/firmware.h"

namespace tessera {

using namespace wire::encoder;

DirectoryKind DirectoryOfTrailer(uint8_t general_purpose) {
  if (general_purpose == kMadVersion2) return DirectoryKind::kMadVersion2;
  if (general_purpose == kMadVersion1) return DirectoryKind::kMadVersion1;
  return DirectoryKind::kNone;
}

DirectoryKind DirectoryOfMapStart(uint8_t first_byte) {
  return first_byte == kOwnDirectoryMarker ? DirectoryKind::kOwnDirectory : DirectoryKind::kNone;
}

std::optional<int> DirectorySearch::ContinuationSector() const {
  // Only the 32 map bytes are searched, because the continuation is not read until this marker is
  // found.
  for (size_t i = 0; i < kMapLength; ++i) {
    if (bytes_[i] == kOwnDirectoryContinuation) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<int> DirectorySearch::FindInMad() const {
  // Entry i, little-endian at bytes 2i and 2i + 1, is the application identifier of sector i.
  for (int sector = 0; sector < kDirectorySectors; ++sector) {
    const size_t at = 2 * static_cast<size_t>(sector);
    // The shift binds before the or, so bytes 0x34, 0x12 give 0x1234.
    const uint16_t entry = static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    if (entry == kLockApplicationId) return sector;
  }
  return std::nullopt;
}

std::optional<int> DirectorySearch::FindInOwnDirectory() const {
  for (int sector = 0; sector < kDirectorySectors; ++sector) {
    // One byte per sector here, so sectors 32..39 lie in the continuation part.
    if (bytes_[static_cast<size_t>(sector)] == kOwnDirectoryApplication) return sector;
  }
  return std::nullopt;
}

}  // namespace tessera

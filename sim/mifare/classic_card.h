// A MIFARE Classic 1K or 4K card as a reader in the field sees it: a four-byte UID, sectors of
// 16-byte blocks closed by a trailer (key A, access bytes, general purpose byte, key B), and
// the card's rules for authentication and block access. The image loads from and saves to the
// plain dump files (.mfd: 1024 or 4096 bytes, trailers holding their real keys).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/mifare/access_conditions.h"

namespace mifare {

inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kKeySize = 6;
inline constexpr size_t kUidSize = 4;

using Block = std::array<uint8_t, kBlockSize>;
using Key = std::array<uint8_t, kKeySize>;
using Uid = std::array<uint8_t, kUidSize>;

// Trailer layout.
inline constexpr size_t kKeyAOffset = 0;
inline constexpr size_t kAccessBytesOffset = 6;
inline constexpr size_t kGeneralPurposeOffset = 9;
inline constexpr size_t kKeyBOffset = 10;

// Factory state of every sector: both keys all 0xFF, transport access bytes.
inline constexpr Key kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint8_t kFactoryGeneralPurpose = 0x69;

enum class CardSize { k1K, k4K };

// Sectors 0..31 have 4 blocks; a 4K card adds sectors 32..39 of 16 blocks.
int SectorCount(CardSize size);
int BlocksInSector(int sector);
int TrailerBlock(int sector);
size_t ImageSize(CardSize size);
// The block group (0..3) whose access condition governs a block.
int GroupOfBlock(int sector, int block);

enum class Status {
  kOk,
  kNoSuchBlock,  // sector or block outside the card
  kAuthFailed,   // wrong key, or access bytes that the card cannot decode
  kNotAuthenticated,
  kDenied,  // the access conditions forbid it for the key in use
};

const char* StatusText(Status status);

class ClassicCard {
 public:
  // A factory-fresh card: manufacturer block with the UID, zeroed data, transport trailers.
  static ClassicCard Blank(CardSize size, const Uid& uid);
  // A card from a dump image; nullopt unless the image is 1024 or 4096 bytes.
  static std::optional<ClassicCard> FromImage(std::span<const uint8_t> image);
  static std::optional<ClassicCard> Load(const std::filesystem::path& path, std::string* error);

  bool Save(const std::filesystem::path& path, std::string* error) const;

  CardSize size() const { return size_; }
  Uid uid() const;
  // The whole image, keys included, as a dump file holds it.
  std::span<const uint8_t> image() const { return image_; }

  // Authentication holds for one sector until the next authentication or Halt.
  Status Authenticate(int sector, KeySlot slot, const Key& key);
  void Halt();

  // Reading a trailer yields key A as zeros and key B as zeros unless the conditions let the
  // authenticated key read it; access bytes and the general purpose byte read as stored.
  Status ReadBlock(int sector, int block, Block& out) const;
  // A trailer write changes only the parts the authenticated key may change and fails when
  // that is none of them. Block 0 of sector 0 (the manufacturer block) is never written.
  Status WriteBlock(int sector, int block, const Block& data);

  // Direct access to the image, for setting up cards and inspecting them in tests.
  Block RawBlock(int sector, int block) const;
  void SetRawBlock(int sector, int block, const Block& data);

 private:
  ClassicCard(CardSize size, std::vector<uint8_t> image);

  bool Exists(int sector, int block) const;
  size_t Offset(int sector, int block) const;
  std::optional<AccessConditions> ConditionsOf(int sector) const;
  Status CheckAccess(int sector) const;

  CardSize size_;
  std::vector<uint8_t> image_;
  struct Session {
    int sector;
    KeySlot slot;
  };
  std::optional<Session> session_;
};

}  // namespace mifare

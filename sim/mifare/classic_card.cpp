/*
 * Holds a card as one flat byte vector and answers reads and writes by the rules in each sector's
 * own trailer. Authenticate compares a key with the stored trailer and records the sector and key
 * slot in session_. ReadBlock and WriteBlock then check that the block exists, that CheckAccess
 * accepts the session, and that the rule for the block's group allows the key. Conditions are
 * decoded from the image on every check and never cached, so a trailer write governs the very next
 * call. RawBlock and SetRawBlock pass by the session and the rules, and the checked paths do their
 * copying through them.
 */
#include "sim/mifare/classic_card.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mifare {
namespace {

constexpr int kSmallSectorCount = 32;
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;
// In a 16-block sector each data group covers five blocks.
constexpr int kBlocksPerLargeGroup = 5;

// Manufacturer block: UID, BCC (XOR of the UID), SAK, ATQA.
constexpr size_t kBccOffset = 4;
constexpr size_t kSakOffset = 5;
constexpr size_t kAtqaOffset = 6;
constexpr uint8_t kSak1K = 0x08;
constexpr uint8_t kSak4K = 0x18;
constexpr uint8_t kAtqa1K = 0x04;
constexpr uint8_t kAtqa4K = 0x02;

// The five parts fill all 16 bytes: key A in 0..5, access bytes in 6..8, general purpose byte in
// 9, key B in 10..15.
Block FactoryTrailer() {
  Block trailer{};
  std::copy(kFactoryKey.begin(), kFactoryKey.end(), trailer.begin() + kKeyAOffset);
  std::copy(kTransportAccessBytes.begin(), kTransportAccessBytes.end(),
            trailer.begin() + kAccessBytesOffset);
  trailer[kGeneralPurposeOffset] = kFactoryGeneralPurpose;
  std::copy(kFactoryKey.begin(), kFactoryKey.end(), trailer.begin() + kKeyBOffset);
  return trailer;
}

}  // namespace

int SectorCount(CardSize size) { return size == CardSize::k1K ? 16 : 40; }

// Takes no card size, so it answers 16 for sector 35 even when the card is a 1K; Exists is what
// rules such a sector out.
int BlocksInSector(int sector) {
  return sector < kSmallSectorCount ? kSmallSectorBlocks : kLargeSectorBlocks;
}

int TrailerBlock(int sector) { return BlocksInSector(sector) - 1; }

// For 4K: 32 sectors of 4 blocks and 8 of 16 blocks make 256 blocks of 16 bytes, 4096 in all.
size_t ImageSize(CardSize size) { return size == CardSize::k1K ? 1024 : 4096; }

// In sector 39, block 9 gives 9 / 5 = 1 and block 10 gives 2. The result indexes
// AccessConditions::code, so the block must exist in the sector, or the index can leave 0..3.
int GroupOfBlock(int sector, int block) {
  if (block == TrailerBlock(sector)) return kTrailerGroup;
  return sector < kSmallSectorCount ? block : block / kBlocksPerLargeGroup;
}

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNoSuchBlock:
      return "no such block";
    case Status::kAuthFailed:
      return "authentication failed";
    case Status::kNotAuthenticated:
      return "not authenticated";
    case Status::kDenied:
      return "access denied";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can warn
  // when a new Status has no case.
  return "?";
}

// Does not check the size: Blank and FromImage both pass exactly ImageSize(size) bytes, and Offset
// relies on that.
ClassicCard::ClassicCard(CardSize size, std::vector<uint8_t> image)
    : size_(size), image_(std::move(image)) {}

ClassicCard ClassicCard::Blank(CardSize size, const Uid& uid) {
  ClassicCard card(size, std::vector<uint8_t>(ImageSize(size), 0));
  Block manufacturer{};
  std::copy(uid.begin(), uid.end(), manufacturer.begin());
  // For the UID 12 34 56 78 the XOR is 0x08.
  manufacturer[kBccOffset] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];
  manufacturer[kSakOffset] = size == CardSize::k1K ? kSak1K : kSak4K;
  manufacturer[kAtqaOffset] = size == CardSize::k1K ? kAtqa1K : kAtqa4K;
  // Set directly because WriteBlock refuses this block whatever key is in use.
  card.SetRawBlock(0, 0, manufacturer);
  for (int sector = 0; sector < SectorCount(size); ++sector) {
    card.SetRawBlock(sector, TrailerBlock(sector), FactoryTrailer());
  }
  return card;
}

// Length alone picks the card size. The contents are not examined, so a trailer with broken access
// bytes loads and shows up only when its sector is authenticated.
std::optional<ClassicCard> ClassicCard::FromImage(std::span<const uint8_t> image) {
  for (CardSize size : {CardSize::k1K, CardSize::k4K}) {
    if (image.size() == ImageSize(size)) {
      return ClassicCard(size, std::vector<uint8_t>(image.begin(), image.end()));
    }
  }
  return std::nullopt;
}

std::optional<ClassicCard> ClassicCard::Load(const std::filesystem::path& path,
                                             std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // One byte more than the largest card, so an oversized file is told apart.
  std::vector<uint8_t> image(ImageSize(CardSize::k4K) + 1);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Asking for 4097 bytes makes a good dump end in a short read, which sets the stream's fail
  // state; the byte count is therefore what decides, not the stream. A longer file stops at 4097
  // and matches neither size.
  image.resize(static_cast<size_t>(in.gcount()));
  auto card = FromImage(image);
  if (!card) *error = path.string() + ": a card dump holds 1024 or 4096 bytes";
  return card;
}

bool ClassicCard::Save(const std::filesystem::path& path, std::string* error) const {
  // Written beside the target and renamed over it, so a reader never sees half a card.
  const std::filesystem::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_.data()),
              static_cast<std::streamsize>(image_.size()));
    // Flushing here brings out a failed write before the rename can replace the old dump. A failed
    // open also ends here, since the stream stays in its fail state.
    if (!out.flush()) {
      *error = temporary.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code code;
  std::filesystem::rename(temporary, path, code);
  if (code) {
    *error = path.string() + ": " + code.message();
    return false;
  }
  return true;
}

Uid ClassicCard::uid() const {
  Uid uid;
  std::copy_n(image_.begin(), kUidSize, uid.begin());
  return uid;
}

// The sector is checked before BlocksInSector is asked, and negative numbers are refused, so
// Offset gets no index outside the image.
bool ClassicCard::Exists(int sector, int block) const {
  return sector >= 0 && sector < SectorCount(size_) && block >= 0 && block < BlocksInSector(sector);
}

// Counts the blocks before this one. Sector 33, block 2: small is 32 and large is 1, so 128 + 16 +
// 2 = 146 blocks, byte 2336.
size_t ClassicCard::Offset(int sector, int block) const {
  const int small = std::min(sector, kSmallSectorCount);
  const int large = sector - small;
  return (static_cast<size_t>(small) * kSmallSectorBlocks +
          static_cast<size_t>(large) * kLargeSectorBlocks + static_cast<size_t>(block)) *
         kBlockSize;
}

// A block outside the card comes back as zeros, just like an empty one; callers that must tell
// them apart ask Exists first.
Block ClassicCard::RawBlock(int sector, int block) const {
  Block out{};
  if (Exists(sector, block))
    std::copy_n(image_.begin() + Offset(sector, block), kBlockSize, out.begin());
  return out;
}

void ClassicCard::SetRawBlock(int sector, int block, const Block& data) {
  if (Exists(sector, block))
    std::copy(data.begin(), data.end(), image_.begin() + Offset(sector, block));
}

std::optional<AccessConditions> ClassicCard::ConditionsOf(int sector) const {
  const Block trailer = RawBlock(sector, TrailerBlock(sector));
  return DecodeAccessBytes(std::span<const uint8_t, 3>(trailer.data() + kAccessBytesOffset, 3));
}

Status ClassicCard::Authenticate(int sector, KeySlot slot, const Key& key) {
  // Cleared before any check, so a failed attempt also ends the session that was open.
  session_.reset();
  if (!Exists(sector, 0)) return Status::kNoSuchBlock;
  if (!ConditionsOf(sector)) return Status::kAuthFailed;
  const Block trailer = RawBlock(sector, TrailerBlock(sector));
  // Key B is compared even where the trailer makes it plain data; CheckAccess refuses the session
  // later.
  const size_t offset = slot == KeySlot::kA ? kKeyAOffset : kKeyBOffset;
  if (!std::equal(key.begin(), key.end(), trailer.begin() + offset)) return Status::kAuthFailed;
  session_ = Session{sector, slot};
  return Status::kOk;
}

void ClassicCard::Halt() { session_.reset(); }

Status ClassicCard::CheckAccess(int sector) const {
  if (!session_ || session_->sector != sector) return Status::kNotAuthenticated;
  // Decoded anew because a trailer write in this session may have left bytes that no longer
  // decode. A kOk from here is what lets ReadBlock and WriteBlock dereference ConditionsOf
  // unchecked.
  const auto conditions = ConditionsOf(sector);
  if (!conditions) return Status::kDenied;
  if (session_->slot == KeySlot::kB && KeyBIsData(conditions->code[kTrailerGroup])) {
    return Status::kDenied;
  }
  return Status::kOk;
}

Status ClassicCard::ReadBlock(int sector, int block, Block& out) const {
  if (!Exists(sector, block)) return Status::kNoSuchBlock;
  if (Status status = CheckAccess(sector); status != Status::kOk) return status;
  const auto conditions = *ConditionsOf(sector);
  const KeySlot slot = session_->slot;
  const int group = GroupOfBlock(sector, block);
  const Block stored = RawBlock(sector, block);
  if (group != kTrailerGroup) {
    if (!Allows(RulesForDataBlock(conditions.code[group]).read, slot)) return Status::kDenied;
    out = stored;
    return Status::kOk;
  }
  const TrailerRules rules = RulesForTrailer(conditions.code[kTrailerGroup]);
  // Key A is never copied below, so this fill is what makes it read as zeros. A trailer read
  // returns kOk even if no part is readable.
  out.fill(0);
  if (Allows(rules.read_access_bits, slot)) {
    std::copy_n(stored.begin() + kAccessBytesOffset, 4, out.begin() + kAccessBytesOffset);
  }
  if (Allows(rules.read_key_b, slot)) {
    std::copy_n(stored.begin() + kKeyBOffset, kKeySize, out.begin() + kKeyBOffset);
  }
  return Status::kOk;
}

Status ClassicCard::WriteBlock(int sector, int block, const Block& data) {
  if (!Exists(sector, block) || (sector == 0 && block == 0)) {
    // Decided before the session is looked at, so the manufacturer block gives kDenied even
    // without authentication.
    return Exists(sector, block) ? Status::kDenied : Status::kNoSuchBlock;
  }
  if (Status status = CheckAccess(sector); status != Status::kOk) return status;
  const auto conditions = *ConditionsOf(sector);
  const KeySlot slot = session_->slot;
  const int group = GroupOfBlock(sector, block);
  if (group != kTrailerGroup) {
    if (!Allows(RulesForDataBlock(conditions.code[group]).write, slot)) return Status::kDenied;
    SetRawBlock(sector, block, data);
    return Status::kOk;
  }
  const TrailerRules rules = RulesForTrailer(conditions.code[kTrailerGroup]);
  // Starts from the stored trailer so that parts the key may not change keep their bytes. The
  // rules come from the old conditions, so new access bytes in data have no say in this write.
  Block trailer = RawBlock(sector, block);
  bool changed_any = false;
  auto take = [&](KeyRule rule, size_t offset, size_t length) {
    if (!Allows(rule, slot)) return;
    std::copy_n(data.begin() + offset, length, trailer.begin() + offset);
    changed_any = true;
  };
  take(rules.write_key_a, kKeyAOffset, kKeySize);
  // Four bytes: the general purpose byte has no rule of its own and goes with the access bytes.
  take(rules.write_access_bits, kAccessBytesOffset, 4);
  take(rules.write_key_b, kKeyBOffset, kKeySize);
  if (!changed_any) return Status::kDenied;
  // The session stays open after this, and the key is not compared again even if it was just
  // replaced.
  SetRawBlock(sector, block, trailer);
  return Status::kOk;
}

}  // namespace mifare

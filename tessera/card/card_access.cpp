/*
 * Finds, reads and writes the lock application's record on a card. A fixed sector from the
 * settings is used as it is; otherwise sector 0 tells the directory kind and the directory is then
 * searched for the sector. Record reads go through ReadOwnRecord, which fills its output only
 * after the blank and hotel tests pass, and record writes choose the key before the sectors. The
 * first result other than kOk ends the sequence and is handed back to the caller.
 */
#include "tessera/card/card_access.h"

#include <array>

#include "tessera/card/app_directory.h"
#include "tessera/result.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

using namespace wire::encoder;

constexpr int kDirectorySector = 0;
constexpr int kMadVersion2Sector = 16;
constexpr int kMapBlock = 1;
constexpr int kSmallTrailerBlock = 3;
constexpr size_t kGeneralPurposeAt = 9;
constexpr int kFirstAllSector = 1;
constexpr int kLastAllSector = 15;
// Bytes the key header carries when the encoder supplies the key.
constexpr uint8_t kFillerKeyByte = 0xFF;

int32_t ReadDirectory(Transport& transport, uint16_t address, std::span<uint8_t> out) {
  return ReadBlocks(transport, kCardTypeDirectory, address, MadKey(), out);
}

// The trailer is tested before the map start, so a card whose trailer names a MAD version is never
// taken for one with an own directory. The kind has meaning only when the result is kOk.
int32_t IdentifyDirectory(Transport& transport, DirectoryKind& kind) {
  std::array<uint8_t, kBlockLength> block;
  int32_t result =
      ReadDirectory(transport, BlockAddress(kDirectorySector, kSmallTrailerBlock), block);
  if (result != kOk) return result;
  kind = DirectoryOfTrailer(block[kGeneralPurposeAt]);
  if (kind != DirectoryKind::kNone) return kOk;
  result = ReadDirectory(transport, BlockAddress(kDirectorySector, kMapBlock), block);
  if (result != kOk) return result;
  kind = DirectoryOfMapStart(block[0]);
  return kind == DirectoryKind::kNone ? kForeignCard : kOk;
}

int32_t SearchDirectory(Transport& transport, DirectoryKind kind, int& sector) {
  DirectorySearch search;
  int32_t result =
      ReadDirectory(transport, BlockAddress(kDirectorySector, kMapBlock), search.Map());
  if (result != kOk) return result;
  std::optional<int> found;
  if (kind == DirectoryKind::kOwnDirectory) {
    // The continuation must be read before the search, since it holds the entries of sectors
    // 32..39; without it they keep their 0xFF fill.
    if (const auto continuation = search.ContinuationSector()) {
      result = ReadDirectory(transport, BlockAddress(*continuation, 0), search.Continuation());
      if (result != kOk) return result;
    }
    found = search.FindInOwnDirectory();
  } else {
    // Two-byte entries fill the first 32 bytes with sectors 0..15, so version 2 needs the second
    // part for sectors 16..39. The entry of sector 17, for example, is at bytes 34 and 35, which
    // are bytes 2 and 3 of sector 16 block 0.
    if (kind == DirectoryKind::kMadVersion2) {
      result =
          ReadDirectory(transport, BlockAddress(kMadVersion2Sector, 0), search.MadVersion2Part());
      if (result != kOk) return result;
    }
    found = search.FindInMad();
  }
  if (!found) return kForeignCard;
  sector = *found;
  return kOk;
}

}  // namespace

KeyHeader EncoderReadKey() {
  KeyHeader header;
  header.key_type = kEncoderReadKey;
  header.key.fill(kFillerKeyByte);
  return header;
}

KeyHeader MadKey() {
  KeyHeader header;
  header.key_type = kKeyA;
  header.key = kMadKeyA;
  return header;
}

int32_t LocateAppSector(Transport& transport, const Settings& settings, int& sector) {
  if (settings.fixed_sector() != 0) {
    sector = settings.fixed_sector();
    return kOk;
  }
  DirectoryKind kind = DirectoryKind::kNone;
  if (int32_t result = IdentifyDirectory(transport, kind); result != kOk) return result;
  // The kind is never kNone here, because IdentifyDirectory reports that case as kForeignCard.
  // SearchDirectory relies on this when it treats every kind but the own directory as a MAD.
  return SearchDirectory(transport, kind, sector);
}

int32_t ReadOwnRecord(Transport& transport, const Settings& settings, int sector,
                      const RecordRead& how, CardRecord& record) {
  // Left unfilled, so only the first how.length bytes may be used. That length must not exceed 48,
  // and how.blank_test must not exceed that length.
  RecordBytes raw;
  const auto bytes = std::span(raw).first(how.length);
  const int32_t result =
      ReadBlocks(transport, how.card_type, BlockAddress(sector, 0), EncoderReadKey(), bytes);
  if (result != kOk) return result;
  // This test needs the raw bytes, before decoding substitutes their nibbles. It also comes before
  // the hotel test, so that a cleared card gives kBlankCard and not kForeignCard.
  if (IsBlank(bytes.first(how.blank_test))) return kBlankCard;
  const CardRecord read = DecodeRecord(bytes);
  if (!BelongsToHotel(read, settings.hotel_byte(0), settings.hotel_byte(1))) return kForeignCard;
  record = read;
  return kOk;
}

int32_t ReadCardRecord(Library& library, int32_t port, CardRecord& record) {
  return library.OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    int sector = 0;
    if (int32_t result = LocateAppSector(transport, library.settings(), sector); result != kOk) {
      return result;
    }
    return ReadOwnRecord(transport, library.settings(), sector, kFullRecordRead, record);
  });
}

int32_t CheckCardOwner(Transport& transport, const Settings& settings) {
  int sector = 0;
  // The sector found here is not passed back, so a caller that goes on to write has to locate it
  // again.
  if (int32_t result = LocateAppSector(transport, settings, sector); result != kOk) return result;
  CardRecord record;
  return ReadOwnRecord(transport, settings, sector, kOwnerTestRead, record);
}

int32_t BuildSectorKey(Transport& transport, const Settings& settings, SectorKey& key) {
  CardSerial serial;
  if (int32_t result = ReadCardSerial(transport, NoSerial::kRefused, serial); result != kOk) {
    return result;
  }
  // Form B takes the two hotel bytes as well as the serial; form A depends on the serial alone.
  key = settings.key_mode() == 1
            ? DerivedKeyB(serial, settings.hotel_byte(0), settings.hotel_byte(1))
            : DerivedKeyA(serial);
  return kOk;
}

int32_t WriteRecordArea(Transport& transport, const Settings& settings, CardKind kind,
                        uint8_t filler, int application_sector,
                        std::span<const uint8_t, kRecordLength> raw) {
  KeyHeader key;
  // The serial is read only in the key B branch. The key is settled once, before the first write,
  // and serves all the sectors written below.
  if (WritesWithEncoderKey(settings.key_mode(), kind.card_class, kind.flag_low_digit)) {
    key.key_type = kEncoderWriteKey;
    key.key.fill(filler);
  } else {
    key.key_type = kKeyB;
    if (int32_t result = BuildSectorKey(transport, settings, key.key); result != kOk) {
      return result;
    }
  }
  auto write_at = [&](int sector) {
    return WriteBlocks(transport, kCardTypeRecord, BlockAddress(sector, 0), key, raw);
  };
  // With fixed sector 5, a class 1 card is written at sectors 1..15 and application_sector is not
  // used; without a fixed sector the same card is written at application_sector alone. A failure
  // at sector 7 leaves sectors 1..6 with the new bytes.
  if (settings.fixed_sector() != 0 && IsAllSectorCard(kind.card_class, kind.flag_low_digit)) {
    for (int sector = kFirstAllSector; sector <= kLastAllSector; ++sector) {
      if (int32_t result = write_at(sector); result != kOk) return result;
    }
    return kOk;
  }
  return write_at(application_sector);
}

}  // namespace tessera

// The lock application's card record on the encoder: finding the application sector, reading
// and testing the record, the sector key from the card's serial, and writing the record area
// with the key and sector rules of the card's class. Each works on a port the caller opened.
#pragma once

#include <cstdint>
#include <span>

#include "tessera/card/card_layout.h"
#include "tessera/commands/commands.h"
#include "tessera/commands/sector_keys.h"
#include "tessera/library.h"
#include "tessera/settings.h"
#include "tessera/transport/transport.h"

namespace tessera {

// Block address: sector * 256 + block within the sector.
inline constexpr uint16_t BlockAddress(int sector, int block) {
  return static_cast<uint16_t>(sector * 256 + block);
}

// The fixed sector when one is set (the card is not read); otherwise the sector that the card's
// MIFARE Application Directory or own directory names. kForeignCard when sector 0 carries
// neither or the directory has no entry for the application; a failed read gives its code.
int32_t LocateAppSector(Transport& transport, const Settings& settings, int& sector);

// How a record is read for a purpose: card-type code, bytes read from block 0 of the
// application sector, raw bytes the blank test looks at.
struct RecordRead {
  uint8_t card_type;
  size_t length;
  size_t blank_test;
};
// ReadCardRecord's read of the whole record.
inline constexpr RecordRead kFullRecordRead{wire::encoder::kCardTypeRecord, kRecordLength,
                                            kBlankTestRecordRead};
// CheckCardOwner's read of the first two blocks.
inline constexpr RecordRead kOwnerTestRead{wire::encoder::kCardTypeRecord,
                                           wire::encoder::kPieceLength, kBlankTestShortRead};
// The data-card dump's read of the whole record.
inline constexpr RecordRead kDataCardRecordRead{wire::encoder::kCardTypeDirectory, kRecordLength,
                                                kBlankTestShortRead};

// Reads the record with the encoder's key: kBlankCard for a blank card, kForeignCard for one
// of another hotel (decoded, but not given out in either case), or the code of a failed read.
// Bytes past `how.length` decode as zero.
int32_t ReadOwnRecord(Transport& transport, const Settings& settings, int sector,
                      const RecordRead& how, CardRecord& record);

// A complete port use: open, presence test, locate, read the 48 bytes with the encoder's key,
// blank test, decode, ownership test, close.
int32_t ReadCardRecord(Library& library, int32_t port, CardRecord& record);

// kOk when the card in the field carries a record of this hotel; kBlankCard, kForeignCard, or
// the code of a failed read.
int32_t CheckCardOwner(Transport& transport, const Settings& settings);

// Derived key B under key mode 1, the form of derived key A under every other key mode.
// kRefused when the card does not give its serial.
int32_t BuildSectorKey(Transport& transport, const Settings& settings, SectorKey& key);

// What the key and sector rules look at: the first character of the card's type text and the
// low digit of its flag byte.
struct CardKind {
  char card_class;
  char flag_low_digit;
};

// Writes 48 raw bytes at block 0 of the application sector, or of sectors 1..15 for an
// all-sector card while a fixed sector is set (stopping at the first failure). The encoder
// supplies the key where the card's class or key mode 0 asks for it, with `filler` as the key
// bytes; otherwise key B comes from BuildSectorKey.
int32_t WriteRecordArea(Transport& transport, const Settings& settings, CardKind kind,
                        uint8_t filler, int application_sector,
                        std::span<const uint8_t, kRecordLength> raw);

// The key header of a read with the encoder's own key.
KeyHeader EncoderReadKey();
// The key header of reads and writes under the directory sectors' public key A.
KeyHeader MadKey();

}  // namespace tessera

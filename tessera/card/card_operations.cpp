/*
 * Carries out the card commands: issue, change, read and cancel. Issue and change convert the
 * caller's texts first into a PreparedRecord, whose record becomes the card bytes and whose kind
 * decides the key and the sectors, and then do their card work inside a single OnPort call. Change
 * and cancel go on to write only after CheckCardOwner has found a record of this hotel; issue has
 * no such condition. The first failing step ends a command with its code.
 */
#include "tessera/card/card_operations.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tessera/card/card_access.h"
#include "tessera/card/card_text.h"
#include "tessera/card/data_card.h"
#include "tessera/hex_text.h"
#include "tessera/result.h"

namespace tessera {
namespace {

using namespace wire::encoder;

constexpr size_t kFlagHexLength = 2;
// A cancelled card's text is read at its class and at the flag byte's low digit.
constexpr size_t kCardHexLength = 16;
// The 16 digits correspond to the first eight record bytes, three of type, two of hotel, two of
// word and one of flag, so index 15 is the flag's low digit.
constexpr size_t kFlagLowDigitAt = 15;
// Key bytes that stand in when the encoder supplies the key.
constexpr uint8_t kIssueFiller = 0x00;
constexpr uint8_t kCancelFiller = 0xFF;
constexpr uint8_t kCancelledByte = 0xFF;

// The record fields from the caller's texts, converted before the port opens.
struct PreparedRecord {
  // The hotel bytes are still zero at this stage; WriteRecord sets them.
  CardRecord record;
  CardKind kind;
};

// A null or empty type text gives '0', which belongs to no class with rules of its own, so its
// period is taken as hex.
char ClassOf(const CardTexts& texts) { return FixedText<1>(texts.type_hex)[0]; }

PreparedRecord Prepare(const CardTexts& texts, const PeriodBlock& period) {
  PreparedRecord prepared;
  CardRecord& record = prepared.record;
  const auto flag = FixedText<kFlagHexLength>(texts.flag_hex);
  HexToBytes(texts.type_hex, record.type);
  HexToBytes(texts.word_hex, record.word);
  HexToBytes(texts.flag_hex, std::span(&record.flag, 1));
  record.period = period;
  // The caller's buffer must hold 32 bytes, and zero bytes in it are copied like any others. A
  // null pointer leaves the area zero.
  if (texts.extra_data != nullptr) {
    std::copy_n(texts.extra_data, record.extra.size(), record.extra.begin());
  }
  prepared.kind = {ClassOf(texts), flag[1]};
  return prepared;
}

// The record is taken by value because the hotel bytes are filled in here, while the callers hold
// theirs as const.
int32_t WriteRecord(Transport& transport, const Settings& settings, PreparedRecord prepared) {
  int sector = 0;
  if (int32_t result = LocateAppSector(transport, settings, sector); result != kOk) return result;
  // The hotel code comes from the settings and must be in place before encoding, or a later
  // ownership test would compare the wrong bytes.
  prepared.record.hotel = {settings.hotel_byte(0), settings.hotel_byte(1)};
  const RecordBytes raw = EncodeRecord(prepared.record);
  return WriteRecordArea(transport, settings, prepared.kind, kIssueFiller, sector, raw);
}

int32_t Issue(Library& library, const PreparedRecord& prepared, int32_t port) {
  return library.OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    return WriteRecord(transport, library.settings(), prepared);
  });
}

// A change writes only over a record of this hotel.
int32_t Change(Library& library, const PreparedRecord& prepared, int32_t port) {
  return library.OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    // The check and the write share one port session. WriteRecord locates the sector a second
    // time, so without a fixed sector the directory is read twice.
    if (int32_t result = CheckCardOwner(transport, library.settings()); result != kOk) {
      return result;
    }
    return WriteRecord(transport, library.settings(), prepared);
  });
}

PreparedRecord PrepareStaff(const CardTexts& texts, uint32_t mode, int32_t mode_value) {
  // Only the low byte of the value is kept: 300 becomes 44 and -1 becomes 255. Format B alone
  // stores it.
  return Prepare(texts, StaffPeriod(ClassOf(texts), texts.period, mode,
                                    static_cast<uint8_t>(mode_value & 0xFF)));
}

PreparedRecord PrepareGuest(const CardTexts& texts) {
  return Prepare(texts, GuestPeriod(ClassOf(texts), texts.period));
}

}  // namespace

int32_t IssueOHCard(Library& library, const CardTexts& texts, uint32_t mode, int32_t mode_value,
                    int32_t port) {
  return Issue(library, PrepareStaff(texts, mode, mode_value), port);
}

int32_t ChangeOHCard(Library& library, const CardTexts& texts, uint32_t mode, int32_t mode_value,
                     int32_t port) {
  return Change(library, PrepareStaff(texts, mode, mode_value), port);
}

int32_t IssueOHGuest(Library& library, const CardTexts& texts, int32_t port) {
  return Issue(library, PrepareGuest(texts), port);
}

int32_t ChangeOHGuest(Library& library, const CardTexts& texts, int32_t port) {
  return Change(library, PrepareGuest(texts), port);
}

int32_t ReadOHCard(Library& library, char* text, int32_t* mode_out, int32_t* value_out,
                   int32_t port) {
  // Cleared before the read, so a failed call leaves 0 here, while the text and the mode stay as
  // the caller had them.
  if (value_out != nullptr) *value_out = 0;
  CardRecord record;
  if (int32_t result = ReadCardRecord(library, port, record); result != kOk) return result;
  const CardText card_text = FormatCardText(record);
  // Exactly card_text.length characters are copied, so the caller's buffer must have room for that
  // many.
  if (text != nullptr) std::memcpy(text, card_text.chars.data(), card_text.length);
  // The mode is optional in the formatted text; when it is absent the caller's variable is not
  // written, even though the call succeeds.
  if (mode_out != nullptr && card_text.mode) *mode_out = *card_text.mode;
  if (value_out != nullptr) *value_out = card_text.value;
  return kOk;
}

int32_t GetNo(Library& library, char* text, int32_t port) {
  CardRecord record;
  if (int32_t result = ReadCardRecord(library, port, record); result != kOk) return result;
  // The card is read even when text is null, so the result code still tells whether it carries a
  // record of this hotel.
  if (text != nullptr) WriteCardNumber(record, text);
  return kOk;
}

int32_t Canc(Library& library, const char* card_hex, int32_t port) {
  const auto card = FixedText<kCardHexLength>(card_hex);
  // The class and the flag digit come from the caller's text, not from the card, so they must
  // describe the card in the field for the right key and sectors to be chosen. Missing digits
  // count as '0'.
  const CardKind kind{card[0], card[kFlagLowDigitAt]};
  return library.OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    const Settings& settings = library.settings();
    if (int32_t result = CheckCardOwner(transport, settings); result != kOk) return result;
    int sector = 0;
    if (int32_t result = LocateAppSector(transport, settings, sector); result != kOk) {
      return result;
    }
    RecordBytes cleared;
    // These bytes are written without nibble encoding, so that IsBlank recognises them later and
    // the card then reads as kBlankCard.
    cleared.fill(kCancelledByte);
    if (int32_t result = WriteRecordArea(transport, settings, kind, kCancelFiller, sector, cleared);
        result != kOk) {
      return result;
    }
    // For a data card the header sector is cleared second and under the MAD key, so a failure code
    // from that write comes after the record area has already been cleared.
    if (!IsDataCard(kind.card_class)) return kOk;
    // The locks keep counting on a data card until its record header is cleared too.
    return WriteBlocks(transport, kCardTypeRecord, BlockAddress(RecordHeaderSector(sector), 0),
                       MadKey(), cleared);
  });
}

}  // namespace tessera

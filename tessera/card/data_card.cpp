/*
 * Holds the rules for turning a data card's raw blocks into the dump text. The application sector
 * decides where the header lies and which sectors make up the record area; the header gives a
 * count, and the card's kind decides how that count becomes a number of records. ReadDataCard
 * calls these functions in that order and passes the joined event bytes to DumpText. They share no
 * state beyond the layout constants, so the read plan, the capacity and the entry format must
 * agree with each other.
 */
#include "tessera/card/data_card.h"

#include <algorithm>

#include "tessera/card/card_text.h"
#include "tessera/hex_text.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

constexpr int kFirstAreaSector = 2;
constexpr int kLastSmallSector = 31;
constexpr int kFirstLargeSector = 32;
constexpr int kLastLargeSector = 39;
constexpr size_t kSmallSectorAreaLength = 3 * wire::encoder::kBlockLength;
constexpr size_t kLargeSectorAreaLength = 15 * wire::encoder::kBlockLength;

// A small sector holds 48 / 8 = 6 records and a large one 240 / 8 = 30, so 29 and 8 of them give
// 174 + 240 = 414.
static_assert(29 * kSmallSectorAreaLength / kEventRecordLength +
                  8 * kLargeSectorAreaLength / kEventRecordLength ==
              kRecordAreaCapacity);

// Event record layout.
constexpr size_t kIdentifierLength = 3;
constexpr size_t kMinuteAt = 3;
constexpr size_t kHourAt = 4;
constexpr size_t kDateAt = 5;
constexpr size_t kEventAt = 7;
constexpr size_t kEntryLength = 20;
constexpr std::string_view kCentury = "20";

// A BCD byte read as tens and units.
unsigned BcdValue(uint8_t bcd) { return (bcd >> 4) * 10u + (bcd & 0x0Fu); }

// Keeps the last two digits only, so the width stays fixed even for a byte that is not BCD: 0xFF
// reads as 165 and comes out as 65.
void TwoDigits(unsigned value, std::string& out) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void AppendHex(std::span<const uint8_t> bytes, std::string& out) {
  const size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  BytesToHex(bytes, out.data() + at);
}

// The card stores minute before hour and the date low byte first, while the text runs from year
// down to minute. Bytes 01 02 03 30 09 12 11 05 become 01020320080818093005: identifier,
// 2008-08-18, 09:30, event 05.
void AppendEntry(std::span<const uint8_t, kEventRecordLength> event, std::string& out) {
  AppendHex(event.first(kIdentifierLength), out);
  out.append(kCentury);
  const Date date = UnpackDate(static_cast<uint16_t>(event[kDateAt] | event[kDateAt + 1] << 8));
  TwoDigits(date.year, out);
  TwoDigits(date.month, out);
  TwoDigits(date.day, out);
  TwoDigits(BcdValue(event[kHourAt]), out);
  TwoDigits(BcdValue(event[kMinuteAt]), out);
  AppendHex(event.subspan(kEventAt, 1), out);
}

}  // namespace

DataCardKind KindOf(const CardRecord& record) {
  return record.type[0] == wire::encoder::kDataCardPlainCount ? DataCardKind::kPlainCount
                                                              : DataCardKind::kOffsetCount;
}

int RecordHeaderSector(int application_sector) { return application_sector == 1 ? 2 : 1; }

// Bytes 0x9E 0x01 give 158 + 256 = 414. Only both bytes at 0xFF mean no count; 0xFF 0x00 is a
// plain 255.
std::optional<int> RecordCount(std::span<const uint8_t, kRecordHeaderLength> header) {
  const uint8_t low = header[kRecordCountOffset];
  const uint8_t high = header[kRecordCountOffset + 1];
  if (low == 0xFF && high == 0xFF) return std::nullopt;
  return low + 256 * high;
}

// For the offset kind, 500 gives 86 and 400 gives -14, which is clamped to 0. A plain count of
// 2000 is cut to 414.
int EffectiveCount(DataCardKind kind, int count) {
  if (kind == DataCardKind::kOffsetCount) count -= kOffsetCountBase;
  return std::clamp(count, 0, kRecordAreaCapacity);
}

std::vector<AreaRead> RecordAreaReads(int application_sector) {
  const int header_sector = RecordHeaderSector(application_sector);
  std::vector<AreaRead> reads;
  for (int sector = kFirstAreaSector; sector <= kLastLargeSector; ++sector) {
    // With application sector 1 the header moves to sector 2, so sector 2 is the one left out
    // here. The order of the list matters, because ReadEvents joins the pieces as one run of
    // records.
    if (sector == header_sector || sector == application_sector) continue;
    reads.push_back(
        {sector, sector <= kLastSmallSector ? kSmallSectorAreaLength : kLargeSectorAreaLength});
  }
  static_assert(kFirstLargeSector == kLastSmallSector + 1);
  return reads;
}

const char* DumpFileName(DataCardKind kind) {
  return kind == DataCardKind::kPlainCount ? "sjk.txt" : "sjk1.txt";
}

std::string DumpText(std::span<const uint8_t, kRecordHeaderLength> header,
                     std::span<const uint8_t> events) {
  // The count comes from the bytes handed over, not from the header, so the four digits match the
  // entries that follow; bytes short of a whole record are dropped. 414 records are written as 04
  // and 14.
  const size_t count = events.size() / kEventRecordLength;
  std::string text;
  text.reserve(2 * kRecordHeaderLength + 4 + count * kEntryLength);
  AppendHex(header, text);
  TwoDigits(static_cast<unsigned>(count / 100), text);
  TwoDigits(static_cast<unsigned>(count % 100), text);
  for (size_t i = 0; i < count; ++i) {
    AppendEntry(events.subspan(i * kEventRecordLength).first<kEventRecordLength>(), text);
  }
  return text;
}

}  // namespace tessera

// Rdr: the data card's event records, read whole before the dump file is written.
#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file/file.h"
#include "tessera/card/card_access.h"
#include "tessera/card/card_operations.h"
#include "tessera/card/data_card.h"
#include "tessera/result.h"

namespace tessera {
namespace {

using namespace wire::encoder;

struct Dump {
  DataCardKind kind = DataCardKind::kPlainCount;
  std::string text;
};

// Reads the record area in its order until `count` records are taken; with a count of 0 the
// whole area is read.
int32_t ReadEvents(Transport& transport, int application_sector, int count,
                   std::vector<uint8_t>& events) {
  const size_t wanted = static_cast<size_t>(count) * kEventRecordLength;
  for (const AreaRead& area : RecordAreaReads(application_sector)) {
    std::vector<uint8_t> bytes(area.length);
    const int32_t result =
        ReadBlocks(transport, kCardTypeDirectory, BlockAddress(area.sector, 0), MadKey(), bytes);
    if (result != kOk) return result;
    const size_t take = std::min(bytes.size(), wanted - events.size());
    events.insert(events.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (count > 0 && events.size() == wanted) break;
  }
  return kOk;
}

int32_t ReadDataCard(Transport& transport, const Settings& settings, Dump& dump) {
  int sector = 0;
  if (int32_t result = LocateAppSector(transport, settings, sector); result != kOk) return result;
  CardRecord record;
  if (int32_t result = ReadOwnRecord(transport, settings, sector, kDataCardRecordRead, record);
      result != kOk) {
    return result;
  }
  dump.kind = KindOf(record);
  std::array<uint8_t, kRecordHeaderLength> header;
  if (int32_t result = ReadBlocks(transport, kCardTypeDirectory,
                                  BlockAddress(RecordHeaderSector(sector), 0), MadKey(), header);
      result != kOk) {
    return result;
  }
  const std::optional<int> count = RecordCount(header);
  if (!count) return kNoRecordCount;
  std::vector<uint8_t> events;
  if (int32_t result = ReadEvents(transport, sector, EffectiveCount(dump.kind, *count), events);
      result != kOk) {
    return result;
  }
  dump.text = DumpText(header, events);
  return kOk;
}

// A dump is there whole or not at all, and a link planted under its name in a shared folder is
// replaced, never written through.
int32_t WriteDumpFile(const std::filesystem::path& path, const std::string& text) {
  const std::error_code error = platform::file::ReplaceDurably(
      path, text, platform::file::Existing::kReplace, platform::file::Permissions::kReadableByAll);
  return error ? kRefused : kOk;
}

}  // namespace

int32_t Rdr(Library& library, const std::filesystem::path& directory, int32_t port) {
  Dump dump;
  const int32_t result = library.OnPort(port, PresenceTest::kRun, [&](Transport& transport) {
    return ReadDataCard(transport, library.settings(), dump);
  });
  if (result != kOk) return result;
  return WriteDumpFile(directory / DumpFileName(dump.kind), dump.text);
}

}  // namespace tessera

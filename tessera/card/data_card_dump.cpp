// Rdr: the data card's event records, read whole before the dump file is written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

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

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Written beside the target and renamed over it, so no reader ever sees part of a dump and a
// failed write leaves nothing behind.
int32_t WriteDumpFile(const std::filesystem::path& path, const std::string& text) {
  const std::string temporary = path.string() + "." + std::to_string(getpid()) + ".part";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kRefused;
  const bool written = WriteAll(fd, text);
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return kRefused;
  }
  return kOk;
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

#include "lockgate/base/LogFileUnit.h"

#include <string>
#include <utility>

#include "lockgate/base/SysOptionUnit.h"
#include "platform/file/file.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

constexpr std::string_view kLineEnding = "\r\n";
constexpr std::string_view kLogExtension = ".LOG";

}  // namespace

TLogFile::TLogFile(std::filesystem::path fileName, const TSysOption& sysOption, Clock clock)
    : fileName_(std::move(fileName)), sysOption_(sysOption), clock_(std::move(clock)) {}

std::filesystem::path TLogFile::PathForDay(const std::filesystem::path& directory,
                                           datetime::DateTime day) {
  return directory / (datetime::FormatCompactDate(day) + std::string(kLogExtension));
}

void TLogFile::Write(std::string_view message) {
  if (!sysOption_.WriteLog) return;
  std::string gbk_message = textcodec::Utf8ToGbk(message);
  std::lock_guard lock(mutex_);
  // The stamp is taken under the lock so the lines of the file stand in time order.
  std::string line = datetime::FormatStamp(clock_()) + " ";
  line.append(gbk_message).append(kLineEnding);
  // A line is written whole or not at all, also on a full disk; a line that is not written is
  // lost without a word, so the log never stops the caller.
  platform::file::AppendWhole(fileName_, line, platform::file::Permissions::kReadableByAll);
}

}  // namespace lockgate

#include "lockgate/host/LogFileUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "lockgate/host/SysOptionUnit.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

constexpr std::string_view kLineEnding = "\r\n";
constexpr std::string_view kLogExtension = ".LOG";

// One write call per line, so that even another process appending to the same file cannot
// split it. Errors end the attempt and nothing more: a lost line must not disturb the caller.
void AppendLine(const std::filesystem::path& path, std::string_view line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (!line.empty()) {
    ssize_t count = write(fd, line.data(), line.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    line.remove_prefix(static_cast<size_t>(count));
  }
  close(fd);
}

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
  AppendLine(fileName_, line);
}

}  // namespace lockgate

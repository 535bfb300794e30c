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
// "yyyy-mm-dd hh:nn:ss": how every line of the log begins, d standing for a digit.
constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd";

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0x0F]);
    }
  }
}

bool LooksStamped(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.size() < kStampShape.size()) return false;
  for (std::size_t i = 0; i < kStampShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) return false;
  }
  return true;
}

// Every control character escaped; with keepLines, CR LF pairs that do not lead into a
// stamp-like line, and tabs, are kept.
std::string Escaped(std::string_view message, bool keepLines) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    const std::string_view rest = message.substr(i);
    if (keepLines && rest.starts_with(kLineEnding) &&
        !LooksStamped(rest.substr(kLineEnding.size()))) {
      out += kLineEnding;
      ++i;
    } else if (IsControl(c) && !(keepLines && c == '\t')) {
      AppendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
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
  Append(Escaped(message, false));
}

void TLogFile::WriteLines(std::string_view message) {
  if (!sysOption_.WriteLog) return;
  Append(Escaped(message, true));
}

void TLogFile::Append(const std::string& utf8Message) {
  std::string gbk_message = textcodec::Utf8ToGbk(utf8Message);
  std::lock_guard lock(mutex_);
  // The stamp is taken under the lock so the lines of the file stand in time order.
  std::string line = datetime::FormatStamp(clock_()) + " ";
  line.append(gbk_message).append(kLineEnding);
  // A line is written whole or not at all, also on a full disk; a line that is not written is
  // lost without a word, so the log never stops the caller.
  platform::file::AppendWhole(fileName_, line, platform::file::Permissions::kReadableByAll);
}

}  // namespace lockgate

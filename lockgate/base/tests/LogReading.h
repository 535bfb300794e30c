// Reads a daily log back the way a technician would: GBK decoded, one entry per stamped line, a
// message's continuation lines kept with it.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/textcodec/textcodec.h"

namespace lockgate::testing {

// "yyyy-mm-dd hh:nn:ss "
inline bool StartsWithStamp(const std::string& line) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

struct LogEntry {
  std::string stamp;
  std::string message;
};

inline std::vector<LogEntry> ReadLog(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = textcodec::GbkToUtf8(bytes.str());
  std::vector<LogEntry> entries;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    const std::string line = text.substr(begin, end - begin);
    if (StartsWithStamp(line) || entries.empty()) {
      entries.push_back({line.substr(0, 19), line.size() > 20 ? line.substr(20) : ""});
    } else {
      entries.back().message += "\r\n" + line;
    }
  }
  return entries;
}

inline std::vector<std::string> LogMessages(const std::filesystem::path& path) {
  std::vector<std::string> messages;
  for (const LogEntry& entry : ReadLog(path)) messages.push_back(entry.message);
  return messages;
}

// The daily logs (yyyymmdd.LOG) in a directory, oldest first.
inline std::vector<std::filesystem::path> LogFilesIn(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".LOG") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The messages of every daily log in a directory, oldest first.
inline std::vector<std::string> LogMessagesIn(const std::filesystem::path& directory) {
  std::vector<std::string> messages;
  for (const std::filesystem::path& file : LogFilesIn(directory)) {
    for (std::string& message : LogMessages(file)) messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace lockgate::testing

// The daily log: what the gateway received, did and answered, and every error it caught, for the
// hotel's technicians. Lines are GBK, each "yyyy-mm-dd hh:nn:ss " + message + CR LF.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/datetime/datetime.h"

namespace lockgate {

class TSysOption;

class TLogFile {
 public:
  using Clock = std::function<datetime::DateTime()>;

  // fileName is fixed for the whole run (see PathForDay). sysOption's WriteLog switches the log
  // on and off; it must outlive this object. clock gives the local time of each line.
  TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
           Clock clock = datetime::Now);

  // The log of the run that started on the given day: directory/yyyymmdd.LOG. A run that passes
  // midnight keeps its start day's file; a later run on the same day appends to it.
  static std::filesystem::path PathForDay(const std::filesystem::path& directory,
                                          datetime::DateTime day);

  const std::filesystem::path& FileName() const { return fileName_; }

  // Appends one line: the stamp, the UTF-8 message in GBK (a character GBK lacks becomes "?"),
  // CR LF. Control characters in the message, line breaks included, are written visibly escaped
  // (\r, \n, \t, \xHH), so a value taken from a request can never start a line of its own that
  // looks like one the gateway wrote. Does nothing while WriteLog is false. The file is opened and
  // closed for every line (created rw-r--r-- whatever the umask), a line goes in whole or not at
  // all, and a line that cannot be written is lost without a word: the log never stops the
  // caller. Safe from any thread; simultaneous lines are written whole, one after the other.
  void Write(std::string_view message);
  // As Write, for a message of several lines (a request as it was received): each CR LF stays a
  // line break, so the continuation lines carry no stamp, and tabs stay as they are. A line break
  // before a line that begins like a stamped line is escaped all the same, and so is every other
  // control character.
  void WriteLines(std::string_view message);

 private:
  void Append(const std::string& utf8Message);

  const std::filesystem::path fileName_;
  const TSysOption& sysOption_;
  const Clock clock_;
  std::mutex mutex_;
};

}  // namespace lockgate

// lockgate-records: the cards the gateway issued, searched on a site without a screen. Reads the
// record store (Client.db) read-only; see kUsage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "lockgate/lock/ClientDbUnit.h"
#include "lockgate/lock/IssueCardHistoryUnit.h"
#include "tools/lockgate-records/records_format.h"

namespace {

constexpr int kListed = 0;
constexpr int kUnreadable = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage = R"(usage: lockgate-records [options]

Lists the cards the gateway issued (its issue records), newest first, with local times.

  --db FILE        the record store (default: Client.db beside this program)
  --room TEXT      records whose room number contains TEXT
  --guest TEXT     records whose guest name contains TEXT
  --card NUMBER    the records of this card number
  --from DATE      records written on DATE or later (DATE as yyyy-MM-dd)
  --to DATE        records written on DATE or earlier
  --limit N        the newest N records only
  --format FORMAT  table (default), csv or json
  --help           this text

Fields: OpratingTime (when the record was written), RoomNo, GuestName, CardNo, IsCopy,
CardWritten (false when the encoder wrote no card: the record carries card number 0),
CheckInTime, CheckOutTime, LastCheckInTime (the start time written into the card), RegisterId,
CardType.

exit status: 0 listed (also when nothing matched), 1 the store could not be read, 2 usage error
)";

struct UsageError {
  std::string message;
};

std::filesystem::path ProgramDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

struct Date {
  int year, month, day;
};

std::optional<Date> ParseDate(const std::string& text) {
  Date date{};
  int used = 0;
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &date.year, &date.month, &date.day, &used) != 3 ||
      used != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  return date;
}

std::optional<datetime::DateTime> DayBound(const std::string& option, const std::string& text,
                                           bool after) {
  const std::optional<Date> date = ParseDate(text);
  const std::optional<datetime::DateTime> bound =
      !date ? std::nullopt
            : after ? lockgate::DayAfter(date->year, date->month, date->day)
                    : lockgate::DayStart(date->year, date->month, date->day);
  if (!bound) throw UsageError{option + " takes a date as yyyy-MM-dd: " + text};
  return bound;
}

lockgaterecords::Format FormatOf(const std::string& text) {
  static const std::map<std::string, lockgaterecords::Format> kFormats = {
      {"table", lockgaterecords::Format::kTable},
      {"csv", lockgaterecords::Format::kCsv},
      {"json", lockgaterecords::Format::kJson}};
  const auto found = kFormats.find(text);
  if (found == kFormats.end()) throw UsageError{"--format takes table, csv or json: " + text};
  return found->second;
}

std::size_t LimitOf(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1) {
    throw UsageError{"--limit takes a number of records, 1 or more: " + text};
  }
  return static_cast<std::size_t>(value);
}

struct Request {
  std::filesystem::path db;
  lockgate::TIssueCardSearch search;
  lockgaterecords::Format format = lockgaterecords::Format::kTable;
  bool help = false;
};

Request Parse(int argc, char** argv) {
  Request request;
  request.db = lockgate::ClientDbBeside(ProgramDirectory());
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      request.help = true;
      continue;
    }
    if (option.rfind("--", 0) != 0) throw UsageError{"unexpected argument " + option};
    if (i + 1 >= argc) throw UsageError{option + " needs a value"};
    const std::string value = argv[++i];
    if (option == "--db") {
      request.db = value;
    } else if (option == "--room") {
      request.search.RoomNo = value;
    } else if (option == "--guest") {
      request.search.GuestName = value;
    } else if (option == "--card") {
      request.search.CardNo = value;
    } else if (option == "--from") {
      request.search.IssuedFrom = DayBound(option, value, false);
    } else if (option == "--to") {
      request.search.IssuedBefore = DayBound(option, value, true);
    } else if (option == "--limit") {
      request.search.Limit = LimitOf(value);
    } else if (option == "--format") {
      request.format = FormatOf(value);
    } else {
      throw UsageError{"unknown option " + option};
    }
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  try {
    request = Parse(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "lockgate-records: " << error.message << "\n(lockgate-records --help tells more)\n";
    return kUsageError;
  }
  if (request.help) {
    std::cout << kUsage;
    return kListed;
  }
  try {
    lockgate::TIssueCardHistory history(request.db);
    std::cout << lockgaterecords::Render(history.Search(request.search), request.format);
    return kListed;
  } catch (const lockgate::THistoryError& error) {
    std::cerr << "lockgate-records: " << error.what() << "\n";
    return kUnreadable;
  }
}

// lockgate-records: the cards the gateway issued, searched on a site without a screen. Reads the
// record store (Client.db, or the database the front desks share) read-only; see kUsage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lockgate/base/StateDirectory.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/lock/IssueCardHistoryUnit.h"
#include "platform/cli/cli.h"
#include "tools/lockgate-records/records_format.h"

namespace {

// Also the status after --help or --version, when no store is opened.
constexpr int kListed = 0;
constexpr int kUnreadable = 1;
constexpr const char* kProgram = "lockgate-records";
// The gateway's settings among its files, which name its record store.
constexpr const char* kOptionFile = "Option.ini";

constexpr const char* kUsage = R"(usage: lockgate-records [options]
       lockgate-records --help | --version

Lists the cards the gateway issued (its issue records), newest first, with local times.

  --db FILE        the record store's SQLite file
  --store SETTING  the PostgreSQL database a RecordStore setting names (libpq's form; its
                   password from .pgpass among the gateway's files or the file PGPASSFILE
                   names)
                   Without either: the gateway's store, as its Option.ini names it
                   (RecordStore), or its Client.db
  --state-dir DIR  where the gateway keeps its files, as its own --state-dir gives it (default:
                   $LOCKGATE_STATE_DIR, or else the directory of this program; the Debian
                   package's service keeps them in /var/lib/lockgate)
  --room TEXT      records whose room number contains TEXT
  --guest TEXT     records whose guest name contains TEXT
  --card NUMBER    the records of this card number
  --from DATE      records written on DATE or later (DATE as yyyy-MM-dd)
  --to DATE        records written on DATE or earlier
  --limit N        the newest N records only
  --format FORMAT  table (default), csv or json
  --help           print this and exit
  --version        print the version and exit

Fields: OpratingTime (when the record was written), RoomNo, GuestName, CardNo, IsCopy,
CardWritten (false when the encoder wrote no card: the record carries card number 0),
CheckInTime, CheckOutTime, LastCheckInTime (the start time written into the card), RegisterId,
CardType.

exit status: 0 listed (also when nothing matched), 1 the store could not be read, 2 usage error
)";

// Thrown while the command line is parsed and caught in main, which turns it into exit status 2.
// It must not be thrown from the later steps, as the second try block there does not catch it.
struct UsageError {
  std::string message;
};

// Linux's link to the running executable, so the result does not depend on the working directory
// or on how the program was started.
std::filesystem::path ProgramDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

struct Date {
  int year, month, day;
};

// Checks the form only, so 2024-13-45 passes here and DayBound relies on DayStart and DayAfter to
// give no value for a bad day. The %n count must reach 10, which refuses "2024-03-5 " (it stops at
// 9). The dash positions refuse " 2024-3-05", where sscanf skips the space and still reads 10
// characters.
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

// `after` picks the bound for --to. The search takes an exclusive upper limit, so --to 2024-03-05
// asks for the day after, the 6th, and records written during the 5th stay in. A bad form and a
// day that does not exist end in the same error.
std::optional<datetime::DateTime> DayBound(const std::string& option, const std::string& text,
                                           bool after) {
  const std::optional<Date> date = ParseDate(text);
  const std::optional<datetime::DateTime> bound =
      !date   ? std::nullopt
      : after ? lockgate::DayAfter(date->year, date->month, date->day)
              : lockgate::DayStart(date->year, date->month, date->day);
  if (!bound) throw UsageError{option + " takes a date as yyyy-MM-dd: " + text};
  return bound;
}

// The match is exact and case-sensitive, so "CSV" is refused.
lockgaterecords::Format FormatOf(const std::string& text) {
  static const std::map<std::string, lockgaterecords::Format> kFormats = {
      {"table", lockgaterecords::Format::kTable},
      {"csv", lockgaterecords::Format::kCsv},
      {"json", lockgaterecords::Format::kJson}};
  const auto found = kFormats.find(text);
  if (found == kFormats.end()) throw UsageError{"--format takes table, csv or json: " + text};
  return found->second;
}

// Decimal only. "0", "-5", "10x" and empty text are refused, while a number beyond long long comes
// back as its maximum and passes.
std::size_t LimitOf(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1) {
    throw UsageError{"--limit takes a number of records, 1 or more: " + text};
  }
  return static_cast<std::size_t>(value);
}

// What the command line asked for. At most one of `db` and `store` is set once Parse returns; with
// neither, the gateway's own settings name the store.
struct Request {
  std::optional<std::filesystem::path> db;
  std::optional<std::string> store;
  std::optional<std::filesystem::path> stateDirectory;
  lockgate::TIssueCardSearch search;
  lockgaterecords::Format format = lockgaterecords::Format::kTable;
  bool answered = false;  // --help or --version has been answered; nothing more to do
};

Request Parse(int argc, char** argv) {
  Request request;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Ends parsing at once, so whatever follows --help is not checked, though a mistake before it
    // is still reported.
    if (cli::AnsweredStandardOption(option, kProgram, kUsage)) {
      request.answered = true;
      return request;
    }
    if (option.rfind("--", 0) != 0) throw UsageError{cli::NotTaken(option)};
    // Taken only once the option is known, so an unknown one is named as such.
    const auto value = [&]() -> std::string {
      // Moves `i` past the value, so it may be called only once for each option. The next word is
      // taken as it stands, even one that starts with dashes: "--room --guest" searches for the
      // room text "--guest".
      if (i + 1 >= argc) throw UsageError{option + " needs a value"};
      return argv[++i];
    };
    if (option == "--db") {
      request.db = value();
    } else if (option == "--store") {
      request.store = value();
    } else if (option == "--state-dir") {
      request.stateDirectory = value();
    } else if (option == "--room") {
      request.search.RoomNo = value();
    } else if (option == "--guest") {
      request.search.GuestName = value();
    } else if (option == "--card") {
      request.search.CardNo = value();
    } else if (option == "--from") {
      request.search.IssuedFrom = DayBound(option, value(), false);
    } else if (option == "--to") {
      request.search.IssuedBefore = DayBound(option, value(), true);
    } else if (option == "--limit") {
      request.search.Limit = LimitOf(value());
    } else if (option == "--format") {
      request.format = FormatOf(value());
    } else {
      throw UsageError{cli::NotTaken(option)};
    }
  }
  // Checked after the loop, so the order of the two options makes no difference.
  if (request.db && request.store) throw UsageError{"--db and --store name two stores; give one"};
  return request;
}

// The history the request names, or that of the gateway whose files are in its state directory.
std::unique_ptr<lockgate::TIssueCardHistory> OpenHistory(const Request& request) {
  // Chosen first because two of the three ways below need it: --store for its password file, and
  // the gateway's own store for Option.ini. With --db the directory is not used.
  const std::filesystem::path directory = lockgate::ChooseStateDirectory(
      request.stateDirectory, std::getenv(lockgate::kStateDirectoryVariable), ProgramDirectory());
  if (request.db) return std::make_unique<lockgate::TIssueCardHistory>(*request.db);
  if (request.store)
    return std::make_unique<lockgate::TIssueCardHistory>(*request.store, directory);
  lockgate::TSysOption gateway(directory / kOptionFile, "");
  // RecordStore is read from the option file, so Load has to come before Open uses it.
  gateway.Load();
  return lockgate::TIssueCardHistory::Open(gateway.RecordStore, directory);
}

}  // namespace

// Two separate try blocks keep the exit statuses apart: a mistake on the command line gives 2, and
// a store that cannot be opened or searched gives 1.
int main(int argc, char** argv) {
  Request request;
  try {
    request = Parse(argc, argv);
  } catch (const UsageError& error) {
    return cli::UsageError(kProgram, error.message, kUsage);
  }
  if (request.answered) return kListed;
  try {
    const std::unique_ptr<lockgate::TIssueCardHistory> history = OpenHistory(request);
    // The search and the rendering finish before anything is written, so a search that fails
    // leaves standard output empty. No match is still a success.
    std::cout << lockgaterecords::Render(history->Search(request.search), request.format);
    return kListed;
  } catch (const lockgate::THistoryError& error) {
    std::cerr << "lockgate-records: " << error.what() << "\n";
    return kUnreadable;
  }
}

/*
 * Reads issue records through one SOCI session, opened read-only by either constructor on a SQLite
 * file or on a server. Search builds a where clause from the fields that are filled in, binds
 * their values by name, and copies rows out until the limit or the end. Failures leave as
 * THistoryError; whether clientDb_ is empty tells Problem which kind of store to name. DayStart
 * and DayAfter give callers the two ends of a range of whole days.
 */
#include "lockgate/lock/IssueCardHistoryUnit.h"

#include <soci/soci.h>

#include <array>
#include <chrono>
#include <string_view>

#include "lockgate/lock/ClientDbUnit.h"

namespace lockgate {
namespace {

// How errors name a server's database: by the setting, never by the connection string.
constexpr std::string_view kRecordStoreKey = "RecordStore";

// Written for any SQL database SOCI reaches: named parameters, LIKE with an escape character.
constexpr std::string_view kSelectRecords =
    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
    "IsCopy, GuestName, OpratingTime from T_IssueCardRecord";
// The limit is applied by ceasing to fetch, so this order decides which records a limited search
// keeps.
constexpr std::string_view kNewestFirst = " order by OpratingTime desc";
constexpr char kLikeEscape = '\\';

// A LIKE pattern that finds the text anywhere, its own % and _ taken as they are.
std::string ContainsPattern(const std::string& text) {
  // For example, 1_2 becomes %1\_2%, which finds a real underscore and not 1x2. The escape
  // character is itself escaped, or a typed backslash would change the meaning of the character
  // after it.
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == kLikeEscape) pattern += kLikeEscape;
    pattern += c;
  }
  return pattern + "%";
}

// On a null column the indicator is the thing to trust; the number beside it may be left from an
// earlier row.
std::optional<datetime::DateTime> TimeOf(double value, soci::indicator indicator) {
  if (indicator != soci::i_ok) return std::nullopt;
  return value;
}

// The conditions of one search and the values they bind, by parameter name.
struct Conditions {
  // SOCI binds by reference, so these values must stay alive and in place until the statement has
  // run; Search therefore declares the struct before the statement.
  std::string text;
  std::string roomPattern;
  std::string guestPattern;
  datetime::DateTime from = 0;
  datetime::DateTime before = 0;

  void Add(std::string_view condition) {
    // The first condition opens the where clause and later ones are joined with and; with no
    // condition the text stays empty and the query reads the whole table.
    text += text.empty() ? " where " : " and ";
    text += condition;
  }
};

}  // namespace

TIssueCardHistory::TIssueCardHistory(const std::filesystem::path& clientDb)
    : clientDb_(clientDb), session_(std::make_unique<soci::session>()) {
  try {
    OpenClientDb(*session_, clientDb, TClientDbAccess::kReadOnly);
  } catch (const std::exception& error) {
    // Whatever the opening throws is turned into the one type that callers catch, with its message
    // unchanged.
    throw THistoryError(error.what());
  }
}

TIssueCardHistory::TIssueCardHistory(const std::string& recordStore,
                                     const std::filesystem::path& passwordDirectory)
    : session_(std::make_unique<soci::session>()) {
  try {
    TRecordStoreServer(recordStore, passwordDirectory).Open(*session_, TClientDbAccess::kReadOnly);
  } catch (const std::exception& error) {
    throw THistoryError(error.what());
  }
}

std::unique_ptr<TIssueCardHistory> TIssueCardHistory::Open(const std::string& recordStore,
                                                           const std::filesystem::path& directory) {
  if (recordStore.empty()) return std::make_unique<TIssueCardHistory>(ClientDbBeside(directory));
  return std::make_unique<TIssueCardHistory>(recordStore, directory);
}

// Defined where soci::session is complete, as session_'s unique_ptr needs to delete it.
TIssueCardHistory::~TIssueCardHistory() = default;

std::vector<TIssuedCard> TIssueCardHistory::Search(const TIssueCardSearch& search) {
  Conditions conditions;
  conditions.roomPattern = ContainsPattern(search.RoomNo);
  conditions.guestPattern = ContainsPattern(search.GuestName);
  // The SQL receives a single backslash between the quotes; it must stay the same character as
  // kLikeEscape, or the patterns would not be read as ContainsPattern wrote them.
  if (!search.RoomNo.empty()) conditions.Add("RoomNo like :RoomNo escape '\\'");
  if (!search.GuestName.empty()) conditions.Add("GuestName like :GuestName escape '\\'");
  if (!search.CardNo.empty()) conditions.Add("CardNo = :CardNo");
  if (search.IssuedFrom) {
    conditions.from = *search.IssuedFrom;
    conditions.Add("OpratingTime >= :IssuedFrom");
  }
  if (search.IssuedBefore) {
    conditions.before = *search.IssuedBefore;
    conditions.Add("OpratingTime < :IssuedBefore");
  }

  std::vector<TIssuedCard> found;
  try {
    // Local to the search: its end finishes the read, so no read outlasts the call.
    soci::statement query(*session_);
    TIssuedCard row;
    int isCopy = 0;
    std::array<double, 4> times{};
    std::array<soci::indicator, 10> indicators{};
    // Results are matched to columns by position, so these calls must follow the order of the
    // select list. The four times share one array, and the issue time, last in the list, is
    // times[3] with indicators[9].
    query.exchange(soci::into(row.RegisterId, indicators[0]));
    query.exchange(soci::into(row.CardNo, indicators[1]));
    query.exchange(soci::into(row.RoomNo, indicators[2]));
    query.exchange(soci::into(row.CardType, indicators[3]));
    query.exchange(soci::into(times[0], indicators[4]));
    query.exchange(soci::into(times[1], indicators[5]));
    query.exchange(soci::into(times[2], indicators[6]));
    query.exchange(soci::into(isCopy, indicators[7]));
    query.exchange(soci::into(row.GuestName, indicators[8]));
    query.exchange(soci::into(times[3], indicators[9]));
    // Each test repeats the one that added the condition above, so a parameter is bound exactly
    // when the text names it. Typed text reaches the database as a bound value, not as part of the
    // SQL.
    if (!search.RoomNo.empty()) query.exchange(soci::use(conditions.roomPattern, "RoomNo"));
    if (!search.GuestName.empty()) query.exchange(soci::use(conditions.guestPattern, "GuestName"));
    if (!search.CardNo.empty()) query.exchange(soci::use(search.CardNo, "CardNo"));
    if (search.IssuedFrom) query.exchange(soci::use(conditions.from, "IssuedFrom"));
    if (search.IssuedBefore) query.exchange(soci::use(conditions.before, "IssuedBefore"));
    query.prepare(std::string(kSelectRecords) + conditions.text + std::string(kNewestFirst));
    query.define_and_bind();
    // Executes without fetching, so the loop's first fetch() delivers the first row instead of
    // skipping it.
    query.execute(false);
    // The limit is tested before the fetch: once 1001 records are held for a limit of 1001, no
    // further row is read.
    while ((search.Limit == 0 || found.size() < search.Limit) && query.fetch()) {
      // SOCI keeps writing into row, so each record is built in a fresh object and that one is
      // moved into the result. A null text becomes empty, a null number 0 and a null copy mark
      // false.
      TIssuedCard card;
      card.RegisterId = indicators[0] == soci::i_ok ? row.RegisterId : "";
      card.CardNo = indicators[1] == soci::i_ok ? row.CardNo : "";
      card.RoomNo = indicators[2] == soci::i_ok ? row.RoomNo : "";
      card.CardType = indicators[3] == soci::i_ok ? row.CardType : 0;
      card.LastCheckInTime = TimeOf(times[0], indicators[4]);
      card.CheckInTime = TimeOf(times[1], indicators[5]);
      card.CheckOutTime = TimeOf(times[2], indicators[6]);
      card.IsCopy = indicators[7] == soci::i_ok && isCopy != 0;
      card.GuestName = indicators[8] == soci::i_ok ? row.GuestName : "";
      card.OpratingTime = TimeOf(times[3], indicators[9]);
      found.push_back(std::move(card));
    }
  } catch (const soci::soci_error& error) {
    throw THistoryError(Problem(error.get_error_message()));
  }
  return found;
}

std::string TIssueCardHistory::Problem(const std::string& reason) const {
  // A server is named in front of the reason, a file after it: "RecordStore: reason" against
  // "reason: path".
  if (clientDb_.empty()) return std::string(kRecordStoreKey) + ": " + pgsql::OneLine(reason);
  return reason + ": " + clientDb_.string();
}

std::optional<datetime::DateTime> DayStart(int year, int month, int day) {
  return datetime::FromFields({year, month, day, 0, 0, 0, 0});
}

std::optional<datetime::DateTime> DayAfter(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Without this check the conversion to sys_days would roll an impossible day over: 30 February
  // 2023 would count as 2 March, and the result would be 3 March.
  if (!date.ok()) return std::nullopt;
  // Stepping in calendar days carries into the next month or year: 2023-12-31 gives 2024-01-01,
  // and 2024-02-28 gives 2024-02-29.
  const std::chrono::year_month_day next{std::chrono::sys_days(date) + std::chrono::days(1)};
  return DayStart(static_cast<int>(next.year()),
                  static_cast<int>(static_cast<unsigned>(next.month())),
                  static_cast<int>(static_cast<unsigned>(next.day())));
}

}  // namespace lockgate

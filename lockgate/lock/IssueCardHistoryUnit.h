// The issued-card history: the card record store's issue records, searched by room, guest, card
// number and issue time, newest first, on Client.db or on the PostgreSQL database the front desks
// share. It reads on a connection of its own and never writes, so a search never holds off the
// request service: Client.db keeps a write-ahead log, in which readers and the writer do not wait
// for each other, a server's readers never wait for its writers, and a search ends its read
// before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/datetime/datetime.h"

namespace soci {
class session;
}

namespace lockgate {

// What a search asks for; an empty field asks for nothing.
struct TIssueCardSearch {
  std::string RoomNo;                              // a part of the room number
  std::string GuestName;                           // a part of the guest name
  std::string CardNo;                              // the card number as recorded, whole
  std::optional<datetime::DateTime> IssuedFrom;    // records written at or after this time
  std::optional<datetime::DateTime> IssuedBefore;  // records written before this time
  std::size_t Limit = 0;                           // the most records given; 0 for all
};

// One issue record as the store holds it; a time the row lacks is empty.
struct TIssuedCard {
  std::string RegisterId;
  std::string CardNo;
  std::string RoomNo;
  int32_t CardType = 0;
  std::optional<datetime::DateTime> LastCheckInTime;  // the start time written into the card
  std::optional<datetime::DateTime> CheckInTime;
  std::optional<datetime::DateTime> CheckOutTime;
  bool IsCopy = false;
  std::string GuestName;
  std::optional<datetime::DateTime> OpratingTime;  // when the record was written

  // Whether the lock driver gave the attempt a card number. The gateway's driver gives one only
  // to a card it wrote; a failed attempt is recorded with 0.
  bool CardWritten() const { return !CardNo.empty() && CardNo != "0"; }
};

// Why the history could not be read: the database's own message, naming the file.
class THistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIssueCardHistory {
 public:
  // Opens the store's SQLite file read-only; it must exist. Throws THistoryError.
  explicit TIssueCardHistory(const std::filesystem::path& clientDb);
  // Connects to the PostgreSQL database of a RecordStore setting (its password from the password
  // file: PGPASSFILE, else .pgpass in passwordDirectory), in sessions that cannot write. Throws
  // THistoryError with "RecordStore: " and the reason, never the connection string.
  TIssueCardHistory(const std::string& recordStore, const std::filesystem::path& passwordDirectory);
  // The history of the store Option.ini's RecordStore names, as the gateway finds that store:
  // directory/Client.db when it is empty, else the PostgreSQL database.
  static std::unique_ptr<TIssueCardHistory> Open(const std::string& recordStore,
                                                 const std::filesystem::path& directory);
  ~TIssueCardHistory();
  TIssueCardHistory(const TIssueCardHistory&) = delete;
  TIssueCardHistory& operator=(const TIssueCardHistory&) = delete;

  // The records that match every field asked for, newest first. Throws THistoryError.
  std::vector<TIssuedCard> Search(const TIssueCardSearch& search);

 private:
  // Why a search failed, as the store words it: the file named after the reason, a server by
  // the setting that names it.
  std::string Problem(const std::string& reason) const;

  std::filesystem::path clientDb_;  // empty on a server
  std::unique_ptr<soci::session> session_;
};

// The start of the given local day, and the start of the day after it: a search of whole days.
// nullopt for a day that does not exist.
std::optional<datetime::DateTime> DayStart(int year, int month, int day);
std::optional<datetime::DateTime> DayAfter(int year, int month, int day);

}  // namespace lockgate

// The card record store through SOCI: on the SQLite file Client.db beside the executable, or,
// for front desks that share one hotel's records, on a PostgreSQL database (Option.ini's
// RecordStore).
//
// The database and its tables come from the installation (Client.sql, Client.postgresql.sql);
// the store never creates either. When the database cannot be opened the store stays in place,
// unconnected, and every operation fails on its own: it logs why and returns false (0 for
// GetLastCheckInTime). A Client.db deleted while the store has it open fails every
// operation the same way, with a line saying so, instead of taking records into a file nobody
// can see, until a file is back under its name. A server is tried again by the operations that
// follow, at most once a second, so the records resume by themselves when it is back; a server that
// went away while the store was idle is noticed before the next statement, which then runs on a new
// connection. Every wait on a server is bounded (the connect and statement time-outs of
// platform/pgsql).
//
// The four operations run one at a time on one statement object, whatever thread calls them.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"

namespace soci {
class session;
class statement;
}  // namespace soci

namespace lockgate {

class TLogFile;

class TDoorlockRecordManager final : public TBaseDoorlockRecordManager {
 public:
  // Where the records are kept, and how the store opens it.
  class TLink;

  // Opens the SQLite database at databasePath; a failure is written to logFile, which must
  // outlive the store.
  TDoorlockRecordManager(std::filesystem::path databasePath, TLogFile& logFile);
  // Connects to the PostgreSQL database of `connectionString` (libpq's form; a password comes
  // from the password file: PGPASSFILE, else .pgpass in passwordDirectory). A connection string
  // that cannot be used, or a server that cannot be reached, is logged with the key's name
  // RecordStore, never with the string itself.
  TDoorlockRecordManager(const std::string& connectionString,
                         const std::filesystem::path& passwordDirectory, TLogFile& logFile);
  ~TDoorlockRecordManager() override;
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // The store Option.ini's RecordStore names: directory/Client.db when it is empty, else the
  // PostgreSQL database, with its password file looked for in `directory`.
  static std::unique_ptr<TDoorlockRecordManager> Open(const std::string& recordStore,
                                                      const std::filesystem::path& directory,
                                                      TLogFile& logFile);
  // directory/Client.db, the store's file in an installation.
  static std::filesystem::path PathBeside(const std::filesystem::path& directory);

  bool Connected() const;

  datetime::DateTime GetLastCheckInTime(const std::string& roomNo) override;
  // A room without a row is inserted; that counts as success whatever the insert gives. Two
  // desks stamping the same new room at once both succeed, and the later stamp stays.
  bool UpdateLastCheckInTime(const std::string& roomNo, datetime::DateTime time) override;
  bool InsertRoom(const std::string& roomNo, datetime::DateTime time) override;
  bool InsertIssueCardRecord(const TIssueCardRecord& record) override;

 private:
  TDoorlockRecordManager(std::unique_ptr<TLink> link, TLogFile& logFile);

  // Opens the session and its statement object; false with openError_ set when it failed.
  bool OpenSession();
  // A usable session for the next statement, reopened when it was lost or never opened (as
  // often as the link allows); throws the reason when there is none.
  void Reconnect();
  // Runs one statement under the store's lock: work binds and runs it on the statement
  // object; any error is logged as its message and turns into false.
  template <typename Work>
  bool Run(Work&& work);
  void CloseQuery();
  soci::statement& Query();
  // Adds the room's row with `statement` (a plain insert, or one that leaves a row already
  // there alone); false on error, else `added` says whether a row was added.
  bool AddRoomLocked(std::string_view statement, const std::string& roomNo, datetime::DateTime time,
                     bool& added);

  std::unique_ptr<TLink> link_;
  TLogFile& logFile_;
  std::mutex mutex_;
  std::unique_ptr<soci::session> session_;
  std::unique_ptr<soci::statement> query_;  // exists only while connected
  std::string openError_;
  std::chrono::steady_clock::time_point nextOpen_;
};

}  // namespace lockgate

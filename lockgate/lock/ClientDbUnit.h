// The card record store's databases as SOCI reaches them, for the store that writes them and the
// issued-card history that reads them: Client.db, the SQLite file beside the executable, and the
// PostgreSQL database that Option.ini's RecordStore names for front desks sharing one hotel's
// records.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "platform/pgsql/pgsql.h"

namespace soci {
class session;
}

namespace lockgate {

enum class TClientDbAccess { kReadWrite, kReadOnly };

// directory/Client.db, the store's file in an installation.
std::filesystem::path ClientDbBeside(const std::filesystem::path& directory);

// Opens Client.db. Opening never creates the file (the installation does), and a statement waits
// a few seconds for another connection to let go of the file before it fails. Throws
// std::runtime_error with the database's reason and the file's name.
void OpenClientDb(soci::session& session, const std::filesystem::path& path,
                  TClientDbAccess access);

// The PostgreSQL database of a RecordStore setting.
class TRecordStoreServer {
 public:
  // Prepares the connection string (libpq's form; the password comes from the password file:
  // PGPASSFILE, else .pgpass in passwordDirectory). A string that cannot be used is refused at
  // each Open.
  TRecordStoreServer(const std::string& connectionString,
                     const std::filesystem::path& passwordDirectory);

  // Connects and readies the session (bounded waits; with kReadOnly, transactions that cannot
  // write). Throws std::runtime_error with "RecordStore: " and the reason, never the connection
  // string itself.
  void Open(soci::session& session, TClientDbAccess access) const;
  // Whether an open session's server has gone since its last statement.
  static bool Lost(soci::session& session);

 private:
  const std::variant<std::string, pgsql::Refusal> connection_;
};

}  // namespace lockgate

#include "lockgate/lock/ClientDbUnit.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace lockgate {
namespace {

constexpr std::string_view kDatabaseFileName = "Client.db";
// Seconds a statement waits for another connection to let go of the file (a technician's
// query, a backup) before it fails.
constexpr int kBusyTimeoutSeconds = 5;
// The setting that names a server; its value never reaches a message.
constexpr std::string_view kRecordStoreKey = "RecordStore";
constexpr std::string_view kReadOnlySessions =
    "set session characteristics as transaction read only";

// SQLite opens a URI file name with mode=rw or mode=ro and never creates it, unlike a plain file
// name. Every byte that could end the path or start the query is escaped, and so is the blank,
// which would end the value in SOCI's connect string.
std::string NoCreateUri(const std::filesystem::path& path, TClientDbAccess access) {
  std::string uri = "file:";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + (access == TClientDbAccess::kReadOnly ? "?mode=ro" : "?mode=rw");
}

std::string RecordStoreProblem(std::string_view reason) {
  return std::string(kRecordStoreKey) + ": " + pgsql::OneLine(reason);
}

PGconn* Connection(soci::session& session) {
  return static_cast<soci::postgresql_session_backend*>(session.get_backend())->conn_;
}

}  // namespace

std::filesystem::path ClientDbBeside(const std::filesystem::path& directory) {
  return directory / kDatabaseFileName;
}

void OpenClientDb(soci::session& session, const std::filesystem::path& path,
                  TClientDbAccess access) {
  try {
    session.open(soci::sqlite3, "db=" + NoCreateUri(path, access) +
                                    " timeout=" + std::to_string(kBusyTimeoutSeconds));
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(error.what()) + ": " + path.string());
  }
}

TRecordStoreServer::TRecordStoreServer(const std::string& connectionString,
                                       const std::filesystem::path& passwordDirectory)
    : connection_(pgsql::PrepareConnectionString(connectionString, passwordDirectory)) {}

void TRecordStoreServer::Open(soci::session& session, TClientDbAccess access) const {
  if (const auto* refusal = std::get_if<pgsql::Refusal>(&connection_)) {
    throw std::runtime_error(RecordStoreProblem(refusal->reason));
  }
  try {
    session.open(soci::postgresql, std::get<std::string>(connection_));
    if (access == TClientDbAccess::kReadOnly) session << std::string(kReadOnlySessions);
  } catch (const soci::soci_error& error) {
    // The message without the connection string SOCI may add to it.
    throw std::runtime_error(RecordStoreProblem(error.get_error_message()));
  }
  const std::string started = pgsql::StartSession(Connection(session));
  if (!started.empty()) throw std::runtime_error(RecordStoreProblem(started));
}

bool TRecordStoreServer::Lost(soci::session& session) {
  return pgsql::ConnectionLost(Connection(session));
}

}  // namespace lockgate

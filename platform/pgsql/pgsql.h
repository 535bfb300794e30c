// Our layer over libpq, for everything that keeps its data on a PostgreSQL server: a site's
// connection string checked and completed so that no wait is unbounded and no password lives in
// a settings file, the settings every session gets, and a look at an idle connection that tells
// whether the server has gone away meanwhile.
#pragma once

#include <libpq-fe.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace pgsql {

// Seconds libpq may spend reaching a server before it gives up; libpq takes 2 as its least.
inline constexpr int kConnectTimeoutSeconds = 2;
// The password file libpq reads when the program's directory holds one.
inline constexpr const char* kPasswordFileName = ".pgpass";

// Why a connection string cannot be used, naming the keyword at fault where there is one.
struct Refusal {
  std::string reason;
};

// Reads `text` (libpq's keyword form, or a postgresql:// URI) and gives the connection string to
// connect with: the same settings, plus connect_timeout (kConnectTimeoutSeconds) and
// client_encoding=UTF8 each when the text does not set it, plus
// passfile=<passwordDirectory>/.pgpass when that file exists and neither the text (passfile) nor
// the environment (PGPASSFILE) names another. A text that does not parse, or
// that holds a password or a key's passphrase, is refused: secrets belong in the password file.
std::variant<std::string, Refusal> PrepareConnectionString(
    std::string_view text, const std::filesystem::path& passwordDirectory);

// Readies a fresh connection: libpq prints no notices of the server's (a shutdown announces
// itself with one) on stderr, a statement the server has run for 3 seconds is cancelled, and a
// commit is on disk before it is reported, so a number or a record the caller was told about
// survives a crash of the server. Empty when done, else why not.
std::string StartSession(PGconn* connection);

// Whether an idle connection is gone: reads what the server sent since the last statement,
// without waiting, and looks at the state it leaves. A server that shut down or restarted has
// closed the connection; seeing that first spares the next statement a certain failure.
bool ConnectionLost(PGconn* connection);

// libpq's messages run over several indented lines; the log takes them as one.
std::string OneLine(std::string_view message);

}  // namespace pgsql

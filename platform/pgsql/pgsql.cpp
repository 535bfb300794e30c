#include "platform/pgsql/pgsql.h"

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace pgsql {
namespace {

// libpq marks the options whose values are secrets (password, sslpassword) with this.
constexpr std::string_view kSecretMark = "*";
constexpr const char* kPasswordFileVariable = "PGPASSFILE";
// Reads an idle connection may take before it is judged alive: enough for a notice followed by
// the end of the connection, bounded against a server that keeps talking.
constexpr int kIdleReads = 8;

constexpr const char* kSessionSettings =
    "set statement_timeout to 3000; set synchronous_commit to on";

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsDeleter>;

struct Setting {
  std::string keyword;
  std::string value;
};

// A value in single quotes, as libpq reads it back: backslash and quote escaped.
std::string Quoted(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

bool Has(const std::vector<Setting>& settings, std::string_view keyword) {
  for (const Setting& setting : settings) {
    if (setting.keyword == keyword) return true;
  }
  return false;
}

void Ignore(void*, const char*) {}

}  // namespace

std::variant<std::string, Refusal> PrepareConnectionString(
    std::string_view text, const std::filesystem::path& passwordDirectory) {
  char* error = nullptr;
  const Options options(PQconninfoParse(std::string(text).c_str(), &error));
  if (!options) {
    Refusal refusal{error != nullptr ? OneLine(error) : "out of memory"};
    PQfreemem(error);
    return refusal;
  }
  std::vector<Setting> settings;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    if (option->dispchar != nullptr && option->dispchar == kSecretMark) {
      return Refusal{std::string(option->keyword) +
                     " does not belong in the connection string: put it in the password file "
                     "(PGPASSFILE, or .pgpass beside the program)"};
    }
    settings.push_back({option->keyword, option->val});
  }
  if (!Has(settings, "connect_timeout")) {
    settings.push_back({"connect_timeout", std::to_string(kConnectTimeoutSeconds)});
  }
  if (!Has(settings, "client_encoding")) settings.push_back({"client_encoding", "UTF8"});
  std::error_code ignored;
  const std::filesystem::path passwordFile = passwordDirectory / kPasswordFileName;
  if (!Has(settings, "passfile") && std::getenv(kPasswordFileVariable) == nullptr &&
      std::filesystem::is_regular_file(passwordFile, ignored)) {
    settings.push_back({"passfile", passwordFile.string()});
  }
  std::string connection;
  for (const Setting& setting : settings) {
    if (!connection.empty()) connection += ' ';
    connection += setting.keyword + '=' + Quoted(setting.value);
  }
  return connection;
}

std::string StartSession(PGconn* connection) {
  PQsetNoticeProcessor(connection, Ignore, nullptr);
  PGresult* result = PQexec(connection, kSessionSettings);
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return done ? std::string() : OneLine(PQerrorMessage(connection));
}

bool ConnectionLost(PGconn* connection) {
  for (int read = 0; read < kIdleReads; ++read) {
    if (PQstatus(connection) != CONNECTION_OK) return true;
    pollfd waiting{PQsocket(connection), POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return false;
    if (PQconsumeInput(connection) == 0) return true;
    // A notice read while idle stays in libpq's buffer; a result would mean a statement is still
    // running, which an idle connection never has.
  }
  return PQstatus(connection) != CONNECTION_OK;
}

std::string OneLine(std::string_view message) {
  std::string line;
  bool blank = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

}  // namespace pgsql

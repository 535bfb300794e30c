#include "lockgate/lock/ClientDbUnit.h"

#include <cstdio>
#include <string_view>

namespace lockgate {
namespace {

constexpr std::string_view kDatabaseFileName = "Client.db";
// Seconds a statement waits for another connection to let go of the file (a technician's
// query, a backup) before it fails.
constexpr int kBusyTimeoutSeconds = 5;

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

}  // namespace

std::filesystem::path ClientDbBeside(const std::filesystem::path& directory) {
  return directory / kDatabaseFileName;
}

std::string ClientDbConnectString(const std::filesystem::path& path, TClientDbAccess access) {
  return "db=" + NoCreateUri(path, access) + " timeout=" + std::to_string(kBusyTimeoutSeconds);
}

}  // namespace lockgate

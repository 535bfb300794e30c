// Client.db, the card record store's SQLite file beside the executable, as SOCI reaches it: the
// store writing it, the issued-card history reading it.
#pragma once

#include <filesystem>
#include <string>

namespace lockgate {

enum class TClientDbAccess { kReadWrite, kReadOnly };

// directory/Client.db, the store's file in an installation.
std::filesystem::path ClientDbBeside(const std::filesystem::path& directory);

// SOCI's SQLite connect string for the file. Opening it never creates the file (the
// installation does), and a statement waits a few seconds for another connection to let go of
// the file before it fails.
std::string ClientDbConnectString(const std::filesystem::path& path, TClientDbAccess access);

}  // namespace lockgate

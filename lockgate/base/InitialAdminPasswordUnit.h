// The installation's initial administrator password: the password in force until the first
// password change writes one into Option.ini. It is a setting of each installation, shipped in
// Install.ini beside the program, so no password is built into the program itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lockgate {

// The file beside the program that holds the installation's settings.
std::filesystem::path InstallSettingsPath(const std::filesystem::path& programDirectory);

// Key InitialAdminPassword of section Install, in clear text (GBK in the file, UTF-8 here);
// nullopt when the file or the key is missing. An empty value is an empty password.
std::optional<std::string> ReadInitialAdminPassword(const std::filesystem::path& installFile);

// Stands in for a missing initial password: a random one that nobody knows, so that a damaged
// installation keeps its guarded actions shut rather than opening them to anyone.
std::string UnknowablePassword();

}  // namespace lockgate

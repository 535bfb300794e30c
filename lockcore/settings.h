// LockCore.ini: the hotel code and the card settings LockCore writes cards with (the keys are
// described in LockCore.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace lockcore {

inline constexpr const char* kSettingsFileName = "LockCore.ini";

struct Settings {
  std::string hotelCode;  // 24 hex digits
  int32_t sector = 1;
  int32_t keyMode = 0;
  std::string word = "0000";  // 4 hex digits
  std::filesystem::path cardNoFile;
  std::string cardNumberStore;  // a libpq connection string; empty: the counter file
};

struct SettingsError {
  enum class Kind {
    kMissing,    // no file, or no HotelCode in it
    kMalformed,  // a value that cannot be right
  } kind;
  // For the caller's log: the file and the key, and what is wrong.
  std::string text;
};

// Reads directory/LockCore.ini.
std::variant<Settings, SettingsError> LoadSettings(const std::filesystem::path& directory);

// Where LockCore.ini is looked for: $LOCKCORE_DIR, or the running program's directory.
std::filesystem::path SettingsDirectory();

}  // namespace lockcore

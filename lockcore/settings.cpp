#include "lockcore/settings.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/ini/ini.h"
#include "tessera/tessera.h"

namespace lockcore {
namespace {

constexpr const char* kSection = "LockCore";
constexpr const char* kDirectoryVariable = "LOCKCORE_DIR";
constexpr const char* kDefaultCardNoFile = "LockCore.cardno";
constexpr size_t kHotelCodeDigits = TESSERA_HOTEL_CODE_DIGITS;
constexpr size_t kWordDigits = 4;
// Sectors a 4K card has; 0 asks for the card's directory.
constexpr int32_t kLastSector = 39;

bool IsHex(const std::string& text, size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

// The running program's file, or an empty path when the system does not say.
std::filesystem::path ProgramFile() {
#if defined(_WIN32)
  wchar_t name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::filesystem::path(name) : std::filesystem::path();
#else
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
#endif
}

}  // namespace

std::variant<Settings, SettingsError> LoadSettings(const std::filesystem::path& directory) {
  const ini::IniFile file(directory / kSettingsFileName);
  Settings settings;
  settings.hotelCode = file.ReadString(kSection, "HotelCode", "");
  if (settings.hotelCode.empty()) return SettingsError::kMissing;
  settings.sector = file.ReadInteger(kSection, "Sector", settings.sector);
  settings.keyMode = file.ReadInteger(kSection, "KeyMode", settings.keyMode);
  settings.word = file.ReadString(kSection, "Word", settings.word);
  settings.cardNoFile = directory / file.ReadString(kSection, "CardNoFile", kDefaultCardNoFile);
  settings.cardNumberStore = file.ReadString(kSection, "CardNumberStore", "");
  const bool sound = IsHex(settings.hotelCode, kHotelCodeDigits) &&
                     IsHex(settings.word, kWordDigits) && settings.sector >= 0 &&
                     settings.sector <= kLastSector && !settings.cardNoFile.filename().empty();
  if (!sound) return SettingsError::kMalformed;
  return settings;
}

std::filesystem::path SettingsDirectory() {
  const char* directory = std::getenv(kDirectoryVariable);
  if (directory != nullptr && *directory != '\0') return directory;
  const std::filesystem::path program = ProgramFile();
  std::error_code error;
  return program.empty() ? std::filesystem::current_path(error) : program.parent_path();
}

}  // namespace lockcore

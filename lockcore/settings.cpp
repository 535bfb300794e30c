#include "lockcore/settings.h"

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
  const bool sound = IsHex(settings.hotelCode, kHotelCodeDigits) &&
                     IsHex(settings.word, kWordDigits) && settings.sector >= 0 &&
                     settings.sector <= kLastSector && !settings.cardNoFile.filename().empty();
  if (!sound) return SettingsError::kMalformed;
  return settings;
}

std::filesystem::path SettingsDirectory() {
  const char* directory = std::getenv(kDirectoryVariable);
  if (directory != nullptr && *directory != '\0') return directory;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : program.parent_path();
}

}  // namespace lockcore

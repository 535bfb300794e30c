/*
 * Finds the settings directory and turns the ini file there into a checked Settings value, or into
 * the first error met. LoadSettings goes key by key: each value is read with its default and
 * tested before the next, so a Settings is returned only when all those tests passed. Errors carry
 * a kind, which the session turns into its result code, and a text naming the file and the key for
 * the caller's message.
 */
#include "lockcore/settings.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "lockcore/messages.h"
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
  // The unsigned char parameter matters: isxdigit is undefined for negative values, which bytes
  // above 0x7F would give where char is signed.
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

// The running program's file, or an empty path when the system does not say.
std::filesystem::path ProgramFile() {
#if defined(_WIN32)
  wchar_t name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  // A length equal to MAX_PATH means the name was cut short, so it counts as unknown.
  return length > 0 && length < MAX_PATH ? std::filesystem::path(name) : std::filesystem::path();
#else
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
#endif
}

SettingsError Malformed(const ini::IniFile& file, const char* key, const std::string& value,
                        std::string_view rule) {
  return {SettingsError::Kind::kMalformed, "设置文件 " + Utf8(file.path()) + " 中 " + key + "=" +
                                               value + " 不对：" + std::string(rule)};
}

// A number setting as the profile functions read numbers: its default when the key is missing
// or empty, nullopt for anything else that is not a number (which the profile functions would
// silently take as the default).
std::optional<int32_t> ReadNumber(const ini::IniFile& file, const char* key, int32_t fallback,
                                  std::string& text) {
  // The raw text goes back to the caller too, so that an error can quote what the file says.
  text = file.ReadString(kSection, key, "");
  if (text.empty()) return fallback;
  // Read twice with different defaults to tell a number from anything else: "12" gives 12 both
  // times, while "abc" gives 0 and then 1, and the mismatch yields nullopt.
  const int32_t value = file.ReadInteger(kSection, key, 0);
  if (value != file.ReadInteger(kSection, key, 1)) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Settings, SettingsError> LoadSettings(const std::filesystem::path& directory) {
  const ini::IniFile file(directory / kSettingsFileName);
  std::error_code error;
  // With the error_code overload a path that cannot be examined is reported as missing instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file.path(), error)) {
    return SettingsError{SettingsError::Kind::kMissing, "找不到设置文件 " + Utf8(file.path())};
  }
  Settings settings;
  settings.hotelCode = file.ReadString(kSection, "HotelCode", "");
  // An empty HotelCode counts as missing, not malformed, as there is no default to fall back on.
  if (settings.hotelCode.empty()) {
    return SettingsError{SettingsError::Kind::kMissing, "设置文件 " + Utf8(file.path()) + " 的 [" +
                                                            kSection + "] 中没有 HotelCode"};
  }
  if (!IsHex(settings.hotelCode, kHotelCodeDigits)) {
    return Malformed(file, "HotelCode", settings.hotelCode, "应为24位十六进制数");
  }
  std::string text;
  const std::optional<int32_t> sector = ReadNumber(file, "Sector", settings.sector, text);
  if (!sector || *sector < 0 || *sector > kLastSector) {
    return Malformed(file, "Sector", text, "应为0到39的扇区号");
  }
  settings.sector = *sector;
  const std::optional<int32_t> keyMode = ReadNumber(file, "KeyMode", settings.keyMode, text);
  if (!keyMode) return Malformed(file, "KeyMode", text, "应为数字");
  settings.keyMode = *keyMode;
  settings.word = file.ReadString(kSection, "Word", settings.word);
  if (!IsHex(settings.word, kWordDigits)) {
    return Malformed(file, "Word", settings.word, "应为4位十六进制数");
  }
  text = file.ReadString(kSection, "CardNoFile", kDefaultCardNoFile);
  // An absolute CardNoFile replaces the directory altogether; a relative one is taken from beside
  // the settings file.
  settings.cardNoFile = directory / text;
  // Catches a value that names no file, such as "numbers/", whose last path component is empty.
  if (settings.cardNoFile.filename().empty()) {
    return Malformed(file, "CardNoFile", text, "应为文件名");
  }
  // Not checked here: an unusable store shows up only when the number source is opened, and then
  // blocks issuing cards but not reading or erasing them.
  settings.cardNumberStore = file.ReadString(kSection, "CardNumberStore", "");
  return settings;
}

std::filesystem::path SettingsDirectory() {
  const char* directory = std::getenv(kDirectoryVariable);
  // The variable wins over the program's location; set but empty, it counts as unset.
  if (directory != nullptr && *directory != '\0') return directory;
  const std::filesystem::path program = ProgramFile();
  std::error_code error;
  // The working directory is the last resort, used only when the program's own path is unknown.
  return program.empty() ? std::filesystem::current_path(error) : program.parent_path();
}

}  // namespace lockcore

// Private-profile INI files: "[Section]" lines and "key=value" lines. Names match without regard
// to case; values are bytes (lockgate stores GBK). Reading never creates anything; writing one
// key creates the file and the section when missing and leaves every other line byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ini {

// Raised when a write cannot reach the file; what() names the file and the reason.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // The key's value, or fallback when the file, the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;

  // Decimal, or hexadecimal after "0x"/"0X"; anything else (or a missing key) gives fallback.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;

  // An integer reading that is non-zero; fallback when the value is not an integer.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Replaces the value in place, or appends the key to its section (creating section and file).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  std::filesystem::path path_;
};

}  // namespace ini

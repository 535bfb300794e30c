// Private-profile INI files: "[Section]" lines and "key=value" lines. Names match without regard
// to case; values are bytes (lockgate stores GBK). Reading never creates anything; writing one
// key creates the file and the section when missing and leaves every other line byte for byte.
//
// Reading follows the profile functions of the system these files come from:
// - blanks (spaces and tabs) around section names, keys and values are ignored, and a value
//   enclosed in a matching pair of double or single quotes loses the quotes;
// - lines before the first section, lines without '=' and lines starting with ';' are no keys;
// - when a section or a key appears twice, the first one counts;
// - a UTF-8 byte order mark at the start of the file is not part of the first line.
//
// Writing one key changes exactly one place of the file:
// - an existing key keeps its line up to the value (name, blanks and '=' as they were), and
//   only the value is replaced;
// - a new key goes on a line of its own after the last key of its section (after the section
//   line when it has no keys yet), so comments and blank lines that close the section stay
//   where they are;
// - a new section goes at the end of the file;
// - new lines take the file's line ending (the ending of its first line); a file without one
//   gets CR LF, the ending these files carry on the front-desk PCs.
// The new content goes to a temporary file beside the old one, which then replaces it by a
// rename, so a crash or a full disk leaves either the old file or the new one, never half of
// one. The file keeps its permissions and owner (a new file gets the permissions the IniFile was
// made with, rw-r--r-- unless said otherwise, whatever the umask); a
// symbolic link keeps pointing at its target, which is the file rewritten. A read-only file is
// refused, as the profile functions refuse it.
//
// Reads may run on any thread at any time; writes within one process are serialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file/file.h"

namespace ini {

// Raised when a write cannot reach the file; what() names the file and the reason.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  // `created`: the permissions of the file when a write has to create it (rw------- for a file
  // that holds a secret).
  explicit IniFile(std::filesystem::path path, platform::file::Permissions created =
                                                   platform::file::Permissions::kReadableByAll);

  const std::filesystem::path& path() const { return path_; }

  // The key's value, or fallback when the file, the section or the key is missing (or the file
  // cannot be read).
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;

  // Decimal with an optional sign, or hexadecimal after "0x"/"0X" (up to eight digits, read as
  // a 32-bit pattern, so 0xFFFFFFFF is -1); anything else (or a missing key, or a number
  // outside the 32-bit range) gives fallback.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;

  // An integer reading that is non-zero; fallback when the value is not an integer.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Replaces the value in place, or appends the key to its section (creating section and file).
  // Throws WriteError when the file cannot be read back or replaced. Throws
  // std::invalid_argument for a name or value that cannot be stored as one line and read back
  // as written: an empty name, a name with blanks around it, a section name with ']', a key
  // with '=' or starting with '[' or ';', anything holding CR or LF.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Writes "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  std::filesystem::path path_;
  platform::file::Permissions created_;
};

}  // namespace ini

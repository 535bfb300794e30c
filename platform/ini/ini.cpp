/*
 * Reads and writes single keys of an INI file, working on the whole text at a time. Both
 * directions split the text with SplitLines and let Locate find the section and key, so a write
 * changes the very line that a read would use. Offsets into the original text are kept throughout,
 * which lets WithValue copy everything around the change byte for byte. IniFile holds only the
 * path and the permissions for a new file: each call reads the file afresh, and writes hold one
 * mutex from reading to replacing.
 */
#include "platform/ini/ini.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file/file.h"

namespace ini {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultLineEnding = "\r\n";

// ---- Reading the text of a profile ----------------------------------------------------------

// One line of the file: [begin, end) is its content, next the start of the following line
// (end plus the length of the line ending, if any).
struct Line {
  size_t begin;
  size_t end;
  size_t next;
  bool has_ending() const { return next > end; }
};

// Splits without copying. "a\r\nb" gives {0, 1, 3} and {3, 4, 4}; the second line has no ending.
// Text that ends in a line feed yields no empty line after it.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  // Starting behind the mark keeps it out of the first line, where it would hide a "[" from
  // SectionName.
  size_t pos = text.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
  while (pos < text.size()) {
    size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back({pos, text.size(), text.size()});
      break;
    }
    // A carriage return belongs to the ending only directly before the line feed; the newline >
    // pos test keeps the look back inside this line.
    size_t end = newline > pos && text[newline - 1] == '\r' ? newline - 1 : newline;
    lines.push_back({pos, end, newline + 1});
    pos = newline + 1;
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only A to Z, whatever the locale, so bytes outside ASCII compare exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The name of a "[name]" line, or nullopt when the line opens no section.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (!line.starts_with('[')) return std::nullopt;
  // The first ']' closes the name, and text behind it is ignored: "[a] x" opens section a.
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  size_t value_begin;  // offset in the line of the value's first character after the blanks
  std::string_view value;
};

// Splits at the first '=', so a value may contain more of them. In "key =  v" the '=' is at offset
// 4 and value_begin is 7. Lines that are blank, start with ';' or '[', or have no name before '='
// give nullopt.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  std::string_view content = Trim(line);
  if (content.empty() || content.front() == ';' || content.front() == '[') return std::nullopt;
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view key = Trim(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  size_t value_begin = equals + 1;
  while (value_begin < line.size() && IsBlank(line[value_begin])) ++value_begin;
  return KeyLine{key, value_begin, Trim(line.substr(value_begin))};
}

// Where a section and one of its keys stand among the lines of a file.
struct Location {
  std::optional<size_t> section_line;
  std::optional<size_t> key_line;
  // Means something only when section_line is set; a new key goes after this line.
  size_t last_key_or_section_line = 0;
};

// Finds the first matching section and the first matching key in it. When the key is missing, the
// scan runs to the next section line or the end, so last_key_or_section_line ends up at the
// section's last key, or at its header if it has none.
Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
  Location found;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (std::optional<std::string_view> name = SectionName(line)) {
      if (in_section) break;  // the first matching section is the only one that counts
      if (EqualsIgnoringCase(*name, section)) {
        in_section = true;
        found.section_line = i;
        found.last_key_or_section_line = i;
      }
      continue;
    }
    if (!in_section) continue;
    if (std::optional<KeyLine> key_line = ParseKeyLine(line)) {
      found.last_key_or_section_line = i;
      if (EqualsIgnoringCase(key_line->key, key)) {
        found.key_line = i;
        break;
      }
    }
  }
  return found;
}

// Removes one matching pair only. The size test keeps a lone quote from counting as both ends.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts a number only when it takes up the whole text, so "12x" and "0x" give nullopt.
std::optional<int32_t> ParseInteger(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::string_view digits = text.substr(2);
    uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    // Keeps the bit pattern: 0x80000000 becomes -2147483648. More than 32 bits were already
    // refused by from_chars.
    return static_cast<int32_t>(value);
  }
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // from_chars would accept a minus sign here, so without this test "+-5" would pass as a number.
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  // Wide enough for 2147483648, the magnitude of the smallest result, so the range is checked
  // after the sign is applied.
  int64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// ---- Changing the text of a profile ----------------------------------------------------------

std::string_view LineEndingOf(std::string_view text) {
  // Only the first line decides, so a file with mixed endings gets new lines in the style of its
  // first.
  size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return kDefaultLineEnding;
  return newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

// Returns the whole new text. There are three cases: the key exists and its value is replaced, the
// section exists and gains a line, or both are added at the end.
std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::vector<Line> lines = SplitLines(text);
  const Location found = Locate(text, lines, section, key);
  const std::string_view ending = LineEndingOf(text);
  std::string result;
  result.reserve(text.size() + section.size() + key.size() + value.size() + 8);

  if (found.key_line) {
    const Line& line = lines[*found.key_line];
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    // Locate sets key_line only where ParseKeyLine succeeded, so there is a result to dereference.
    size_t value_begin = line.begin + ParseKeyLine(content)->value_begin;
    // Everything from the value to the line's end goes, old quotes and trailing blanks included,
    // while the line ending stays: "k = 'a' " set to b becomes "k = b".
    result.append(text.substr(0, value_begin)).append(value).append(text.substr(line.end));
    return result;
  }

  std::string new_lines;
  if (!found.section_line) new_lines.append("[").append(section).append("]").append(ending);
  new_lines.append(key).append("=").append(value).append(ending);

  // After the section's last key, or, for a new section, after the file's last line.
  size_t insert_at = text.size();
  // A last line without an ending has to get one first, or the new text would run on from it.
  bool needs_ending = !text.empty() && !text.ends_with('\n');
  if (found.section_line) {
    const Line& anchor = lines[found.last_key_or_section_line];
    // Adding b=2 to "[S]\na=1\n\n[T]\n" puts it after a=1 and before the blank line.
    insert_at = anchor.next;
    // Only the file's last line can lack an ending: "[S]\na=1" becomes "[S]\na=1\nb=2\n".
    needs_ending = !anchor.has_ending();
  }
  result.append(text.substr(0, insert_at));
  if (needs_ending) result.append(ending);
  result.append(new_lines).append(text.substr(insert_at));
  return result;
}

// Refuses names that the parser would read differently: a ']' would end a section name early, a
// '=' would split a key, and a leading '[' or ';' would keep the line from being a key at all.
void RequireStorable(std::string_view section, std::string_view key, std::string_view value) {
  auto fail = [](const std::string& what) { throw std::invalid_argument(what); };
  auto has_line_break = [](std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
  };
  auto is_clean_name = [&](std::string_view s) {
    return !s.empty() && Trim(s) == s && !has_line_break(s);
  };
  if (!is_clean_name(section) || section.find(']') != std::string_view::npos) {
    fail("ini section name '" + std::string(section) + "' cannot be stored");
  }
  if (!is_clean_name(key) || key.find('=') != std::string_view::npos || key.front() == '[' ||
      key.front() == ';') {
    fail("ini key '" + std::string(key) + "' cannot be stored");
  }
  if (has_line_break(value)) fail("ini value of key '" + std::string(key) + "' holds a line break");
}

// ---- The file ------------------------------------------------------------------------------

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, std::error_code error) {
  throw WriteError("cannot write '" + path.string() + "': " + error.message());
}

// One mutex for the whole process, shared by all IniFile objects, since two of them may name the
// same file. The local static is created on first use, even when threads race for it.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path, platform::file::Permissions created)
    : path_(std::move(path)), created_(created) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  std::string text;
  if (platform::file::ReadAll(path_, text)) return std::string(fallback);
  const std::vector<Line> lines = SplitLines(text);
  const Location found = Locate(text, lines, section, key);
  if (!found.key_line) return std::string(fallback);
  const Line& line = lines[*found.key_line];
  std::string_view content = std::string_view(text).substr(line.begin, line.end - line.begin);
  // The views point into the local text, so the value is copied into a string before that text
  // goes away.
  return std::string(Unquote(ParseKeyLine(content)->value));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t fallback) const {
  // ReadString has already removed a pair of quotes, so a quoted number is read like a plain one.
  return ParseInteger(ReadString(section, key, "")).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // The fallback travels as 1 or 0 and comes back unchanged; any other non-zero number, such as 2
  // or -1, is true.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  RequireStorable(section, key, value);
  // Held from the read to the replacement. Otherwise two threads setting different keys could
  // start from the same text, and the later write would undo the earlier one.
  std::lock_guard lock(WriteMutex());
  std::string text;
  const std::error_code read_error = platform::file::ReadAll(path_, text);
  const bool exists = !read_error;
  // Only a missing file may count as empty. Going on after another read error would replace
  // existing content with this one key.
  if (!exists && read_error != std::errc::no_such_file_or_directory) {
    ThrowWriteError(path_, read_error);
  }
  // Checked also when the value stays as it is: a read-only file refuses every write.
  if (exists) {
    if (std::error_code error = platform::file::CheckWritable(path_)) ThrowWriteError(path_, error);
  }
  const std::string updated = WithValue(text, section, key, value);
  // An unchanged text is not written again. A missing file is still created.
  if (exists && updated == text) return;
  if (std::error_code error = platform::file::ReplaceDurably(
          path_, updated, platform::file::Existing::kRewrite, created_)) {
    ThrowWriteError(path_, error);
  }
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  // Negative numbers are written with a minus sign, which ParseInteger reads back over the whole
  // 32-bit range.
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace ini

/*
 * Turns issued-card records into one string, as a table, CSV or JSON. A single array of fields
 * drives all three: each entry pairs a column name with a function that gets that column's text
 * from a record, or nullopt when there is no value. Render picks the format, and each format walks
 * the array in order and shows a missing value in its own way. The table alone also needs the
 * width of a text on screen, which comes from decoding its UTF-8.
 */
#include "tools/lockgate-records/records_format.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace lockgaterecords {
namespace {

using lockgate::TIssuedCard;

// Only Json looks at the kind: kText is quoted and escaped, while the other two are written bare,
// so their text must already be valid JSON.
enum class Kind { kText, kNumber, kBoolean };

struct Field {
  const char* name;
  Kind kind;
  std::function<std::optional<std::string>(const TIssuedCard&)> value;  // nullopt: no value
};

std::optional<std::string> Time(const std::optional<datetime::DateTime>& time) {
  if (!time) return std::nullopt;
  return datetime::FormatStamp(*time);
}

std::string Flag(bool value) { return value ? "true" : "false"; }

// The order here is the column order of every format. The size must match the entries: a larger
// one would leave a null name and an empty function at the end.
const std::array<Field, 11> kFields = {{
    {"OpratingTime", Kind::kText, [](const TIssuedCard& c) { return Time(c.OpratingTime); }},
    {"RoomNo", Kind::kText, [](const TIssuedCard& c) { return c.RoomNo; }},
    {"GuestName", Kind::kText, [](const TIssuedCard& c) { return c.GuestName; }},
    {"CardNo", Kind::kText, [](const TIssuedCard& c) { return c.CardNo; }},
    {"IsCopy", Kind::kBoolean, [](const TIssuedCard& c) { return Flag(c.IsCopy); }},
    {"CardWritten", Kind::kBoolean, [](const TIssuedCard& c) { return Flag(c.CardWritten()); }},
    {"CheckInTime", Kind::kText, [](const TIssuedCard& c) { return Time(c.CheckInTime); }},
    {"CheckOutTime", Kind::kText, [](const TIssuedCard& c) { return Time(c.CheckOutTime); }},
    {"LastCheckInTime", Kind::kText, [](const TIssuedCard& c) { return Time(c.LastCheckInTime); }},
    {"RegisterId", Kind::kText, [](const TIssuedCard& c) { return c.RegisterId; }},
    {"CardType", Kind::kNumber, [](const TIssuedCard& c) { return std::to_string(c.CardType); }},
}};

// Decodes the next UTF-8 character at text[at]; a malformed byte counts as one character.
char32_t NextCharacter(const std::string& text, std::size_t& at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text gives up one byte, so nothing is read past the end
  // and the caller still moves on.
  if (length == 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  // For 张 (E5 BC A0) the length is 3, the mask 0x0F leaves 5, and two rounds of six bits give
  // 0x5F20.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// A text of A,"1" becomes "A,""1""", while one with no comma, quote or line break stays bare.
std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, because a negative char from a UTF-8 byte would pass for a control character
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Table(const std::vector<TIssuedCard>& records) {
  // One row more than the records, for the headings, so the table has a line even without records.
  std::vector<std::array<std::string, kFields.size()>> rows(records.size() + 1);
  std::array<std::size_t, kFields.size()> widths{};
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    rows[0][f] = kFields[f].name;
    for (std::size_t r = 0; r < records.size(); ++r) {
      rows[r + 1][f] = kFields[f].value(records[r]).value_or("-");
    }
    for (const auto& row : rows) widths[f] = std::max(widths[f], DisplayWidth(row[f]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      line += row[f];
      // The width is the largest in the column, so the subtraction cannot go below zero. The last
      // column gets no padding.
      if (f + 1 < kFields.size()) line += std::string(widths[f] - DisplayWidth(row[f]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string Csv(const std::vector<TIssuedCard>& records) {
  std::string out;
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (f != 0) out += ',';
    out += kFields[f].name;
  }
  out += "\r\n";
  for (const TIssuedCard& record : records) {
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (f != 0) out += ',';
      // A missing value and an empty text both give an empty cell.
      out += CsvCell(kFields[f].value(record).value_or(""));
    }
    out += "\r\n";
  }
  return out;
}

std::string Json(const std::vector<TIssuedCard>& records) {
  std::string out = "[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    out += r ? ",\n {" : "\n {";
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      const std::optional<std::string> value = kFields[f].value(records[r]);
      if (f != 0) out += ", ";
      out += JsonString(kFields[f].name) + ": ";
      out += !value ? "null" : kFields[f].kind == Kind::kText ? JsonString(*value) : *value;
    }
    out += "}";
  }
  return out + (records.empty() ? "]\n" : "\n]\n");
}

}  // namespace

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  // NextCharacter moves the position on by at least one byte, so the loop has no step of its own.
  for (std::size_t at = 0; at < utf8.size();) width += IsWide(NextCharacter(utf8, at)) ? 2 : 1;
  return width;
}

std::string Render(const std::vector<TIssuedCard>& records, Format format) {
  switch (format) {
    case Format::kCsv:
      return Csv(records);
    case Format::kJson:
      return Json(records);
    case Format::kTable:
      break;
  }
  return Table(records);
}

}  // namespace lockgaterecords

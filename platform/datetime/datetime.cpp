/*
 * Converts between calendar fields and a day count held in a double, and reads and writes both as
 * text. Days since 1970 are the common ground: FromFields and ToFields go through the two
 * civil-date helpers and shift by kDayZero to reach the 1899-12-30 origin. Text input passes
 * through the Scanner, which checks the shape only, and then through FromFields, which checks the
 * ranges. The formatters all start from ToFields, so they share its rounding and its answer for
 * values out of range.
 */
#include "platform/datetime/datetime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace datetime {
namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March here, which puts the leap day at the very end; January and
  // February therefore belong to the year before.
  year -= month <= 2;
  // Integer division cuts toward zero, so a negative year is moved down first: year -1 gives (-1 -
  // 399) / 400 = -1, not era 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. The last day of an era, 146096, becomes
  // 145999 and gives year 399; divided directly it would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2));
}

// These three are set in the order they stand, and the two limits need kDayZero first. They come
// to -693593 and 2958465.
const int64_t kDayZero = DaysFromCivil(1899, 12, 30);
const int64_t kFirstDay = DaysFromCivil(kMinYear, 1, 1) - kDayZero;
const int64_t kLastDay = DaysFromCivil(kMaxYear, 12, 31) - kDayZero;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  // The month is checked before DaysInMonth uses it as an index into its table.
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         millisecond >= 0 && millisecond <= 999;
}

// A pattern may use fewer fields than are passed, since printf ignores surplus arguments; the
// order of the fields is fixed.
std::string FormatFields(const char* pattern, const Fields& f) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, f.year, f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

// A small cursor over the text being parsed; every step either consumes what it expects or
// reports failure and leaves the parse to be abandoned.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool SkipRequiredBlanks() {
    size_t start = pos_;
    SkipBlanks();
    return pos_ > start;
  }
  bool Expect(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool AtEnd() const { return pos_ == text_.size(); }

  // Reads between min_digits and max_digits ASCII digits.
  bool Number(int min_digits, int max_digits, int& value) {
    int digits = 0;
    value = 0;
    // Stops at max_digits even when more digits follow, leaving them to fail the next step: in
    // "2008-005-01" the month reads 00 and the '-' expected next meets a 5.
    while (digits < max_digits && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    return digits >= min_digits;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<Fields> ScanDateTime(std::string_view text) {
  Scanner scan(text);
  Fields f;
  scan.SkipBlanks();
  bool ok = scan.Number(4, 4, f.year) && scan.Expect('-') && scan.Number(1, 2, f.month) &&
            scan.Expect('-') && scan.Number(1, 2, f.day) && scan.SkipRequiredBlanks() &&
            scan.Number(1, 2, f.hour) && scan.Expect(':') && scan.Number(2, 2, f.minute);
  // Seconds are optional, but a colon commits the text to them, so "14:00:" is refused.
  if (ok && scan.Peek(':')) ok = scan.Expect(':') && scan.Number(2, 2, f.second);
  scan.SkipBlanks();
  if (!ok || !scan.AtEnd()) return std::nullopt;
  return f;
}

}  // namespace

DateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0. The cap on seconds matters because FromFields
  // refuses 60 and its result is dereferenced below.
  Fields f{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
           // A leap second reads as the last second of its minute.
           local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(now.tv_nsec / 1'000'000)};
  return *FromFields(f);
}

std::optional<DateTime> FromFields(const Fields& f) {
  if (!IsValidDate(f.year, f.month, f.day) ||
      !IsValidTime(f.hour, f.minute, f.second, f.millisecond)) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(f.year, f.month, f.day) - kDayZero;
  const int64_t milliseconds =
      ((static_cast<int64_t>(f.hour) * 60 + f.minute) * 60 + f.second) * 1000 + f.millisecond;
  const double time = static_cast<double>(milliseconds) / kMillisecondsPerDay;
  // Before day 0 the time is subtracted, so that cutting toward zero in ToFields gives the same
  // day back: 1899-12-28 18:00 is -2 - 0.75 = -2.75.
  return days >= 0 ? days + time : days - time;
}

Fields ToFields(DateTime value) {
  // The time of day points away from zero, so the first day reaches down to just above kFirstDay -
  // 1. The test must come before the cast below, which is undefined for a double that does not
  // fit.
  if (!std::isfinite(value) || value <= static_cast<double>(kFirstDay - 1) ||
      value >= static_cast<double>(kLastDay + 1)) {
    return Fields{};
  }
  int64_t day = static_cast<int64_t>(std::trunc(value));
  int64_t milliseconds = std::llround(std::fabs(value - day) * kMillisecondsPerDay);
  // Rounding can fill the whole day, which then carries to the next midnight. This holds for
  // negative values too: -1.9999999999 starts as day -1 with 86400000 ms and becomes day 0 at
  // 00:00.
  if (milliseconds >= kMillisecondsPerDay) {
    if (day < kLastDay) {
      ++day;
      milliseconds -= kMillisecondsPerDay;
    } else {
      // The last day has no next one within four-digit years, so it stays at 23:59:59.999.
      milliseconds = kMillisecondsPerDay - 1;
    }
  }
  Fields f;
  CivilFromDays(day + kDayZero, f.year, f.month, f.day);
  f.millisecond = static_cast<int>(milliseconds % 1000);
  f.second = static_cast<int>(milliseconds / 1000 % 60);
  f.minute = static_cast<int>(milliseconds / 60'000 % 60);
  f.hour = static_cast<int>(milliseconds / 3'600'000);
  return f;
}

DateTime ShiftMinutes(DateTime value, int minutes) {
  return (value * kMinutesPerDay + minutes) / kMinutesPerDay;
}

std::string FormatCompactDate(DateTime value) {
  return FormatFields("%04d%02d%02d", ToFields(value));
}

std::string FormatStamp(DateTime value) {
  return FormatFields("%04d-%02d-%02d %02d:%02d:%02d", ToFields(value));
}

std::string FormatPeriodMinute(DateTime value) {
  // Seconds are dropped, not rounded: 09:05:07 ends in "0905".
  return FormatFields("%04d%02d%02d%02d%02d", ToFields(value));
}

DateTime Parse(std::string_view text) {
  std::optional<DateTime> value = TryParse(text);
  if (!value) {
    throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
  }
  return *value;
}

std::optional<DateTime> TryParse(std::string_view text) {
  std::optional<Fields> fields = ScanDateTime(text);
  if (!fields) return std::nullopt;
  return FromFields(*fields);
}

}  // namespace datetime

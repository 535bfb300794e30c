// The day-count date-time of lockgate: days since 1899-12-30 00:00, the fraction being the time
// of day, always local time. Request times, card times and database columns all use it.
//
// Days before 1899-12-30 count negative, and their time of day is still added as a positive
// fraction of the magnitude (1899-12-29 06:00 is -1.25), which keeps stored values of the
// older system readable. Calendar fields run from year 1 to 9999; a value outside that range,
// or not a number at all, reads as day 0 (1899-12-30 00:00) rather than failing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace datetime {

using DateTime = double;

constexpr int kMinutesPerDay = 1440;

struct Fields {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Raised by Parse; what() names the text that did not convert.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current local time.
DateTime Now();

// The date-time of calendar fields; nullopt for an impossible date or time (month 13, 25:00,
// 2009-02-29).
std::optional<DateTime> FromFields(const Fields& fields);

// Calendar fields of a date-time, the time of day rounded to the nearest millisecond first (so a
// value a hair below a whole minute reads as that minute).
Fields ToFields(DateTime value);

// The minute shift every part of the program uses: (value * 1440 + minutes) / 1440.
DateTime ShiftMinutes(DateTime value, int minutes);

// "yyyymmdd", as in daily log file names.
std::string FormatCompactDate(DateTime value);

// "yyyy-mm-dd hh:nn:ss" (24-hour), as in log stamps and the test dialog's time boxes.
std::string FormatStamp(DateTime value);

// "YYYYMMDDhhmm": one half of a card's 24-digit validity period.
std::string FormatPeriodMinute(DateTime value);

// Strict reading of "yyyy-MM-dd hh:mm" or "yyyy-MM-dd hh:mm:ss", blanks (space, tab, CR, LF)
// around the text and between its date and time parts ignored; throws ConversionError naming
// the text otherwise. The year has four digits; month, day and hour one or two (hand input
// often writes 2008-5-1 9:05); minutes and seconds always two, since "9:5" is more likely a
// typing slip than five past nine. Impossible dates and times (month 13, 25:00, 2009-02-29)
// are refused, and so is anything after the time.
DateTime Parse(std::string_view text);

// As Parse, without the exception.
std::optional<DateTime> TryParse(std::string_view text);

}  // namespace datetime

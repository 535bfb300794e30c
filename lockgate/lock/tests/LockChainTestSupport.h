// What the tests of the whole card chain share: the requests they send, and how they read a
// guest card back from the image the encoder simulator holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/datetime/datetime.h"
#include "sim/lockcards/lock_cards.h"

namespace lockgate::testing {

// The demonstration hotel the encoder library and the simulated encoders share.
inline constexpr const char* kHotelCode = "4B3A0123456789ABCDEF0123";
inline constexpr int kSector = 1;

struct Stay {
  std::string registerId = "R-1";
  std::string building = "A", floor = "03", room = "12", guest = "张三";
  std::string checkIn = "2008-05-01 14:00:00", checkOut = "2008-05-03 12:00:00";
  bool copy = false;
  std::string keepConnection;  // the optional twelfth field; left out when empty
};

inline std::string IssueRequest(const Stay& stay) {
  auto at = [](const std::string& text, size_t part) {
    const size_t blank = text.find(' ');
    return part == 0 ? text.substr(0, blank) : text.substr(blank + 1);
  };
  return "<Request type=\"IssueCard\"><Seq/><RegisterId>" + stay.registerId + "</RegisterId>" +
         "<Building>" + stay.building + "</Building><Floor>" + stay.floor + "</Floor><Room>" +
         stay.room + "</Room><Guest>" + stay.guest + "</Guest><InDate>" + at(stay.checkIn, 0) +
         "</InDate><InTime>" + at(stay.checkIn, 1) + "</InTime><OutDate>" + at(stay.checkOut, 0) +
         "</OutDate><OutTime>" + at(stay.checkOut, 1) + "</OutTime><Copy>" +
         (stay.copy ? "1" : "0") + "</Copy>" +
         (stay.keepConnection.empty() ? "" : "<Keep>" + stay.keepConnection + "</Keep>") +
         "</Request>";
}

inline const std::string kReadCard = "<Request type=\"ReadCard\"/>";
inline const std::string kEraseCard = "<Request type=\"EraseCard\"/>";

// The validity period on a guest card, "YYMMDDhhmm-YYMMDDhhmm", from its record.
inline std::string CardPeriod(const lockcards::PlainRecord& record) {
  auto half = [&](size_t at) {
    const unsigned date = record[at + 2] | (record[at + 3] << 8);
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u%02x%02x", date >> 9, (date >> 5) & 15, date & 31,
                  record[at + 1], record[at]);
    return std::string(text);
  };
  return half(8) + "-" + half(12);
}

// A day-count time as the card shows it, to the minute.
inline std::string PeriodHalf(datetime::DateTime time) {
  return datetime::FormatPeriodMinute(time).substr(2);
}

inline uint32_t CardNumberOn(const lockcards::PlainRecord& record) {
  return record[16] | (record[17] << 8) | (record[18] << 16) | (record[19] << 24);
}

// The text between the first `open` and the `close` after it; empty when there is none.
inline std::string Between(const std::string& text, const std::string& open,
                           const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? ""
                                  : text.substr(start + open.size(), end - start - open.size());
}

}  // namespace lockgate::testing

/*
 * Builds the request XML as strings: the read and erase requests are fixed, and the issue request
 * is put together from the fields of the card. Each value passes through the escaping, and each
 * time is split into a date and a time element.
 */
#include "tools/pms-client/pms_request.h"

#include <utility>

namespace pmsclient {
namespace {

// Goes character by character, so the & of an added entity is not escaped again. Quotes stay as
// they are, since the values stand between tags and not in attributes.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string Element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + Escaped(value) + "</" + name + ">";
}

// "2030-05-01 14:00" gives "2030-05-01" and "14:00"; without a blank the time is empty.
std::pair<std::string, std::string> DateAndTime(const std::string& text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

}  // namespace

// The gateway reads the fields by position, not by name; the names are for people reading logs.
std::string IssueCardRequest(const IssueCard& card) {
  const auto [inDate, inTime] = DateAndTime(card.checkIn);
  const auto [outDate, outTime] = DateAndTime(card.checkOut);
  std::string xml = "<DoorRequest type=\"IssueCard\"><RequestID></RequestID>";
  xml += Element("RegisterId", card.registerId) + Element("BuildingCode", card.building) +
         Element("FloorCode", card.floor) + Element("RoomCode", card.room) +
         Element("GuestName", card.guest) + Element("CheckInDate", inDate) +
         Element("CheckInTime", inTime) + Element("CheckOutDate", outDate) +
         Element("CheckOutTime", outTime) + Element("IsCopy", card.copy ? "1" : "0");
  // The one optional element comes last, so leaving it out shifts no other field's position.
  if (!card.keepConnection.empty()) xml += Element("KeepConnection", card.keepConnection);
  return xml + "</DoorRequest>";
}

std::string ReadCardRequest() { return "<DoorRequest type=\"ReadCard\"></DoorRequest>"; }

std::string EraseCardRequest() { return "<DoorRequest type=\"EraseCard\"></DoorRequest>"; }

}  // namespace pmsclient

// The door-lock requests a PMS sends, as XML text (the 0x00 terminator is the sender's business).
#pragma once

#include <string>

namespace pmsclient {

struct IssueCard {
  std::string registerId;
  std::string building;
  std::string floor;
  std::string room;
  std::string guest;
  std::string checkIn;   // "yyyy-MM-dd hh:mm[:ss]", sent as two fields split at the first blank
  std::string checkOut;  // as checkIn
  bool copy = false;
  // The keep-connection field's text; the field is left out when this is empty.
  std::string keepConnection;
};

std::string IssueCardRequest(const IssueCard& card);
std::string ReadCardRequest();
std::string EraseCardRequest();

}  // namespace pmsclient

// The meaning of one door-lock request: which card operation the XML asks for, the card's period
// from the request and the settings, the answer sent back, and the log lines on the way. One
// handler serves one request and keeps nothing between requests.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "lockgate/base/RequestContextUnit.h"

namespace tcp {
class Connection;
}

namespace lockgate {

struct TResponse {
  std::string RequestID;   // always empty
  std::string ResultCode;  // "200", "500", or empty when the type was not recognised
  std::string ResultMessage;
  int64_t CardNo = 0;
};

// What one handler made of its request, for whoever shows the service's traffic.
struct THandledRequest {
  std::string Type;    // the root's type attribute, trimmed; empty before the XML parsed
  std::string RoomNo;  // IssueCard: building + floor + room codes; empty for the others
  bool Answered = false;
  TResponse Response;  // what was answered
};

class TDoorlockMessageHandler {
 public:
  explicit TDoorlockMessageHandler(const TRequestContext& context);

  // Carries the request text out and logs it, under the request lock; the answer, when there is
  // one, is left in Handled() for SendResponse, which the caller writes after the lock is let
  // go, so that a client slow to take its answer holds up nobody else. Malformed XML (a value
  // holding NUL included), a missing IssueCard field or a date-time that does not convert throws,
  // before anything is carried out and with no answer; the request service logs it. So does a
  // request whose peer has left by the time its card operation would start: nobody would hear the
  // answer, and the card would be in nobody's hands.
  void HandleRequest(tcp::Connection& connection, const std::string& text);

  // The IssueCard fields are the root's child elements by position; see the .cpp for the table.
  bool HandleIssueCard(const pugi::xml_node& root, int64_t& cardNo);
  bool HandleReadCard(int64_t& cardNo);
  bool HandleEraseCard();

  // Writes the answer text in UTF-8 and a 0x00 byte in one piece; a write error is logged, not
  // thrown.
  void SendResponse(tcp::Connection& connection, const TResponse& response);
  static std::string BuildResponseText(const TResponse& response);

  // As far as the request got, also when HandleRequest threw.
  const THandledRequest& Handled() const { return handled_; }

 private:
  // Carries the request out and fills the answer; false when the type is not ours to answer.
  bool Dispatch(const pugi::xml_node& root, TResponse& response);
  // Throws when the peer of the request being handled has left.
  void EnsurePeerWaits() const;

  const TRequestContext& context_;
  THandledRequest handled_;
  // The connection of the request being handled; none before HandleRequest.
  tcp::Connection* connection_ = nullptr;
};

// Boolean text of a request: a decimal number (with or without a fraction) is true when it is
// not zero; otherwise "true" and "false" in any letter case; anything else is false. Blanks
// around the text are ignored.
bool RequestTextToBool(std::string_view text);

// Whether a value of the XML text (an element's text or an attribute's) holds a character
// reference that stands for NUL.
bool HoldsNulReference(const std::string& xml);

}  // namespace lockgate

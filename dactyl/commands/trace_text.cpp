/*
 * Turns trace events into single lines of text for a reader of the log. Line is the entry: for a
 * sent message it stores the command code in code_, names the command and describes its
 * parameters, and for a received body it uses the stored code to decide what the bytes mean.
 * Events therefore have to be passed in the order they happened, and two interleaved conversations
 * need a TraceText each.
 */
#include "dactyl/commands/trace_text.h"

#include <optional>
#include <span>
#include <string_view>

#include "wire/frame/frame.h"
#include "wire/reader/firmware.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;

// Pairs a command code with its printed name; the names are string literals, so the pointers stay
// valid for the whole run.
struct CommandName {
  uint8_t code;
  const char* name;
};

// The reader's commands by the names its protocol gives them.
constexpr CommandName kNames[] = {
    {fw::kCaptureTemplate.code, "CAPTURE_TEMPLATE"},
    {fw::kVerify.code, "VERIFY"},
    {fw::kReadChunk.code, "READ_CHUNK"},
    {fw::kLoadCardTemplate.code, "LOAD_CARD_TEMPLATE"},
    {fw::kWriteChunk.code, "WRITE_CHUNK"},
    {fw::kEraseCardTemplate.code, "ERASE_CARD_TEMPLATE"},
    {fw::kIssueCardTemplate.code, "ISSUE_CARD_TEMPLATE"},
    {fw::kReadCardInfo.code, "READ_CARD_INFO"},
    {fw::kLoadPassword.code, "LOAD_PASSWORD"},
    {fw::kCaptureCharacter.code, "CAPTURE_CHARACTER"},
    {fw::kCheck.code, "CHECK"},
    {fw::kBeep.code, "BEEP"},
    {fw::kCaptureImage.code, "CAPTURE_IMAGE"},
    {fw::kGenCharacter.code, "GEN_CHARACTER"},
    {fw::kGenTemplate.code, "GEN_TEMPLATE"},
    {fw::kAccessControl.code, "ACCESS_CONTROL"},
    {fw::kHandshake.code, "HANDSHAKE"},
    {fw::kReadCardData.code, "READ_CARD_DATA"},
    {fw::kWriteCardData.code, "WRITE_CARD_DATA"},
    {fw::kEjectCard.code, "EJECT_CARD"},
    {fw::kReadCardId.code, "READ_CARD_ID"},
    {fw::kGetVersion.code, "GET_VERSION"},
};
// Adding a command to fw::kCommands without a row above stops the build. Only the counts are
// compared.
static_assert(std::size(kNames) == fw::kCommands.size(), "every command has its name");

std::string Hex(std::span<const uint8_t> bytes, std::string_view separator = " ") {
  return wire::frame::HexText(bytes, separator);
}

std::string Byte(uint8_t value) { return Hex(std::span(&value, 1)); }

// A code without a row is still printed, as "command " and its hex byte.
std::string NameOf(uint8_t code) {
  for (const CommandName& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  return "command " + Byte(code);
}

// Groups the status bytes as MapStatus does in commands.cpp; a status added there needs its words
// here.
const char* StatusMeaning(uint8_t status) {
  switch (status) {
    case fw::kStatusOk:
    case fw::kStatusDone:
      return "done";
    case fw::kStatusBadRequest:
      return "the request could not be read";
    case fw::kStatusNoCard:
      return "no card";
    case fw::kStatusRefused:
      return "refused";
    default:
      return "the reader's own status";
  }
}

// Any text returned starts with a space because Line appends it straight to the command's name.
// Messages may be cut short, so each branch checks the size before it reads.
std::string Parameters(const fw::Command& command, std::span<const uint8_t> message) {
  // Gives the byte at a message offset in decimal, or "-" when the message ends before it.
  const auto at = [&message](size_t offset) -> std::string {
    return offset < message.size() ? std::to_string(message[offset]) : "-";
  };
  if (command.code == fw::kReadCardData.code || command.code == fw::kWriteCardData.code) {
    // One test covers every fixed field up to the data, including the key's subspan, which must
    // not reach past the end.
    if (message.size() < fw::kCardDataAt) return " (short)";
    std::string text = " card type " + Byte(message[fw::kParametersAt]) + ", address " +
                       at(fw::kCardDataAddress2At) + "/" + at(fw::kCardDataAddress1At) + ", " +
                       at(fw::kCardDataCountAt) + " bytes, option " + at(fw::kCardDataOptionAt) +
                       ", key " +
                       Hex(message.subspan(fw::kCardDataKeyAt, fw::kCardDataKeyLength), "");
    if (message.size() > fw::kCardDataAt) text += ", data";
    return text;
  }
  if (command.code == fw::kReadChunk.code) return " chunk " + at(fw::kParametersAt);
  if (command.code == fw::kWriteChunk.code) {
    // Bytes beyond command.length count as chunk data. The comparison keeps the unsigned
    // subtraction from wrapping to a huge number when the message is shorter.
    return " chunk " + at(fw::kParametersAt) + ", " +
           std::to_string(message.size() > command.length ? message.size() - command.length : 0) +
           " bytes";
  }
  if (command.code == fw::kHandshake.code) {
    if (message.size() <= fw::kHandshakeTypeAt) return " (short)";
    switch (message[fw::kHandshakeTypeAt]) {
      case fw::kHandshakeRelease:
        return " release";
      case fw::kHandshakeChallenge:
        return " challenge";
      case fw::kHandshakeAnswer:
        return " answer";
      default:
        return " type " + Byte(message[fw::kHandshakeTypeAt]);
    }
  }
  if (command.code == fw::kLoadCardTemplate.code || command.code == fw::kEraseCardTemplate.code ||
      command.code == fw::kReadCardInfo.code || command.code == fw::kIssueCardTemplate.code) {
    // A missing card type prints as 00, whereas a missing card parameter or issue parameter prints
    // as "-".
    std::string text = " card type " +
                       Byte(message.size() > fw::kParametersAt ? message[fw::kParametersAt] : 0) +
                       ", card parameter " + at(fw::kParametersAt + 1);
    if (command.code == fw::kIssueCardTemplate.code) {
      text += ", issue parameter " + at(fw::kParametersAt + 2);
    }
    return text;
  }
  // Commands without a layout of their own show their raw parameter bytes in hex.
  if (message.size() > fw::kParametersAt) return " " + Hex(message.subspan(fw::kParametersAt));
  return "";
}

// The branches that recognise data come first, mostly by body length, and whatever they do not
// claim is read as a status. A 4-byte READ_CARD_ID body is an identifier, for example, but a
// 2-byte one is a status reply.
std::string Reply(uint8_t code, std::span<const uint8_t> body) {
  const std::optional<fw::Command> command = fw::FindCommand(code);
  // Tested by code alone, so even an empty body is reported as a number of template bytes.
  if (code == fw::kReadChunk.code) return std::to_string(body.size()) + " bytes of the template";
  if (code == fw::kReadCardId.code && body.size() == fw::kCardIdLength) {
    return "card identifier " + Hex(body, "");
  }
  if (code == fw::kGetVersion.code && body.size() >= 2) {
    return "version " + Hex(body, "");
  }
  if (code == fw::kReadCardInfo.code && body.size() >= fw::kCardInfoMinimumBody) {
    return "card information";
  }
  if ((code == fw::kReadCardData.code) && body.size() > 1) {
    return std::to_string(body.size()) + " data bytes";
  }
  // An unknown command has no status place to look up, so its first byte is taken.
  const size_t status_at = command ? command->status_at : 0;
  if (status_at >= body.size()) return "no status";
  const uint8_t status = body[status_at];
  return "status " + Byte(status) + ": " + StatusMeaning(status);
}

}  // namespace

std::string TraceText::Line(const TraceEvent& event) {
  switch (event.kind) {
    case TraceEvent::Kind::kOpenFailed:
      return "the device did not open";
    case TraceEvent::Kind::kNoReply:
      return "<- no valid reply (result " + std::to_string(event.result) + ")";
    // Only the size of an image is printed, not its bytes.
    case TraceEvent::Kind::kImage:
      return "<- image upload: " + std::to_string(event.bytes.size()) + " bytes (result " +
             std::to_string(event.result) + ")";
    case TraceEvent::Kind::kSent: {
      // A message too short to hold a code stores 0, so that its reply is not read as an answer to
      // the command before it.
      code_ = event.bytes.size() > fw::kCodeAt ? event.bytes[fw::kCodeAt] : 0;
      const std::optional<fw::Command> command = fw::FindCommand(code_);
      const std::string parameters = command ? Parameters(*command, event.bytes) : "";
      return "-> " + NameOf(code_) + parameters + "  [" + Hex(event.bytes) + "]";
    }
    // The one kind that leaves the switch; the line after it describes the reply with the code
    // stored by the last kSent event.
    case TraceEvent::Kind::kReceived:
      break;
  }
  return "<- " + Reply(code_, event.bytes) + "  [" + Hex(event.bytes) + "]";
}

}  // namespace dactyl

/*
 * Turns trace events into readable lines. For a sent frame, Line undoes the escaping, strips the
 * lead bytes and checksum, and decodes the parameters by command. It also remembers the command
 * code and requested byte count, because a reply does not name the command it answers. Events
 * therefore have to be passed in the order they happened, with each reply after its request, and
 * one TraceText should follow one conversation.
 */
#include "tessera/commands/trace_text.h"

#include <span>
#include <string_view>
#include <vector>

#include "tessera/transport/transport.h"
#include "wire/encoder/firmware.h"
#include "wire/frame/frame.h"

namespace tessera {
namespace {

using namespace wire::encoder;

// READ_CARD_DATA and WRITE_CARD_DATA parameters after the command code.
constexpr std::size_t kCardTypeAt = 1;
constexpr std::size_t kBlockAt = 2;
constexpr std::size_t kSectorAt = 3;
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kKeyTypeAt = 5;
constexpr std::size_t kKeyAt = 6;
constexpr std::size_t kDataAt = kKeyAt + kKeyLength;
// READ_CARD_ID's serial, after the reply's two leading bytes.
constexpr std::size_t kSerialLength = 4;

std::string Hex(std::span<const uint8_t> bytes, std::string_view separator = " ") {
  return wire::frame::HexText(bytes, separator);
}

// The span points at the parameter itself, which lives until Hex has built its string.
std::string Byte(uint8_t value) { return Hex(std::span(&value, 1)); }

const char* KeyTypeName(uint8_t key_type) {
  switch (key_type) {
    case kKeyA:
      return "key A";
    case kKeyB:
      return "key B";
    case kEncoderReadKey:
      return "encoder's read key";
    case kEncoderWriteKey:
      return "encoder's write key";
    case kScrambledKeyA:
      return "key A, scrambled";
    case kScrambledKeyB:
      return "key B, scrambled";
    default:
      return "unknown key type";
  }
}

// The unescaped bytes of an encoded request frame: 0xFF 0x00, command, parameters, checksum.
std::vector<uint8_t> Unescaped(std::span<const uint8_t> frame) {
  // Reading starts after the opening flag and ends at the next unescaped one, so neither flag is
  // in the result. The escape byte is dropped too, and the byte after it is restored by XOR.
  std::vector<uint8_t> bytes;
  bool escaped = false;
  for (std::size_t i = wire::frame::kFlagOffset + 1; i < frame.size(); ++i) {
    // The escape state has to be checked as well: a flag value straight after an escape is data
    // and must not end the frame.
    if (frame[i] == wire::frame::kFlag && !escaped) break;
    if (frame[i] == wire::frame::kEscape && !escaped) {
      escaped = true;
      continue;
    }
    bytes.push_back(escaped ? static_cast<uint8_t>(frame[i] ^ wire::frame::kEscapeXor) : frame[i]);
    escaped = false;
  }
  return bytes;
}

std::string CardDataRequest(const char* name, std::span<const uint8_t> message) {
  // The fixed offsets below, up to the end of the key, are only in range from this length on.
  if (message.size() < kDataAt) return std::string(name) + " (short)";
  std::string text = std::string(name) + " sector " + std::to_string(message[kSectorAt]) +
                     " block " + std::to_string(message[kBlockAt]) + ", " +
                     std::to_string(message[kCountAt]) + " bytes, card type " +
                     Byte(message[kCardTypeAt]) + ", key type " +
                     std::to_string(message[kKeyTypeAt]) + " (" + KeyTypeName(message[kKeyTypeAt]) +
                     ") " + Hex(message.subspan(kKeyAt, kKeyLength), "");
  // A read request ends with its key, so only a request that carries data gets this part.
  if (message.size() > kDataAt) text += ", data " + Hex(message.subspan(kDataAt), "");
  return text;
}

}  // namespace

std::string TraceText::Line(const TraceEvent& event) {
  switch (event.kind) {
    // Both of these kinds return before the remembered command is touched, so a missing reply does
    // not change how the next one is read.
    case TraceEvent::Kind::kOpenFailed:
      return "port " + std::to_string(event.port) + " did not open";
    case TraceEvent::Kind::kNoReply:
      return "<- no valid reply (result " + std::to_string(event.result) + ")";
    case TraceEvent::Kind::kSent:
    case TraceEvent::Kind::kReceived:
      break;
  }
  if (event.kind == TraceEvent::Kind::kSent) {
    // The bytes stay unescaped but otherwise whole for the hex at the end of the line. Two lead
    // bytes and a checksum take three, so anything up to that length has no command.
    const std::vector<uint8_t> bytes = Unescaped(event.bytes);
    // 0xFF 0x00 lead the message; the checksum ends it.
    const std::span<const uint8_t> message =
        bytes.size() > 3 ? std::span(bytes).subspan(2, bytes.size() - 3) : std::span<uint8_t>();
    // An empty message resets the command to 0, so a following reply is not read as the answer to
    // an older request.
    command_ = message.empty() ? 0 : message[0];
    // The count is taken from any message long enough to have one, but only the reply to a card
    // data read uses it.
    count_ = message.size() > kCountAt ? message[kCountAt] : 0;
    std::string text;
    switch (command_) {
      case kReadCardId:
        text = "READ_CARD_ID card type " + (message.size() > 1 ? Byte(message[1]) : "-");
        break;
      case kGetVersion:
        text = "GET_VERSION";
        break;
      case kReadCardData:
        text = CardDataRequest("READ_CARD_DATA", message);
        break;
      case kWriteCardData:
        text = CardDataRequest("WRITE_CARD_DATA", message);
        break;
      case kEjectCard:
        text = "EJECT_CARD";
        break;
      default:
        text = "command " + Byte(command_);
    }
    return "-> " + text + "  [" + Hex(bytes) + "]";
  }

  // Wrapping the bytes in a ReplyFrame lets body() pick out the payload, the same way the commands
  // do it.
  const ReplyFrame reply{std::vector<uint8_t>(event.bytes.begin(), event.bytes.end())};
  const std::span<const uint8_t> body = reply.body();
  std::string text;
  switch (command_) {
    case kReadCardId:
      text = body.size() >= kSerialLength ? "card serial " + Hex(body.first(kSerialLength), "")
                                          : "no card answers";
      break;
    case kGetVersion:
      text = std::string(body.begin(), body.end());
      // When there is no NUL, find gives npos and substr keeps the whole text.
      text = "version \"" + text.substr(0, text.find('\0')) + "\"";
      break;
    case kReadCardData:
      // More bytes than requested still count as data, and the line names the requested number.
      // With 32 requested, a body of 5 reads as refused.
      text = body.size() >= count_ ? std::to_string(count_) + " data bytes"
                                   : "refused: " + std::to_string(body.size()) + " bytes";
      break;
    case kWriteCardData:
      text = !body.empty() && body[0] == kWriteDone
                 ? "written"
                 : "refused: status " + (body.empty() ? "-" : Byte(body[0]));
      break;
    default:
      // Ejects and unknown commands end here; their first body byte, if there is one, is shown as
      // a status.
      text = body.empty() ? "reply" : "status " + Byte(body[0]);
  }
  return "<- " + text + "  [" + Hex(event.bytes) + "]";
}

}  // namespace tessera

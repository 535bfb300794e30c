/*
 * Builds the reader's command messages, sends each through a Transport and turns the reply body
 * into a result code and, where there is one, data for the caller. A command's path is MessageOf,
 * which lays out the bytes, then Ask or Exchange, which takes the reply timeout from the code
 * inside the message, then StatusAt or RefusalIn, which read the status byte through MapStatus.
 * Output buffers are filled only after the reply's length has been checked. Nothing is kept here
 * between calls, but InHandshake needs its order: challenge, answer, command, release.
 */
#include "dactyl/commands/commands.h"

#include <algorithm>

#include "dactyl/result.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;
using Milliseconds = std::chrono::milliseconds;

// The serial reply timeouts; every command not named here waits kCardCommandTimeout.
constexpr Milliseconds kCardCommandTimeout{2000};
// One row of the timeout table: a command code and how long its reply may take to begin.
struct SerialTiming {
  uint8_t code;
  Milliseconds timeout;
};
constexpr SerialTiming kSerialTimeouts[] = {
    {fw::kCaptureTemplate.code, Milliseconds(18000)},
    {fw::kVerify.code, Milliseconds(25000)},
    {fw::kCaptureCharacter.code, Milliseconds(10000)},
    {fw::kCheck.code, Milliseconds(100)},
    {fw::kBeep.code, Milliseconds(1000)},
    {fw::kHandshake.code, Milliseconds(1000)},
};

}  // namespace

// The status map: the five bytes the reader's firmware shares; any other byte is its own.
int32_t MapStatus(uint8_t status) {
  switch (status) {
    case fw::kStatusOk:
    case fw::kStatusDone:
      return kOk;
    case fw::kStatusBadRequest:
      return kBadReply;
    case fw::kStatusNoCard:
      return kNoCard;
    case fw::kStatusRefused:
      return kRefused;
    default:
      // The byte widens to int32_t, so an unmapped status comes back as a number from 0 to 255,
      // never a negative one.
      return status;
  }
}

namespace {

// All handshake messages have the same length: the array starts zeroed, so data shorter than its
// field leaves zeros behind it, as the release does with no data at all. The kHandshake offsets
// count from the start of the message, while this array starts at the parameters, hence the
// subtraction of kParametersAt.
Message HandshakeMessage(fw::HandshakeType type, std::span<const uint8_t> data) {
  std::array<uint8_t, fw::kHandshake.length - fw::kParametersAt> parameters{};
  std::ranges::copy(fw::kHandshakePrefix, parameters.begin());
  parameters[fw::kHandshakeTypeAt - fw::kParametersAt] = type;
  // The min keeps first() within the span and the copy within the data field; longer data is cut.
  std::ranges::copy(data.first(std::min(data.size(), fw::kHandshakeDataLength)),
                    parameters.begin() + (fw::kHandshakeDataAt - fw::kParametersAt));
  return MessageOf(fw::kHandshake, parameters);
}

// Challenge and answer; kOk once the reader accepted the answer.
int32_t OpenHandshake(Transport& transport, uint32_t tick_count) {
  // The same tick bytes go out in the challenge and into the answer's calculation, so they are
  // made once and kept.
  const fw::Tick tick = fw::TickBytes(tick_count);
  Body body;
  if (const int32_t result =
          Exchange(transport, HandshakeMessage(fw::kHandshakeChallenge, tick), body);
      result != kOk) {
    return result;
  }
  // This must come before the copy, which reads kResponseLength bytes from kResponseAt without a
  // check of its own.
  if (body.size() < fw::kResponseAt + fw::kResponseLength) return kBadReply;
  fw::Response response;
  std::copy_n(body.begin() + fw::kResponseAt, response.size(), response.begin());
  const fw::Answer answer = fw::HandshakeAnswer(tick, response);
  // The answer message carries the answer two times, back to back, in its data field.
  std::array<uint8_t, fw::kHandshakeDataLength> twice;
  std::ranges::copy(answer, twice.begin());
  std::ranges::copy(answer, twice.begin() + fw::kAnswerLength);
  if (const int32_t result =
          Exchange(transport, HandshakeMessage(fw::kHandshakeAnswer, twice), body);
      result != kOk) {
    return result;
  }
  return StatusAt(body, fw::kHandshake.status_at);
}

// The release gets no reply and its result does not count.
void ReleaseHandshake(Transport& transport) {
  Body ignored;
  Exchange(transport, HandshakeMessage(fw::kHandshakeRelease, {}), ignored);
}

// Fixed parameters come first: card type, address2 before address1, count, option, key. Write data
// follows the key; a read passes an empty span. The trace text reads these same places, so a
// change of order has to be made there too.
Message CardDataMessage(const fw::Command& command, const CardAddress& address, uint8_t count_byte,
                        std::span<const uint8_t> data) {
  std::vector<uint8_t> parameters = {fw::kCardTypeCode, address.address2, address.address1,
                                     count_byte, address.option};
  parameters.insert(parameters.end(), address.key.begin(), address.key.end());
  parameters.insert(parameters.end(), data.begin(), data.end());
  return MessageOf(command, parameters);
}

}  // namespace

// Puts two lead bytes and the code in front of the parameters: code 23 with parameters 0B 01
// becomes FF 00 23 0B 01. Exchange relies on the code standing at kCodeAt.
Message MessageOf(const fw::Command& command, std::span<const uint8_t> parameters) {
  Message message;
  message.reserve(fw::kParametersAt + parameters.size());
  message.push_back(fw::kMessageLead0);
  message.push_back(fw::kMessageLead1);
  message.push_back(command.code);
  message.insert(message.end(), parameters.begin(), parameters.end());
  return message;
}

Message OneByteMessage(const fw::Command& command, uint8_t parameter) {
  // The span points at this function's own argument, which is enough because MessageOf copies the
  // bytes before it returns.
  return MessageOf(command, std::span(&parameter, 1));
}

// Searches the table in order: kVerify's code gives 25000 ms, while kReadChunk's is not listed and
// gives 2000 ms.
Milliseconds SerialTimeout(uint8_t code) {
  const auto found = std::ranges::find_if(kSerialTimeouts,
                                          [code](const SerialTiming& t) { return t.code == code; });
  return found == std::end(kSerialTimeouts) ? kCardCommandTimeout : found->timeout;
}

// The message must reach kCodeAt, since the index is not checked; whatever MessageOf builds does.
int32_t Exchange(Transport& transport, const Message& message, Body& body) {
  return transport.Exchange(message, SerialTimeout(message[fw::kCodeAt]), body);
}

Reply Ask(Transport& transport, const Message& message) {
  Reply reply;
  reply.result = Exchange(transport, message, reply.body);
  return reply;
}

// A kOk does not prove that the body is long enough, because a short body with a success status
// gives it too. A caller about to copy a fixed number of bytes must still compare the size.
int32_t RefusalIn(const fw::Command& command, const Body& body, size_t expected) {
  if (body.size() >= expected) return kOk;
  return StatusAt(body, command.status_at);
}

int32_t StatusAt(const Body& body, size_t at) {
  // An empty body fails this test for any `at`, so it gives kBadReply.
  return at < body.size() ? MapStatus(body[at]) : kBadReply;
}

int32_t StatusCommand(Transport& transport, const fw::Command& command,
                      std::span<const uint8_t> parameters) {
  const Reply reply = Ask(transport, MessageOf(command, parameters));
  if (reply.result != kOk) return reply.result;
  return StatusAt(reply.body, command.status_at);
}

int32_t Check(Transport& transport) {
  const Reply reply = Ask(transport, OneByteMessage(fw::kCheck, fw::kNoParameter));
  // Tested here and not through StatusAt, which would report a missing status as kBadReply instead
  // of kNotReady.
  if (reply.result != kOk || reply.body.size() <= fw::kCheck.status_at) return kNotReady;
  return MapStatus(reply.body[fw::kCheck.status_at]);
}

int32_t ReadChunk(Transport& transport, size_t number, std::span<uint8_t> chunk) {
  // The chunk number travels as one byte, so only its low eight bits reach the reader.
  const Reply reply = Ask(transport, OneByteMessage(fw::kReadChunk, static_cast<uint8_t>(number)));
  if (reply.result != kOk) return reply.result;
  if (reply.body.size() < fw::kChunkDataAt + chunk.size()) return kNoReply;
  std::copy_n(reply.body.begin() + fw::kChunkDataAt, chunk.size(), chunk.begin());
  return kOk;
}

// The chunk number is the first parameter and the chunk's bytes follow it directly.
int32_t WriteChunk(Transport& transport, size_t number, std::span<const uint8_t> chunk) {
  std::vector<uint8_t> parameters = {static_cast<uint8_t>(number)};
  parameters.insert(parameters.end(), chunk.begin(), chunk.end());
  return StatusCommand(transport, fw::kWriteChunk, parameters);
}

int32_t ReadCardInfo(Transport& transport, uint8_t card_param, fw::CardInfo& record) {
  const uint8_t parameters[] = {fw::kCardTypeCode, card_param};
  const Reply reply = Ask(transport, MessageOf(fw::kReadCardInfo, parameters));
  if (reply.result != kOk) return reply.result;
  if (const int32_t refused = RefusalIn(fw::kReadCardInfo, reply.body, fw::kCardInfoMinimumBody);
      refused != kOk) {
    return refused;
  }
  // Catches what RefusalIn lets pass: a short body with a success status, or one that meets the
  // minimum but ends before the whole record.
  if (reply.body.size() < fw::kCardInfoAt + record.size()) return kBadReply;
  std::copy_n(reply.body.begin() + fw::kCardInfoAt, record.size(), record.begin());
  return kOk;
}

int32_t ReadCardData(Transport& transport, const CardAddress& address, uint8_t count_byte,
                     std::span<uint8_t> data) {
  const Reply reply = Ask(transport, CardDataMessage(fw::kReadCardData, address, count_byte, {}));
  if (reply.result != kOk) return reply.result;
  // A body of at least data.size() bytes is taken as data without looking for a status in it.
  if (const int32_t refused = RefusalIn(fw::kReadCardData, reply.body, data.size());
      refused != kOk) {
    return refused;
  }
  if (reply.body.size() < data.size()) return kBadReply;
  std::copy_n(reply.body.begin(), data.size(), data.begin());
  return kOk;
}

int32_t WriteCardData(Transport& transport, const CardAddress& address, uint8_t count_byte,
                      std::span<const uint8_t> data) {
  const Reply reply =
      Ask(transport, CardDataMessage(fw::kWriteCardData, address, count_byte, data));
  if (reply.result != kOk) return reply.result;
  return StatusAt(reply.body, fw::kWriteCardData.status_at);
}

int32_t ReadCardId(Transport& transport, std::span<uint8_t, fw::kCardIdLength> card_id) {
  const Reply reply = Ask(transport, OneByteMessage(fw::kReadCardId, fw::kCardTypeCode));
  if (reply.result != kOk) return reply.result;
  // Any length but the identifier's is a status; a longer body with a success status still
  // carries the identifier first.
  if (reply.body.size() != card_id.size()) {
    // With a 4-byte identifier, a 4-byte body skips this test, while a body of 2 or 6 bytes must
    // first show a success status.
    if (const int32_t status = StatusAt(reply.body, fw::kReadCardId.status_at); status != kOk) {
      return status;
    }
  }
  if (reply.body.size() < card_id.size()) return kBadReply;
  std::copy_n(reply.body.begin(), card_id.size(), card_id.begin());
  return kOk;
}

int32_t GetVersion(Transport& transport, Body& version) {
  constexpr size_t kVersionMinimumBody = 2;
  Reply reply = Ask(transport, OneByteMessage(fw::kGetVersion, fw::kNoParameter));
  if (reply.result != kOk) return reply.result;
  if (const int32_t refused = RefusalIn(fw::kGetVersion, reply.body, kVersionMinimumBody);
      refused != kOk) {
    return refused;
  }
  // Moved only at the end, so `version` keeps its old content on every failure.
  version = std::move(reply.body);
  return kOk;
}

// Returns the first failure it meets, and otherwise whatever `reply` makes of the body.
int32_t InHandshake(Transport& transport, uint32_t tick, const Message& command,
                    const std::function<int32_t(const Body&)>& reply) {
  if (const int32_t opened = OpenHandshake(transport, tick); opened != kOk) return opened;
  Body body;
  const int32_t exchanged = Exchange(transport, command, body);
  // The release goes out before `reply` runs, so a bad status inside the body cannot prevent it.
  // After a failed command the transport's rules decide, and the code returned is still that of
  // the command.
  if (exchanged == kOk || transport.rules().releases_after_failed_command) {
    ReleaseHandshake(transport);
  }
  if (exchanged != kOk) return exchanged;
  return reply(body);
}

}  // namespace dactyl

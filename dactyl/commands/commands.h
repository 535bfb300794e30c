// The reader commands as the library sends them: one exchange each on an open transport,
// the reply read as the command's reply rule says and the status byte mapped to a result code.
// A reply that lacks a byte the rule reads (a status, a record, data) is malformed: kBadReply.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dactyl/transport/transport.h"
#include "wire/reader/firmware.h"

namespace dactyl {

using Body = std::vector<uint8_t>;
using Message = std::vector<uint8_t>;

// An export's integer argument as the reader gets it: its low byte.
inline uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value); }

// Lead bytes, the command's code, the parameters.
Message MessageOf(const wire::reader::Command& command, std::span<const uint8_t> parameters = {});
// The message of a command whose one parameter is `parameter`.
Message OneByteMessage(const wire::reader::Command& command, uint8_t parameter);

// How long a serial line waits for the first bytes of the command's reply.
std::chrono::milliseconds SerialTimeout(uint8_t code);

// Sends the message and receives the reply body; the transport's code on failure.
int32_t Exchange(Transport& transport, const Message& message, Body& body);

// An exchange's code and, when it is kOk, the reply body.
struct Reply {
  int32_t result = 0;
  Body body;
};
Reply Ask(Transport& transport, const Message& message);

// A body shorter than `expected` is the reader's refusal: its status at the command's place.
// kOk for a body long enough, or one whose status is a success.
int32_t RefusalIn(const wire::reader::Command& command, const Body& body, size_t expected);

// The result code a reader status byte stands for.
int32_t MapStatus(uint8_t status);
// The mapped status byte at `at`; kBadReply when the body does not reach it.
int32_t StatusAt(const Body& body, size_t at);

// A command whose reply the library reads only for its status, at the command's status place.
int32_t StatusCommand(Transport& transport, const wire::reader::Command& command,
                      std::span<const uint8_t> parameters = {});

// CHECK: kNotReady when the exchange failed or its reply carries no status, else the status.
int32_t Check(Transport& transport);

// Template chunks of the transport's chunk length, numbered from 1.
int32_t ReadChunk(Transport& transport, size_t number, std::span<uint8_t> chunk);
int32_t WriteChunk(Transport& transport, size_t number, std::span<const uint8_t> chunk);

// READ_CARD_INFO: the card-info record, or the reader's refusal.
int32_t ReadCardInfo(Transport& transport, uint8_t card_param, wire::reader::CardInfo& record);

// The addressing of card data, as the caller gives it: low bytes, passed through.
struct CardAddress {
  uint8_t address1;
  uint8_t address2;
  uint8_t option;
  std::array<uint8_t, wire::reader::kCardDataKeyLength> key;
};

// READ_CARD_DATA for data.size() bytes; the count byte the reader gets is `count_byte`.
int32_t ReadCardData(Transport& transport, const CardAddress& address, uint8_t count_byte,
                     std::span<uint8_t> data);
int32_t WriteCardData(Transport& transport, const CardAddress& address, uint8_t count_byte,
                      std::span<const uint8_t> data);
int32_t ReadCardId(Transport& transport, std::span<uint8_t, wire::reader::kCardIdLength> card_id);
// GET_VERSION: the whole reply body.
int32_t GetVersion(Transport& transport, Body& version);

// The live-finger commands run inside the handshake: a challenge carrying the tick count, the
// answer by the shared rule, the command, and a release as the transport's rules say. A failed
// handshake sends neither the command nor a release. `reply` reads the command's reply once its
// exchange succeeded.
int32_t InHandshake(Transport& transport, uint32_t tick, const Message& command,
                    const std::function<int32_t(const Body&)>& reply);

}  // namespace dactyl

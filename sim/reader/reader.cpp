/*
 * Models the reader's state and commands. Handle records each request, checks its lead bytes, code
 * and length, and passes it to Dispatch, which answers directly or through a handler for the
 * handshake, finger, chunks or card. The template buffer is the meeting point: captures, chunk
 * writes and card loads fill it, while verification, chunk reads and card issues use it. One mutex
 * guards the state shared by commands and the setters; it is released during a command only while
 * a capture waits for a finger.
 */
#include "sim/reader/reader.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dactyl/dactyl.h"

namespace readersim {
namespace {

namespace fw = wire::reader;
using fw::Command;

// The leading reply byte; the second one repeats the command code.
constexpr uint8_t kReplyLead = 0x00;
// Seeds the reader's handshake responses, so a run repeats exactly.
constexpr std::mt19937::result_type kResponseSeed = 0x5EED;

// A body of two bytes gives a reply of four: the lead byte, the code, then the body.
std::vector<uint8_t> Reply(uint8_t code, std::span<const uint8_t> body) {
  std::vector<uint8_t> reply;
  reply.reserve(2 + body.size());
  reply.push_back(kReplyLead);
  reply.push_back(code);
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

// A body that carries only the status, at the place the command's table entry gives it, with
// the command code before it.
std::vector<uint8_t> StatusReply(const Command& command, uint8_t status) {
  // With status_at 1 the body is the code and then the status, so the full reply reads lead, code,
  // code, status. With status_at 0 the status follows the first code directly.
  std::vector<uint8_t> body(command.status_at + 1, command.code);
  body[command.status_at] = status;
  return Reply(command.code, body);
}

// A command the reader does not know: the refusal stands at either status place.
std::vector<uint8_t> UnknownCommandReply(uint8_t code) {
  const uint8_t body[] = {fw::kStatusBadRequest, fw::kStatusBadRequest};
  return Reply(code, body);
}

// The serial and pipe interfaces share one chunk length; HID has its own. The same chunk index can
// therefore mean a different offset on HID.
size_t ChunkLength(Interface interface) {
  return interface == Interface::kHid ? fw::kReportChunkLength : fw::kStreamChunkLength;
}

// For a command that carries data the table's length is only a minimum, and its handler must check
// the exact size. For the others it is exact, which lets handlers index the fixed fields without
// further checks.
bool LengthFits(const Command& command, size_t length) {
  return command.carries_data ? length >= command.length : length == command.length;
}

// A missing authentication and a denied access give the host the same status.
uint8_t StatusOf(mifare::Status status) {
  switch (status) {
    case mifare::Status::kOk:
      return fw::kStatusOk;
    case mifare::Status::kNoSuchBlock:
      return kStatusNoSuchBlock;
    case mifare::Status::kAuthFailed:
      return kStatusAuthFailed;
    case mifare::Status::kNotAuthenticated:
    case mifare::Status::kDenied:
      return kStatusDenied;
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new one is not handled.
  return fw::kStatusBadRequest;
}

// The card data option byte names the key: 0 key A, 1 key B.
std::optional<mifare::KeySlot> KeySlotOf(uint8_t option) {
  if (option == 0) return mifare::KeySlot::kA;
  if (option == 1) return mifare::KeySlot::kB;
  return std::nullopt;
}

}  // namespace

// The info record has neither marker nor flag and there is no template, so loading a template from
// a blank card is refused.
FingerprintCard FingerprintCard::Blank(const mifare::Uid& uid) {
  return {mifare::ClassicCard::Blank(mifare::CardSize::k1K, uid), {}, std::nullopt, std::nullopt};
}

// The version is kept without the terminating zero, since kGetVersion sends the vector whole.
Reader::Reader()
    : version_(kDefaultVersion, kDefaultVersion + std::char_traits<char>::length(kDefaultVersion)),
      response_source_(kResponseSeed) {}

void Reader::PlaceCard(FingerprintCard card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

std::optional<FingerprintCard> Reader::RemoveCard() {
  std::lock_guard lock(mutex_);
  // Moving out of card_ alone would leave the optional filled with a moved-from card; the exchange
  // truly empties the field.
  return std::exchange(card_, std::nullopt);
}

// Returns a copy; a change to it reaches the reader only through PlaceCard.
std::optional<FingerprintCard> Reader::Card() const {
  std::lock_guard lock(mutex_);
  return card_;
}

// The finger stays on the sensor for later captures until it is lifted or replaced. Notifying
// after the lock is released spares the woken thread from blocking on it at once.
void Reader::PlaceFinger(const Template& finger) {
  {
    std::lock_guard lock(mutex_);
    finger_ = finger;
  }
  finger_placed_.notify_all();
}

// A capture that has already taken its finger works on a copy and is not affected. No notification
// is needed, because waiters wait for a finger to appear.
void Reader::LiftFinger() {
  std::lock_guard lock(mutex_);
  finger_.reset();
}

// Applies from the next wait; one already running keeps its deadline.
void Reader::SetFingerWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  finger_wait_ = wait;
}

// Ends a wait in progress, which lets a blocked Handle return. The wait does not clear the flag,
// so later captures do not wait either: they use the finger that is there or report none.
void Reader::StopWaiting() {
  {
    std::lock_guard lock(mutex_);
    stopped_waiting_ = true;
  }
  finger_placed_.notify_all();
}

void Reader::SetVersion(std::vector<uint8_t> version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void Reader::SetMatchLevel(int level) {
  std::lock_guard lock(mutex_);
  match_level_ = level;
}

void Reader::SetEjectRemovesCard(bool removes) {
  std::lock_guard lock(mutex_);
  eject_removes_card_ = removes;
}

Template Reader::TemplateBuffer() const {
  std::lock_guard lock(mutex_);
  return buffer_;
}

void Reader::SetTemplateBuffer(const Template& buffer) {
  std::lock_guard lock(mutex_);
  buffer_ = buffer;
}

// The copy is made under the lock, so a capture on another thread cannot change it during an
// upload.
std::optional<Image> Reader::CapturedImage() const {
  std::lock_guard lock(mutex_);
  if (!captured_) return std::nullopt;
  return captured_->image;
}

std::optional<wire::reader::Password> Reader::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}

std::vector<uint8_t> Reader::beeps() const {
  std::lock_guard lock(mutex_);
  return beeps_;
}

int Reader::ejections() const {
  std::lock_guard lock(mutex_);
  return ejections_;
}

bool Reader::handshake_open() const {
  std::lock_guard lock(mutex_);
  return handshake_open_;
}

std::vector<std::vector<uint8_t>> Reader::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Reader::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Answers one message, given without its framing. The request is recorded before any check, so
// requests() also lists those that are refused. The lock is held throughout and handed on so that
// a capture can release it while it waits.
std::vector<uint8_t> Reader::Handle(Message message, Interface interface) {
  Lock lock(mutex_);
  requests_.emplace_back(message.begin(), message.end());
  const uint8_t code = message.size() > fw::kCodeAt ? message[fw::kCodeAt] : 0;
  const std::optional<Command> command = fw::FindCommand(code);
  // The size is tested first, so the lead bytes are not read from a message too short to have
  // them.
  const bool led = message.size() >= fw::kParametersAt && message[0] == fw::kMessageLead0 &&
                   message[1] == fw::kMessageLead1;
  if (!led || !command) return UnknownCommandReply(code);
  // The code is known here, so the refusal can go where this command keeps its status, unlike the
  // reply above, which fills both places.
  if (!LengthFits(*command, message.size())) return StatusReply(*command, fw::kStatusBadRequest);
  return Dispatch(*command, message, interface, lock);
}

std::vector<uint8_t> Reader::Dispatch(const Command& command, Message message, Interface interface,
                                      Lock& lock) {
  // 0 when the message has no parameter; the commands that use it have had their length checked.
  const uint8_t parameter = message.size() > fw::kParametersAt ? message[fw::kParametersAt] : 0;
  switch (command.code) {
    case fw::kCheck.code:
      return StatusReply(command, fw::kStatusOk);
    case fw::kBeep.code:
      beeps_.push_back(parameter);
      return StatusReply(command, fw::kStatusOk);
    case fw::kLoadPassword.code: {
      fw::Password masked;
      std::copy_n(message.begin() + fw::kParametersAt, masked.size(), masked.begin());
      // The bytes go through MaskPassword before they are kept, so password() returns the result
      // and not what came on the line.
      password_ = fw::MaskPassword(masked);
      return StatusReply(command, fw::kStatusOk);
    }
    case fw::kCaptureTemplate.code:
    case fw::kCaptureCharacter.code:
    case fw::kVerify.code:
    case fw::kCaptureImage.code:
      return LiveFinger(command, interface, lock);
    case fw::kGenCharacter.code:
    case fw::kGenTemplate.code:
      if (interface != Interface::kPipe) return StatusReply(command, fw::kStatusBadRequest);
      return Generate(command);
    case fw::kReadChunk.code:
      return ReadChunk(message, interface);
    case fw::kWriteChunk.code:
      return WriteChunk(message, interface);
    case fw::kReadCardInfo.code:
    case fw::kLoadCardTemplate.code:
    case fw::kEraseCardTemplate.code:
    case fw::kIssueCardTemplate.code:
    case fw::kAccessControl.code:
      return CardCommand(command, message);
    case fw::kReadCardData.code:
    case fw::kWriteCardData.code:
      return CardData(command, message);
    case fw::kEjectCard.code:
      // Counted even with an empty field, and the answer is the same either way.
      ++ejections_;
      if (eject_removes_card_) card_.reset();
      return StatusReply(command, fw::kStatusDone);
    case fw::kReadCardId.code: {
      // The type is checked before the field, so a wrong type is a bad request even when there is
      // no card.
      if (parameter != fw::kCardTypeCode) return StatusReply(command, fw::kStatusBadRequest);
      if (!card_) return StatusReply(command, fw::kStatusNoCard);
      const mifare::Uid uid = card_->data.uid();
      return Reply(command.code, uid);
    }
    case fw::kGetVersion.code:
      return Reply(command.code, version_);
    case fw::kHandshake.code:
      return Handshake(message);
  }
  // For a command the table has but this switch does not handle.
  return UnknownCommandReply(command.code);
}

// Opens the session LiveFinger asks for. The host sends a challenge with a tick, the reader
// returns a response and keeps the answer it expects, and the host must then send that answer. A
// prefix that does not match is refused before any state changes.
std::vector<uint8_t> Reader::Handshake(Message message) {
  const Command& command = fw::kHandshake;
  const auto prefix = message.subspan(fw::kParametersAt, fw::kHandshakePrefix.size());
  if (!std::ranges::equal(prefix, fw::kHandshakePrefix)) {
    return StatusReply(command, fw::kStatusBadRequest);
  }
  const uint8_t type = message[fw::kHandshakeTypeAt];
  const auto data = message.subspan(fw::kHandshakeDataAt, fw::kHandshakeDataLength);
  switch (type) {
    case fw::kHandshakeRelease:
      // Release also drops a pending challenge. It returns an empty vector, without even the lead
      // byte and code.
      handshake_open_ = false;
      expected_answer_.reset();
      return {};
    case fw::kHandshakeChallenge: {
      fw::Tick tick;
      std::copy_n(data.begin(), tick.size(), tick.begin());
      fw::Response response;
      // Each byte is the low eight bits of one draw from the generator.
      for (uint8_t& byte : response) byte = static_cast<uint8_t>(response_source_());
      expected_answer_ = fw::HandshakeAnswer(tick, response);
      // A new challenge closes a session that was open; only a right answer opens it again.
      handshake_open_ = false;
      std::array<uint8_t, 2 + fw::kResponseLength> body = {fw::kStatusOk, type};
      std::ranges::copy(response, body.begin() + fw::kResponseAt);
      return Reply(command.code, body);
    }
    case fw::kHandshakeAnswer: {
      // The answer, twice.
      const auto first = data.first(fw::kAnswerLength);
      const auto second = data.subspan(fw::kAnswerLength, fw::kAnswerLength);
      // Both copies must match. Without a challenge before it there is no expected answer, and the
      // result is false.
      handshake_open_ = expected_answer_ && std::ranges::equal(first, *expected_answer_) &&
                        std::ranges::equal(second, *expected_answer_);
      // An answer can be tried once, right or wrong. Sending a right one a second time finds
      // nothing expected and closes the session again.
      expected_answer_.reset();
      const uint8_t body[] = {handshake_open_ ? fw::kStatusOk : kStatusBadAnswer, type};
      return Reply(command.code, body);
    }
    default: {
      const uint8_t body[] = {fw::kStatusBadRequest, type};
      return Reply(command.code, body);
    }
  }
}

// Waits until a finger is on the sensor, finger_wait_ has passed or waiting is stopped, and
// returns a copy of the finger or nullopt. A finger already there is returned at once. The wait
// releases the lock, so other threads may change the reader's state; callers must read what they
// need afterwards.
std::optional<Template> Reader::AwaitFinger(Lock& lock) {
  finger_placed_.wait_for(lock, finger_wait_,
                          [this] { return finger_.has_value() || stopped_waiting_; });
  return finger_;
}

std::vector<uint8_t> Reader::LiveFinger(const Command& command, Interface interface, Lock& lock) {
  const bool image = command.code == fw::kCaptureImage.code;
  if (image && interface != Interface::kPipe) return StatusReply(command, fw::kStatusBadRequest);
  // Capturing a character on the serial line is the one case here that needs no open handshake.
  const bool serial_character =
      command.code == fw::kCaptureCharacter.code && interface == Interface::kSerial;
  // Tested before the wait, so a refused command is answered at once instead of after
  // finger_wait_.
  if (!serial_character && !handshake_open_) return StatusReply(command, fw::kStatusRefused);

  const std::optional<Template> finger = AwaitFinger(lock);
  // An image capture that saw no finger leaves no image behind to upload or generate from.
  if (image) captured_.reset();
  if (!finger) return StatusReply(command, kStatusNoFinger);
  if (command.code == fw::kVerify.code) {
    // The buffer and level are read after the wait, so changes made during it count. A result
    // other than DACTYL_OK, a matcher error included, is reported as no match.
    const bool match = MatchFinger(finger->data(), buffer_.data(), match_level_) == DACTYL_OK;
    return StatusReply(command, match ? fw::kStatusOk : kStatusNoMatch);
  }
  if (image) {
    // The template is kept beside its picture, so Generate can hand it back without extracting it
    // from pixels. An image capture leaves buffer_ alone.
    captured_ = Captured{*finger, ImageOfFinger(*finger)};
  } else {
    buffer_ = *finger;
  }
  return StatusReply(command, fw::kStatusOk);
}

// Copies the template of the last image capture into the buffer. The capture is kept, so the
// command can be repeated, and the image can still be uploaded.
std::vector<uint8_t> Reader::Generate(const Command& command) {
  if (!captured_) return StatusReply(command, kStatusNoImage);
  buffer_ = captured_->finger;
  return StatusReply(command, fw::kStatusOk);
}

// Returns one chunk of the template buffer. The offset depends on the interface's chunk length,
// and an index that ChunkOffset does not accept is refused before the buffer is read.
std::vector<uint8_t> Reader::ReadChunk(Message message, Interface interface) {
  const size_t length = ChunkLength(interface);
  const auto offset = fw::ChunkOffset(message[fw::kParametersAt], length);
  if (!offset) return StatusReply(fw::kReadChunk, fw::kStatusBadRequest);
  // Every byte ahead of the data holds the OK status.
  std::vector<uint8_t> body(fw::kChunkDataAt, fw::kStatusOk);
  body.insert(body.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(*offset),
              buffer_.begin() + static_cast<std::ptrdiff_t>(*offset + length));
  return Reply(fw::kReadChunk.code, body);
}

std::vector<uint8_t> Reader::WriteChunk(Message message, Interface interface) {
  const size_t length = ChunkLength(interface);
  const auto offset = fw::ChunkOffset(message[fw::kParametersAt], length);
  // The table's length covers the message up to the data, so exactly one full chunk must follow. A
  // refused write leaves the buffer unchanged.
  if (!offset || message.size() != fw::kWriteChunk.length + length) {
    return StatusReply(fw::kWriteChunk, fw::kStatusBadRequest);
  }
  std::ranges::copy(message.subspan(fw::kWriteChunk.length),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(*offset));
  return StatusReply(fw::kWriteChunk, fw::kStatusOk);
}

// Handles the commands on the card's template, info record and access control. They are refused
// first for a wrong card type and then for an empty field.
std::vector<uint8_t> Reader::CardCommand(const Command& command, Message message) {
  constexpr size_t kCardParameterAt = fw::kParametersAt + 1;
  constexpr size_t kIssueParameterAt = fw::kParametersAt + 2;
  // Record bytes that keep the parameters of the last issue.
  constexpr size_t kIssuedCardParameterAt = 1;
  constexpr size_t kIssuedIssueParameterAt = 2;

  // Access control has no card type byte: its first parameter is already data, so the type check
  // must pass it by.
  const bool access_control = command.code == fw::kAccessControl.code;
  if (!access_control && message[fw::kParametersAt] != fw::kCardTypeCode) {
    return StatusReply(command, fw::kStatusBadRequest);
  }
  if (!card_) return StatusReply(command, fw::kStatusNoCard);
  FingerprintCard& card = *card_;
  switch (command.code) {
    case fw::kReadCardInfo.code: {
      std::array<uint8_t, fw::kCardInfoAt + fw::kCardInfoLength> body = {command.code,
                                                                         fw::kStatusOk};
      std::ranges::copy(card.info, body.begin() + fw::kCardInfoAt);
      return Reply(command.code, body);
    }
    case fw::kLoadCardTemplate.code:
      // Both the info record and the template itself must be there; a card with only one of them
      // is answered as having none.
      if (!fw::CardHoldsTemplate(card.info) || !card.finger) {
        return StatusReply(command, kStatusNoTemplate);
      }
      buffer_ = *card.finger;
      break;
    case fw::kEraseCardTemplate.code:
      card.finger.reset();
      // Only the marker and flag are cleared; the parameters of the last issue stay in the record.
      card.info[fw::kCardInfoMarkerAt] = 0;
      card.info[fw::kCardInfoFlagAt] = 0;
      break;
    case fw::kIssueCardTemplate.code:
      // Writes whatever the buffer holds at that moment, so the host must fill it first by a
      // capture, a chunk write or a load.
      card.finger = buffer_;
      card.info[fw::kCardInfoMarkerAt] = fw::kCardInfoTemplateMarker;
      card.info[fw::kCardInfoFlagAt] = fw::kCardInfoTemplateFlag;
      card.info[kIssuedCardParameterAt] = message[kCardParameterAt];
      card.info[kIssuedIssueParameterAt] = message[kIssueParameterAt];
      break;
    case fw::kAccessControl.code:
      card.access_control = {message[fw::kParametersAt], message[fw::kParametersAt + 1]};
      break;
  }
  return StatusReply(command, fw::kStatusOk);
}

// Reads or writes `count` bytes from a block onwards within one sector, after authenticating with
// the key in the message. Format errors are reported before a missing card, and the card's own
// refusals come last.
std::vector<uint8_t> Reader::CardData(const Command& command, Message message) {
  const bool write = command.code == fw::kWriteCardData.code;
  const size_t count = message[fw::kCardDataCountAt];
  const auto slot = KeySlotOf(message[fw::kCardDataOptionAt]);
  // A read must end where the data would start; a write must bring exactly `count` bytes more.
  // This is what keeps the copy in the loop within the message.
  const bool well_formed = message[fw::kParametersAt] == fw::kCardTypeCode && slot &&
                           count <= kMaxCardData &&
                           message.size() == fw::kCardDataAt + (write ? count : 0);
  if (!well_formed) return StatusReply(command, fw::kStatusBadRequest);
  if (!card_) return StatusReply(command, fw::kStatusNoCard);

  mifare::ClassicCard& card = card_->data;
  const int sector = message[fw::kCardDataAddress1At];
  const int first_block = message[fw::kCardDataAddress2At];
  mifare::Key key;
  std::copy_n(message.begin() + fw::kCardDataKeyAt, key.size(), key.begin());
  // Done before the loop, so a request for 0 bytes still tests the key.
  mifare::Status status = card.Authenticate(sector, *slot, key);
  const auto data = message.subspan(fw::kCardDataAt);
  std::vector<uint8_t> read;
  // With 16-byte blocks, a count of 20 takes two rounds: 16 bytes at first_block, then 4 at the
  // block after it. The first status other than kOk ends the loop.
  for (size_t at = 0; status == mifare::Status::kOk && at < count; at += mifare::kBlockSize) {
    const int block = first_block + static_cast<int>(at / mifare::kBlockSize);
    const size_t piece = std::min(mifare::kBlockSize, count - at);
    mifare::Block bytes{};
    // Writes read the block first too, so a short last piece keeps the rest of it. A block the key
    // may not read therefore cannot be written this way.
    status = card.ReadBlock(sector, block, bytes);
    if (status == mifare::Status::kOk && write) {
      // A piece shorter than a block changes only its own bytes.
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), piece, bytes.begin());
      // A failure here does not undo blocks written in earlier rounds; the reply gives only the
      // status.
      status = card.WriteBlock(sector, block, bytes);
    }
    read.insert(read.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(piece));
  }
  // Reached on success and failure alike, so a session is not left open for the next command.
  card.Halt();
  if (status != mifare::Status::kOk) return StatusReply(command, StatusOf(status));
  if (write) return StatusReply(command, fw::kStatusDone);
  // A read of 0 bytes has no data to return, so it gets a bare status.
  if (read.empty()) return StatusReply(command, fw::kStatusOk);
  return Reply(command.code, read);
}

// Draws striped ridges inside an ellipse. It uses nothing but the template, so the same finger
// gives the same image each time.
Image ImageOfFinger(const Template& finger) {
  // The finger's own pattern: ridge direction, spacing and phase from its template bytes.
  uint32_t hash = 2166136261u;
  // This is 32-bit FNV-1a; the product wraps modulo 2^32, which is well defined for unsigned
  // values.
  for (uint8_t byte : finger) hash = (hash ^ byte) * 16777619u;
  // Different parts of the hash set the angle (0 to 179 degrees), the spacing (6 to 10 pixels) and
  // the phase (0 to 6.3 radians). A hash of 0x00012345 gives 45 degrees, 7 pixels and 0.1.
  const double angle = std::numbers::pi * static_cast<double>(hash % 180) / 180.0;
  const double period = 6.0 + static_cast<double>((hash >> 8) % 5);
  const double phase = static_cast<double>((hash >> 16) % 64) / 10.0;
  constexpr double kCentreX = fw::kImageWidth / 2.0, kCentreY = fw::kImageHeight / 2.0;
  constexpr double kRadiusX = 100.0, kRadiusY = 130.0;
  constexpr uint8_t kBackground = 0xFF;

  Image image(fw::kImageLength, kBackground);
  for (size_t y = 0; y < fw::kImageHeight; ++y) {
    for (size_t x = 0; x < fw::kImageWidth; ++x) {
      const double dx = (static_cast<double>(x) - kCentreX) / kRadiusX;
      const double dy = (static_cast<double>(y) - kCentreY) / kRadiusY;
      // Distances are scaled by the radii, so 1.0 is the rim: on the centre row, 100 pixels from
      // the centre is still drawn, while 101 keeps the background.
      if (dx * dx + dy * dy > 1.0) continue;
      const double along =
          static_cast<double>(x) * std::cos(angle) + static_cast<double>(y) * std::sin(angle);
      // The sine keeps values between 28 and 228, so they fit a byte and no ridge pixel equals the
      // background.
      image[y * fw::kImageWidth + x] = static_cast<uint8_t>(
          128.0 + 100.0 * std::sin(2.0 * std::numbers::pi * along / period + phase));
    }
  }
  return image;
}

}  // namespace readersim

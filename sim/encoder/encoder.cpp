/*
 * Answers the encoder's serial commands from a card held in memory. Handle logs a request, checks
 * its lead bytes and dispatches on the command code; block reads and writes go on to CardData,
 * which checks lengths, authenticates the sector and moves the data block by block. The card sits
 * in card_ or, while lifted, in lifted_. No timer brings it back: an expired lift is noticed when
 * a later call runs ReturnLiftedCard. Public methods take mutex_ and private ones expect it to be
 * held, because the mutex is not recursive.
 */
#include "sim/encoder/encoder.h"

#include <algorithm>

#include "wire/encoder/firmware.h"
#include "wire/encoder/link_scrambling.h"

namespace encodersim {
namespace {

namespace fw = wire::encoder;

// Request layout of the card data commands.
constexpr size_t kBlockAt = 4;
constexpr size_t kSectorAt = 5;
constexpr size_t kCountAt = 6;
constexpr size_t kKeyTypeAt = 7;
constexpr size_t kKeyAt = 8;
// Data follows the key directly. A read request ends here, so this is also the shortest length
// CardData accepts.
constexpr size_t kDataAt = kKeyAt + fw::kKeyLength;
constexpr size_t kCodeAt = 2;
// The leading reply byte; the second one repeats the command code.
constexpr uint8_t kReplyLead = 0x00;

std::vector<uint8_t> Reply(uint8_t code, std::span<const uint8_t> body) {
  std::vector<uint8_t> reply;
  reply.reserve(2 + body.size());
  reply.push_back(kReplyLead);
  reply.push_back(code);
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

// The result is three bytes long: lead, code, status. Handle relies on that length to recognise a
// finished write.
std::vector<uint8_t> StatusReply(uint8_t code, uint8_t status) {
  return Reply(code, std::span(&status, 1));
}

uint8_t StatusOf(mifare::Status status) {
  switch (status) {
    case mifare::Status::kOk:
      return kStatusDone;
    case mifare::Status::kNoSuchBlock:
      return kStatusBadRequest;
    case mifare::Status::kAuthFailed:
      return kStatusAuthFailed;
    case mifare::Status::kNotAuthenticated:
    case mifare::Status::kDenied:
      return kStatusDenied;
  }
  // Reached only by a value outside the enumeration, as the switch covers its cases without a
  // default.
  return kStatusBadRequest;
}

}  // namespace

std::vector<SuppliedKey> FactoryKeys(const mifare::Uid&, int, KeyUse) {
  return {{mifare::KeySlot::kA, mifare::kFactoryKey}};
}

Encoder::Encoder() = default;

// A card that is lifted at this moment stays aside. When its time comes and the field is still
// occupied, ReturnLiftedCard drops it in favour of the card placed here.
void Encoder::PlaceCard(mifare::ClassicCard card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

std::optional<mifare::ClassicCard> Encoder::RemoveCard() {
  std::lock_guard lock(mutex_);
  auto card = std::move(card_);
  // Moving from an optional leaves it engaged with a moved-from card, so without the reset the
  // field would still count as occupied.
  card_.reset();
  return card;
}

std::optional<mifare::ClassicCard> Encoder::Card() {
  std::lock_guard lock(mutex_);
  ReturnLiftedCard();
  return card_;
}

bool Encoder::LiftCard(std::optional<std::chrono::milliseconds> back_after) {
  std::lock_guard lock(mutex_);
  // Runs first so that a card whose time away has just ended counts as present and can be lifted
  // again.
  ReturnLiftedCard();
  if (!card_) return false;
  Lift(back_after);
  return true;
}

bool Encoder::LowerCard() {
  std::lock_guard lock(mutex_);
  if (!lifted_) return false;
  // A deadline of now has passed by the time ReturnLiftedCard compares it, so timed and untimed
  // lifts come back by the same path.
  lifted_until_ = Clock::now();
  ReturnLiftedCard();
  return true;
}

// A new call replaces a countdown in progress, and zero writes switches it off.
void Encoder::LiftAfterWrites(int writes, std::optional<std::chrono::milliseconds> back_after) {
  std::lock_guard lock(mutex_);
  lift_after_writes_ = writes;
  lift_back_after_ = back_after;
}

// Needs a card in the field: with card_ empty, the move would overwrite a card already set aside.
// LiftCard checks for this, and Handle calls it only after a successful write.
void Encoder::Lift(std::optional<std::chrono::milliseconds> back_after) {
  lifted_ = std::move(card_);
  card_.reset();
  // Clears any earlier deadline. Without back_after none is set, and the card stays away until
  // LowerCard.
  lifted_until_.reset();
  if (back_after) lifted_until_ = Clock::now() + *back_after;
}

void Encoder::ReturnLiftedCard() {
  if (!lifted_ || !lifted_until_ || Clock::now() < *lifted_until_) return;
  if (!card_) card_ = std::move(lifted_);
  lifted_.reset();
  lifted_until_.reset();
}

void Encoder::SetVersion(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

std::string Encoder::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// The supplier is called with mutex_ held, so it must not call back into this encoder or it would
// deadlock.
void Encoder::SetKeySupplier(KeySupplier supplier) {
  std::lock_guard lock(mutex_);
  supplier_ = std::move(supplier);
}

void Encoder::SetEjectRemovesCard(bool removes) {
  std::lock_guard lock(mutex_);
  eject_removes_card_ = removes;
}

int Encoder::ejections() const {
  std::lock_guard lock(mutex_);
  return ejections_;
}

void Encoder::SetCardChanged(std::function<void(const mifare::ClassicCard&)> listener) {
  std::lock_guard lock(mutex_);
  card_changed_ = std::move(listener);
}

std::vector<std::vector<uint8_t>> Encoder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Encoder::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<uint8_t> Encoder::Handle(std::span<const uint8_t> message) {
  std::optional<mifare::ClassicCard> changed;
  std::function<void(const mifare::ClassicCard&)> listener;
  std::vector<uint8_t> reply;
  {
    std::lock_guard lock(mutex_);
    ReturnLiftedCard();
    // Logged before any check, so malformed requests show up in requests() too.
    requests_.emplace_back(message.begin(), message.end());
    // The code is echoed even in a refusal; a message too short to contain one is answered with
    // code 0.
    const uint8_t code = message.size() > kCodeAt ? message[kCodeAt] : 0;
    if (message.size() < 4 || message[0] != fw::kMessageLead0 || message[1] != fw::kMessageLead1) {
      return StatusReply(code, kStatusBadRequest);
    }
    switch (code) {
      case fw::kReadCardId:
        reply = CardSerial();
        break;
      case fw::kGetVersion:
        reply = Reply(
            code, std::span(reinterpret_cast<const uint8_t*>(version_.data()), version_.size()));
        break;
      case fw::kReadCardData:
        reply = CardData(message, false);
        break;
      case fw::kWriteCardData:
        reply = CardData(message, true);
        // A refused write is three bytes long as well, so the status byte has to be checked along
        // with the length.
        if (reply.size() == 3 && reply[2] == kStatusDone) {
          // Copied before the lift below, which empties card_.
          changed = card_;
          listener = card_changed_;
          // Only successful writes count. With 2 set, the first write leaves 1 and the second
          // reaches 0 and lifts the card; at 0 the first test stops the countdown from going
          // negative.
          if (lift_after_writes_ > 0 && --lift_after_writes_ == 0) Lift(lift_back_after_);
        }
        break;
      case fw::kEjectCard:
        reply = Eject();
        break;
      default:
        reply = StatusReply(code, kStatusBadRequest);
    }
  }
  // Called after the lock is released, so the listener may use the encoder, and before the reply
  // is returned, so the host learns of the write only once the listener is done.
  if (changed && listener) listener(*changed);
  return reply;
}

std::vector<uint8_t> Encoder::CardSerial() {
  if (!card_) return StatusReply(fw::kReadCardId, kStatusNoCard);
  const mifare::Uid uid = card_->uid();
  return Reply(fw::kReadCardId, uid);
}

// Counts and reports success even with an empty field.
std::vector<uint8_t> Encoder::Eject() {
  ++ejections_;
  if (eject_removes_card_) card_.reset();
  return StatusReply(fw::kEjectCard, kStatusDone);
}

// An empty result means success. The caller must have made sure of a card, and the key comes by
// value because descrambling changes it in place.
std::optional<uint8_t> Encoder::Authenticate(int sector, uint8_t key_type, mifare::Key key) {
  const bool scrambling = wire::encoder::VersionQualifiesForScrambling(version_);
  auto with = [&](mifare::KeySlot slot) -> std::optional<uint8_t> {
    const mifare::Status status = card_->Authenticate(sector, slot, key);
    if (status == mifare::Status::kOk) return std::nullopt;
    return StatusOf(status);
  };
  switch (key_type) {
    case fw::kKeyA:
    case fw::kKeyB:
      // A scrambling link takes explicit keys only scrambled.
      if (scrambling) return kStatusBadRequest;
      return with(key_type == fw::kKeyA ? mifare::KeySlot::kA : mifare::KeySlot::kB);
    case fw::kScrambledKeyA:
    case fw::kScrambledKeyB:
      // Scrambled key types are accepted only when the version text qualifies, the mirror image of
      // the plain types above.
      if (!scrambling) return kStatusBadRequest;
      wire::encoder::DescrambleLink(key);
      return with(key_type == fw::kScrambledKeyA ? mifare::KeySlot::kA : mifare::KeySlot::kB);
    case fw::kEncoderReadKey:
    case fw::kEncoderWriteKey: {
      const KeyUse use = key_type == fw::kEncoderReadKey ? KeyUse::kRead : KeyUse::kWrite;
      // The first key that authenticates wins. If its rights then forbid the block, the later keys
      // are not tried.
      for (const SuppliedKey& supplied : supplier_(card_->uid(), sector, use)) {
        if (card_->Authenticate(sector, supplied.slot, supplied.key) == mifare::Status::kOk) {
          return std::nullopt;
        }
      }
      return kStatusAuthFailed;
    }
    default:
      return kStatusBadRequest;
  }
}

std::vector<uint8_t> Encoder::CardData(std::span<const uint8_t> message, bool write) {
  const uint8_t code = message[kCodeAt];
  if (message.size() < kDataAt) return StatusReply(code, kStatusBadRequest);
  const size_t count = message[kCountAt];
  const bool whole_blocks = count == fw::kBlockLength || count == fw::kPieceLength;
  // The length must match exactly: a write carries count data bytes after the header, a read none.
  if (!whole_blocks || message.size() != kDataAt + (write ? count : 0)) {
    return StatusReply(code, kStatusBadRequest);
  }
  if (!card_) return StatusReply(code, kStatusNoCard);
  const int sector = message[kSectorAt];
  const int first_block = message[kBlockAt];
  const uint8_t key_type = message[kKeyTypeAt];
  mifare::Key key;
  std::copy_n(message.begin() + kKeyAt, key.size(), key.begin());
  // Block numbers are not checked here; one outside the sector comes back as a status from the
  // card in the loop below.
  if (auto refused = Authenticate(sector, key_type, key)) return StatusReply(code, *refused);

  const bool scrambled = key_type == fw::kScrambledKeyA || key_type == fw::kScrambledKeyB;
  std::vector<uint8_t> data(message.begin() + kDataAt, message.end());
  // Data is scrambled only along with a scrambled key. It is descrambled in one go, before being
  // cut into blocks.
  if (write && scrambled) wire::encoder::DescrambleLink(data);
  std::vector<uint8_t> read_back;
  // Blocks go one at a time: a count of 32 from block 0 covers blocks 0 and 1. If the second is
  // refused, the first has already been written.
  for (size_t offset = 0; offset < count; offset += mifare::kBlockSize) {
    const int block = first_block + static_cast<int>(offset / mifare::kBlockSize);
    mifare::Block bytes{};
    mifare::Status status;
    if (write) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(), bytes.begin());
      status = card_->WriteBlock(sector, block, bytes);
    } else {
      status = card_->ReadBlock(sector, block, bytes);
      read_back.insert(read_back.end(), bytes.begin(), bytes.end());
    }
    if (status != mifare::Status::kOk) {
      // The card is halted on this path too, so a command that failed midway leaves it as a
      // completed one does.
      card_->Halt();
      return StatusReply(code, StatusOf(status));
    }
  }
  card_->Halt();
  if (write) return StatusReply(code, kStatusDone);
  if (scrambled) wire::encoder::ScrambleLink(read_back);
  return Reply(code, read_back);
}

}  // namespace encodersim

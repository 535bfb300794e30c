// The card encoder as its firmware behaves: it answers the library's commands (card serial,
// version, block reads and writes behind a key header, eject) on the card in its field, keeps
// the keys it supplies for key types 2 and 3, and scrambles its link when its own version text
// qualifies. Thread-safe: a host serves it on one thread while a test places and inspects cards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/link/framed_link.h"
#include "sim/mifare/classic_card.h"

namespace encodersim {

// Status bytes of refused card commands (the library reads only their shortness).
inline constexpr uint8_t kStatusBadRequest = 0x02;
inline constexpr uint8_t kStatusNoCard = 0x04;
inline constexpr uint8_t kStatusAuthFailed = 0x05;
inline constexpr uint8_t kStatusDenied = 0x06;
inline constexpr uint8_t kStatusDone = 0x01;

inline constexpr const char* kDefaultVersion = "KT READER V4.1.5";

// A key the encoder tries on its own for key types 2 (reads) and 3 (writes).
struct SuppliedKey {
  mifare::KeySlot slot;
  mifare::Key key;
};

enum class KeyUse { kRead, kWrite };

// The keys to try, in order, for a sector of the card with this UID.
using KeySupplier =
    std::function<std::vector<SuppliedKey>(const mifare::Uid& uid, int sector, KeyUse use)>;

// Until told otherwise the encoder knows only the factory key, as key A.
std::vector<SuppliedKey> FactoryKeys(const mifare::Uid& uid, int sector, KeyUse use);

class Encoder : public simlink::MessageHandler {
 public:
  Encoder();

  void PlaceCard(mifare::ClassicCard card);
  std::optional<mifare::ClassicCard> RemoveCard();
  // A copy of the card in the field.
  std::optional<mifare::ClassicCard> Card();

  // A card taken away and brought back, as a clerk does. LiftCard takes the card out of the
  // field and keeps it aside; with back_after it is in the field again once that time has
  // passed. LowerCard puts it back at once. Both false when there is nothing to move.
  bool LiftCard(std::optional<std::chrono::milliseconds> back_after = {});
  bool LowerCard();
  // Lifts the card right after the next `writes` card writes, as a card taken away while a
  // record is being written block by block.
  void LiftAfterWrites(int writes, std::optional<std::chrono::milliseconds> back_after = {});

  void SetVersion(std::string version);
  std::string version() const;
  void SetKeySupplier(KeySupplier supplier);
  // A real dispenser pushes the card out; by default the card stays so a desk can go on.
  void SetEjectRemovesCard(bool removes);
  int ejections() const;

  // Called (on the serving thread) after every write that changed the card.
  void SetCardChanged(std::function<void(const mifare::ClassicCard&)> listener);

  // Every request message handled so far, checksum removed, in order.
  std::vector<std::vector<uint8_t>> requests() const;
  void ClearRequests();

  // Answers one request message (0xFF 0x00, code, parameters; no checksum) with the reply's
  // unescaped bytes before the checksum: two leading bytes, then the body.
  std::vector<uint8_t> Handle(std::span<const uint8_t> message) override;

 private:
  using Clock = std::chrono::steady_clock;
  // Under the lock: a lifted card whose time away is over is in the field again.
  void ReturnLiftedCard();
  void Lift(std::optional<std::chrono::milliseconds> back_after);

  std::vector<uint8_t> CardSerial();
  std::vector<uint8_t> Eject();
  std::vector<uint8_t> CardData(std::span<const uint8_t> message, bool write);
  // Authenticates the sector as the key header asks; a status byte on failure.
  std::optional<uint8_t> Authenticate(int sector, uint8_t key_type, mifare::Key key);

  mutable std::mutex mutex_;
  std::optional<mifare::ClassicCard> card_;
  std::optional<mifare::ClassicCard> lifted_;
  std::optional<Clock::time_point> lifted_until_;
  int lift_after_writes_ = 0;
  std::optional<std::chrono::milliseconds> lift_back_after_;
  std::string version_ = kDefaultVersion;
  KeySupplier supplier_ = FactoryKeys;
  bool eject_removes_card_ = false;
  int ejections_ = 0;
  std::function<void(const mifare::ClassicCard&)> card_changed_;
  std::vector<std::vector<uint8_t>> requests_;
};

// The encoder's serial side.
using EncoderLink = simlink::FramedLink;
using simlink::FrameAnswer;
using simlink::Misbehaviour;

}  // namespace encodersim

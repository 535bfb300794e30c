// The fingerprint card reader as its firmware behaves: a template buffer, a fingerprint card in
// its field (an identifier, card data blocks behind keys, a card-info record and a template
// slot), a finger on its sensor (taken from a template file), the handshake that guards the
// live-finger commands, and the commands of the host library on each of its three interfaces.
// Thread-safe: a link serves it on one thread while a test places cards and fingers. A capture
// waits for a finger as the real sensor does, up to the reader's finger wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim/link/framed_link.h"
#include "sim/mifare/classic_card.h"
#include "wire/reader/firmware.h"

namespace readersim {

using wire::reader::CardInfo;
using wire::reader::Template;
using Image = std::vector<uint8_t>;  // wire::reader::kImageLength grey bytes, top row first

// The reader's own status bytes; the library hands them to its caller unchanged.
inline constexpr uint8_t kStatusAuthFailed = 0x05;   // wrong key for the card's sector
inline constexpr uint8_t kStatusDenied = 0x06;       // the sector's access conditions forbid it
inline constexpr uint8_t kStatusNoSuchBlock = 0x07;  // outside the card
inline constexpr uint8_t kStatusNoFinger = 0x31;     // no finger came within the finger wait
inline constexpr uint8_t kStatusNoMatch = 0x32;      // the finger does not match the buffer
inline constexpr uint8_t kStatusNoTemplate = 0x33;   // the card holds no template to load
inline constexpr uint8_t kStatusNoImage = 0x34;      // nothing captured to generate from
inline constexpr uint8_t kStatusBadAnswer = 0x35;    // the handshake answer was wrong

inline constexpr const char* kDefaultVersion = "FPR V2.1.0";
// VERIFY's security level (the matcher's 1..5) until told otherwise.
inline constexpr int kDefaultMatchLevel = 3;
inline constexpr std::chrono::milliseconds kDefaultFingerWait{8000};
// The most card data one request moves: twelve blocks, so every answer fits one frame.
inline constexpr size_t kMaxCardData = 192;

// The interface a request came in on: the firmware moves the template buffer in 128-byte
// chunks on the serial line and the vendor pipes, in 32-byte chunks in HID reports, captures
// characters without the handshake only on the serial line, and captures images only on the
// pipes.
enum class Interface { kSerial, kHid, kPipe };

struct FingerprintCard {
  mifare::ClassicCard data;  // its UID is the card identifier READ_CARD_ID reports
  CardInfo info{};
  std::optional<Template> finger;  // the template the reader wrote to the card
  // The two access-control parameters the last ACCESS_CONTROL gave, second one first.
  std::optional<std::array<uint8_t, 2>> access_control;

  // A blank 1K card: factory keys, an empty card-info record, no template.
  static FingerprintCard Blank(const mifare::Uid& uid);
};

class Reader {
 public:
  Reader();

  void PlaceCard(FingerprintCard card);
  std::optional<FingerprintCard> RemoveCard();
  std::optional<FingerprintCard> Card() const;

  // The finger on the sensor, as its template; it stays until lifted. Placing a finger wakes
  // a capture that is waiting for one.
  void PlaceFinger(const Template& finger);
  void LiftFinger();
  // How long a capture or verify waits for a finger before it answers kStatusNoFinger.
  void SetFingerWait(std::chrono::milliseconds wait);
  // Answers every waiting capture at once and lets no later one wait (for shutting down).
  void StopWaiting();

  void SetVersion(std::vector<uint8_t> version);
  void SetMatchLevel(int level);
  // A real dispenser pushes the card out; by default the card stays so a desk can go on.
  void SetEjectRemovesCard(bool removes);

  Template TemplateBuffer() const;
  void SetTemplateBuffer(const Template& buffer);
  // The image of the last CAPTURE_IMAGE, for the pipe interface's upload.
  std::optional<Image> CapturedImage() const;

  // The password LOAD_PASSWORD left in the reader, unmasked.
  std::optional<wire::reader::Password> password() const;
  std::vector<uint8_t> beeps() const;
  int ejections() const;
  bool handshake_open() const;

  // Every request message handled so far, checksum removed, in order.
  std::vector<std::vector<uint8_t>> requests() const;
  void ClearRequests();

  // Answers one request message (0xFF 0x00, code, parameters; no checksum) that came in on
  // `interface` with the reply's unescaped bytes before the checksum: two leading bytes, then
  // the body; empty for the one request the reader does not answer, a handshake release.
  std::vector<uint8_t> Handle(std::span<const uint8_t> message, Interface interface);

 private:
  using Lock = std::unique_lock<std::mutex>;
  using Message = std::span<const uint8_t>;

  std::vector<uint8_t> Dispatch(const wire::reader::Command& command, Message message,
                                Interface interface, Lock& lock);
  std::vector<uint8_t> Handshake(Message message);
  // Waits for a finger; its template, or nullopt when none came in time.
  std::optional<Template> AwaitFinger(Lock& lock);
  std::vector<uint8_t> LiveFinger(const wire::reader::Command& command, Interface interface,
                                  Lock& lock);
  std::vector<uint8_t> ReadChunk(Message message, Interface interface);
  std::vector<uint8_t> WriteChunk(Message message, Interface interface);
  std::vector<uint8_t> CardCommand(const wire::reader::Command& command, Message message);
  std::vector<uint8_t> CardData(const wire::reader::Command& command, Message message);
  std::vector<uint8_t> Generate(const wire::reader::Command& command);

  mutable std::mutex mutex_;
  std::condition_variable finger_placed_;
  std::optional<FingerprintCard> card_;
  std::optional<Template> finger_;
  std::chrono::milliseconds finger_wait_ = kDefaultFingerWait;
  bool stopped_waiting_ = false;
  Template buffer_{};
  // The last CAPTURE_IMAGE: the finger it saw and its image.
  struct Captured {
    Template finger;
    Image image;
  };
  std::optional<Captured> captured_;
  std::vector<uint8_t> version_;
  int match_level_ = kDefaultMatchLevel;
  bool eject_removes_card_ = false;
  int ejections_ = 0;
  std::vector<uint8_t> beeps_;
  std::optional<wire::reader::Password> password_;
  // The handshake: the answer the reader expects, then whether it was given.
  std::optional<wire::reader::Answer> expected_answer_;
  bool handshake_open_ = false;
  std::mt19937 response_source_;
  std::vector<std::vector<uint8_t>> requests_;
};

// The reader seen through one of its interfaces: what a link hands requests to.
class ReaderInterface : public simlink::MessageHandler {
 public:
  ReaderInterface(Reader& reader, Interface interface) : reader_(reader), interface_(interface) {}

  std::vector<uint8_t> Handle(std::span<const uint8_t> message) override {
    return reader_.Handle(message, interface_);
  }

 private:
  Reader& reader_;
  Interface interface_;
};

// The grey image the sensor takes of a finger: a ridge pattern of its own for every template.
Image ImageOfFinger(const Template& finger);

}  // namespace readersim

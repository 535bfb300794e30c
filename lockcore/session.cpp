#include "lockcore/session.h"

#include <memory>
#include <optional>
#include <variant>

#include "lockcore/LockCore.h"
#include "lockcore/card_numbers.h"
#include "lockcore/settings.h"
#include "tessera/tessera.h"

namespace lockcore {
namespace {

constexpr int32_t kLastComPortCode = 6;
constexpr int32_t kUsbPortCode = 0;
// Under key mode 1 a fresh card's sector still has the factory key A, which InitCard replaces.
constexpr uint8_t kFactoryKeyA[TESSERA_KEY_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int32_t kDerivedKeyMode = 1;

struct Session {
  int32_t port;  // libtessera's port number
  Settings settings;
  // Null when CardNumberStore cannot be used as written: issuing is refused, reading and
  // erasing cards go on.
  std::unique_ptr<CardNumberSource> numbers;
};

std::optional<Session> session;

// Port codes 1..6 are COM1..COM6, which libtessera numbers the same way; 0 is its USB device.
std::optional<int32_t> TesseraPort(int32_t portCode) {
  if (portCode == kUsbPortCode) return TESSERA_PORT_PROXUSB;
  if (portCode >= 1 && portCode <= kLastComPortCode) return portCode;
  return std::nullopt;
}

struct CardOnEncoder {
  int32_t result;
  char text[kCardTextSize] = {};
  int32_t mode = -1;
};

CardOnEncoder ReadCardText(int32_t port) {
  CardOnEncoder card{};
  int32_t value = 0;
  card.result = ReadOHCard(card.text, &card.mode, &value, port);
  return card;
}

// Under key mode 1 a card is written with key B derived for it, which a factory-fresh sector
// does not have yet: such a card (it reads blank) gets the hotel's keys first. A blank card
// that already has them refuses the factory key, and the write goes ahead all the same.
void PrepareBlankCard(const Session& current) {
  if (current.settings.keyMode != kDerivedKeyMode || current.settings.sector == 0) return;
  if (ReadCardText(current.port).result != TESSERA_BLANK_CARD) return;
  InitCard(TESSERA_LOCK_CARD_TYPE, current.settings.sector, kFactoryKeyA, current.port);
}

}  // namespace

int32_t OpenSession(int32_t portCode, const std::filesystem::path& settingsDirectory) {
  session.reset();
  const std::optional<int32_t> port = TesseraPort(portCode);
  if (!port) return LOCKCORE_BAD_PORT;
  const auto loaded = LoadSettings(settingsDirectory);
  if (const auto* error = std::get_if<SettingsError>(&loaded)) {
    return *error == SettingsError::kMissing ? LOCKCORE_NO_SETTINGS : LOCKCORE_BAD_SETTINGS;
  }
  const Settings& settings = std::get<Settings>(loaded);
  ps(settings.hotelCode.c_str());
  SetSector(settings.sector);
  SetKeyMode(settings.keyMode);
  char version[TESSERA_VERSION_SIZE] = {};
  if (Get_Version(version, *port) != TESSERA_OK) return LOCKCORE_NO_ENCODER;
  session = Session{*port, settings, OpenCardNumberSource(settings, settingsDirectory)};
  return LOCKCORE_OK;
}

void EndSession() { session.reset(); }

int32_t IssueGuestCard(const char* roomCode, const char* period, const char* guestName, bool isCopy,
                       int64_t* cardNo) {
  if (!session) return LOCKCORE_NOT_OPEN;
  if (roomCode == nullptr || period == nullptr || guestName == nullptr || cardNo == nullptr ||
      !IsPeriod(period)) {
    return LOCKCORE_BAD_ARGUMENT;
  }
  // The room is checked before a number is taken, so a refused call uses none up.
  if (!MakeExtraData(1, roomCode, guestName)) return LOCKCORE_BAD_ARGUMENT;
  if (!session->numbers) return LOCKCORE_CARD_NUMBER_STORE;
  const std::optional<uint32_t> number = session->numbers->Take();
  if (!number) return LOCKCORE_CARD_NUMBERS;
  const ExtraData extra = *MakeExtraData(*number, roomCode, guestName);
  PrepareBlankCard(*session);
  const int32_t result = IssueOHGuest(kGuestTypeHex, session->settings.word.c_str(),
                                      FlagHex(isCopy), period, extra.data(), session->port);
  if (result != TESSERA_OK) return result;
  *cardNo = *number;
  return LOCKCORE_OK;
}

int32_t ReadGuestCard(GuestCard* card, std::string* cardTextHead) {
  if (!session) return LOCKCORE_NOT_OPEN;
  const CardOnEncoder read = ReadCardText(session->port);
  if (read.result != TESSERA_OK) return read.result;
  const std::optional<GuestCard> guest = ParseCardText(read.text, read.mode);
  if (!guest) return LOCKCORE_NOT_GUEST_CARD;
  *card = *guest;
  cardTextHead->assign(read.text, kCardTextHeadLength);
  return LOCKCORE_OK;
}

int32_t CancelGuestCard(int32_t cardNo, int32_t* erasedCardNo) {
  if (!session) return LOCKCORE_NOT_OPEN;
  if (erasedCardNo == nullptr) return LOCKCORE_BAD_ARGUMENT;
  const CardOnEncoder read = ReadCardText(session->port);
  if (read.result != TESSERA_OK) return read.result;
  const std::optional<GuestCard> guest = ParseCardText(read.text, read.mode);
  if (!guest) return LOCKCORE_NOT_GUEST_CARD;
  if (guest->cardNo != static_cast<uint32_t>(cardNo)) return LOCKCORE_WRONG_CARD;
  const int32_t result = canc(read.text, 0, session->port);
  if (result != TESSERA_OK) return result;
  *erasedCardNo = static_cast<int32_t>(guest->cardNo);
  return LOCKCORE_OK;
}

}  // namespace lockcore

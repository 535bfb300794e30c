#include "lockcore/session.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "lockcore/LockCore.h"
#include "lockcore/card_numbers.h"
#include "lockcore/messages.h"
#include "lockcore/settings.h"
#include "tessera/tessera.h"

namespace lockcore {
namespace {

constexpr int32_t kLastComPortCode = 6;
constexpr int32_t kUsbPortCode = 0;
// Under key mode 1 a fresh card's sector still has the factory key A, which InitCard replaces.
constexpr uint8_t kFactoryKeyA[TESSERA_KEY_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int32_t kDerivedKeyMode = 1;
// After a failed write, how long the card may be out of reach (taken away and put back, an
// encoder that stops answering for a moment) while it is made sure it opens no door, and how
// often it is looked for meanwhile.
constexpr std::chrono::milliseconds kVoidingWindow{1500};
constexpr std::chrono::milliseconds kVoidingPause{100};

struct Session {
  int32_t port;  // libtessera's port number
  Settings settings;
  // Null when CardNumberStore cannot be used as written: issuing is refused, reading and
  // erasing cards go on.
  std::unique_ptr<CardNumberSource> numbers;
};

std::optional<Session> session;

// Every card call works in the session Init opened.
bool InSession() {
  if (!session) AddMessage("编码器未打开：Init 没有成功，或者已经 EndSession");
  return session.has_value();
}

// Port codes 1..6 are COM1..COM6, which libtessera numbers the same way; 0 is its USB device.
std::optional<int32_t> TesseraPort(int32_t portCode) {
  if (portCode == kUsbPortCode) return TESSERA_PORT_PROXUSB;
  if (portCode >= 1 && portCode <= kLastComPortCode) return portCode;
  return std::nullopt;
}

// A caller's text for a message, which is UTF-8: the caller's GBK bytes would not read as such,
// so anything but printable ASCII shows as '?'.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < ' ' || c > '~') c = '?';
  }
  return shown;
}

std::string PortName(int32_t portCode) {
  return portCode == kUsbPortCode ? "USB" : "COM" + std::to_string(portCode);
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

// Whether a record read back after a failed write shows any of that write: its number (the
// second block), its period (the first), or a record LockCore cannot read as a whole guest card,
// which is what a write cut short between blocks leaves. A whole card of another number and
// period is another card, or the card as it was before the write touched it.
bool ShowsTheWrite(const CardOnEncoder& read, uint32_t number, std::string_view period) {
  const std::optional<GuestCard> guest = ParseCardText(read.text, read.mode);
  return !guest || guest->cardNo == number || guest->period == period;
}

// A write that failed part-way (the card taken away, the encoder lost between two blocks) can
// leave a record that is part new and part old and still opens a door, while the PMS hears that
// the card failed. The card is read back and cancelled until it reads blank; it may be out of
// reach for a moment, so it is looked for until the window closes. The message says how it
// ended.
void MakeVoid(const Session& current, uint32_t number, std::string_view period) {
  const auto deadline = std::chrono::steady_clock::now() + kVoidingWindow;
  const std::string which = "（卡号 " + std::to_string(number) + "）";
  do {
    const CardOnEncoder read = ReadCardText(current.port);
    if (read.result == TESSERA_BLANK_CARD) {
      AddMessage("写卡未完成，读回确认这张卡" + which + "已作废");
      return;
    }
    if (read.result == TESSERA_FOREIGN_CARD) {
      AddMessage("写卡未完成，编码器上的卡不是本酒店的卡，不能开门");
      return;
    }
    if (read.result == TESSERA_OK) {
      if (!ShowsTheWrite(read, number, period)) {
        AddMessage("写卡未完成，编码器上是另一张卡，没有改动");
        return;
      }
      canc(read.text, 0, current.port);
      continue;  // read again: only a blank card counts as void
    }
    std::this_thread::sleep_for(kVoidingPause);
  } while (std::chrono::steady_clock::now() < deadline);
  AddMessage("写卡未完成，无法读回确认这张卡" + which + "已作废：它可能还能开门，请放回编码器注销");
}

}  // namespace

int32_t OpenSession(int32_t portCode, const std::filesystem::path& settingsDirectory) {
  session.reset();
  const std::optional<int32_t> port = TesseraPort(portCode);
  if (!port) {
    AddMessage("端口代码 " + std::to_string(portCode) + " 不是 USB (0) 或 COM1..COM6 (1..6)");
    return LOCKCORE_BAD_PORT;
  }
  auto loaded = LoadSettings(settingsDirectory);
  if (const auto* error = std::get_if<SettingsError>(&loaded)) {
    AddMessage(error->text);
    return error->kind == SettingsError::Kind::kMissing ? LOCKCORE_NO_SETTINGS
                                                        : LOCKCORE_BAD_SETTINGS;
  }
  Settings& settings = std::get<Settings>(loaded);
  ps(settings.hotelCode.c_str());
  SetSector(settings.sector);
  SetKeyMode(settings.keyMode);
  char version[TESSERA_VERSION_SIZE] = {};
  if (const int32_t result = Get_Version(version, *port); result != TESSERA_OK) {
    AddMessage("编码器在 " + PortName(portCode) + " 上没有应答（结果 " + std::to_string(result) +
               "）");
    return LOCKCORE_NO_ENCODER;
  }
  auto numbers = OpenCardNumberSource(settings, settingsDirectory);
  session = Session{*port, std::move(settings), std::move(numbers)};
  return LOCKCORE_OK;
}

void EndSession() { session.reset(); }

int32_t IssueGuestCard(const char* roomCode, const char* period, const char* guestName, bool isCopy,
                       int64_t* cardNo) {
  if (!InSession()) return LOCKCORE_NOT_OPEN;
  if (roomCode == nullptr || period == nullptr || guestName == nullptr || cardNo == nullptr) {
    return LOCKCORE_BAD_ARGUMENT;
  }
  if (!IsPeriod(period)) {
    AddMessage("有效期 " + Printable(period) +
               " 不对：应为24位的开始和结束时间 (YYYYMMDDhhmm)，结束在开始之后");
    return LOCKCORE_BAD_ARGUMENT;
  }
  // The room is checked before a number is taken, so a refused call uses none up.
  if (!MakeExtraData(1, roomCode, guestName)) {
    AddMessage("房号 " + Printable(roomCode) + " 不对：应为1到8个字节");
    return LOCKCORE_BAD_ARGUMENT;
  }
  if (!session->numbers) {
    AddMessage(
        "设置文件中的 CardNumberStore 不能使用：写法不对、含有密码，或本程序没有 PostgreSQL "
        "客户端");
    return LOCKCORE_CARD_NUMBER_STORE;
  }
  const std::optional<uint32_t> taken = session->numbers->Take();
  if (const std::string note = session->numbers->Note(); !note.empty()) AddMessage(note);
  if (!taken) return LOCKCORE_CARD_NUMBERS;
  const uint32_t number = *taken;
  const ExtraData extra = *MakeExtraData(number, roomCode, guestName);
  PrepareBlankCard(*session);
  const int32_t result = IssueOHGuest(kGuestTypeHex, session->settings.word.c_str(),
                                      FlagHex(isCopy), period, extra.data(), session->port);
  // No card answered the presence test: nothing was written and the number goes unused.
  if (result == TESSERA_NO_CARD) return result;
  // From here on the number names this card, also in the caller's records when it failed.
  *cardNo = number;
  if (result != TESSERA_OK) MakeVoid(*session, number, period);
  return result;
}

int32_t ReadGuestCard(GuestCard* card, std::string* cardTextHead) {
  if (!InSession()) return LOCKCORE_NOT_OPEN;
  const CardOnEncoder read = ReadCardText(session->port);
  if (read.result != TESSERA_OK) return read.result;
  const std::optional<GuestCard> guest = ParseCardText(read.text, read.mode);
  if (!guest) return LOCKCORE_NOT_GUEST_CARD;
  *card = *guest;
  cardTextHead->assign(read.text, kCardTextHeadLength);
  return LOCKCORE_OK;
}

int32_t CancelGuestCard(int32_t cardNo, int32_t* erasedCardNo) {
  if (!InSession()) return LOCKCORE_NOT_OPEN;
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

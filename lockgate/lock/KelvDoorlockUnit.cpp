/*
 * Turns each card request into LockCore calls and reduces what comes back to a bool, log lines and
 * a stored encoder state. The three card operations share one shape: open the encoder if the
 * stored state says closed, run the matching Try method, and turn a std::exception into a logged
 * false. Their LockCore results go through Outcome, which marks the state closed when the session
 * is gone, so that the following operation reopens it. Text is held as UTF-8 and converted to GBK
 * just before LockCore gets it.
 */
#include "lockgate/lock/KelvDoorlockUnit.h"

#include <exception>
#include <string_view>

#include "lockcore/LockCore.h"
#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/lock/OptionFormUnit.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

// What LockCore's Init expects besides the port: who calls it and the session's fixed values.
constexpr const char* kCallerName = "Interface";
constexpr int32_t kInitReserved5 = 0;
constexpr int32_t kInitReserved6 = 5;
// The fixed arguments of NewKey and DupKey, by position.
constexpr int32_t kKeyArgument2 = 0;
constexpr int32_t kKeyArgument5 = 0;
constexpr int32_t kKeyArgument6 = 1;
constexpr int32_t kKeyArgument7 = 0;
constexpr int32_t kKeyArguments9To11 = 0;

// Numbers are appended to these texts with no separator, so a code of -3 logs as 发卡失败-3; a colon
// or space between the two has to be part of the text.
constexpr std::string_view kOpenSucceeded = "串口打开成功: ";
constexpr std::string_view kOpenFailed = "串口打开失败: ";
constexpr std::string_view kIssueFailed = "发卡失败";
constexpr std::string_view kIssueSucceeded = "发卡成功,卡号为:";
constexpr std::string_view kReadFailed = "读卡失败";
constexpr std::string_view kReadSucceeded = "读卡成功,卡号为:";
constexpr std::string_view kEraseFailed = "销卡失败";
// Bytes of LockCore's message, its closing zero included.
constexpr size_t kMessageSize = 1024;

// LockCore reports in the low 16 bits of its result, as a signed number; the high bits carry
// nothing for the caller.
int16_t ResultCode(int32_t result) {
  // Masking the unsigned value first keeps the high bits out whatever the sign: 0x0001FFFB leaves
  // 0xFFFB, which the last cast reads as -5.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
}

std::string Line(std::string_view text, int64_t number) {
  return std::string(text) + std::to_string(number);
}

// Why Init did not open the encoder, for the one watching the window. Any nonzero result of
// Init is a failure, also one whose low 16 bits are clear.
std::string InitFailure(int32_t result) {
  // The explicit return type makes each literal a std::string; with plain char pointers the
  // concatenation below would not compile.
  const auto reason = [result]() -> std::string {
    switch (ResultCode(result)) {
      case LOCKCORE_BAD_PORT:
        return "端口不是 USB 或 COM1 至 COM6";
      case LOCKCORE_NO_SETTINGS:
        return "没有 LockCore.ini 或其中没有 HotelCode";
      case LOCKCORE_BAD_SETTINGS:
        return "LockCore.ini 的设置有误";
      case LOCKCORE_NO_ENCODER:
        return "编码器无应答";
      default:
        return "LockCore 打开失败";
    }
  };
  // Shows the full 32-bit result, since the code alone would print 65536 as 0.
  return reason() + "，结果 " + std::to_string(result);
}

// What LockCore's last call had to say (why it failed, what it put right); UTF-8.
std::string LockCoreMessage() {
  // Zero-filled, so a call that succeeds but writes nothing still yields an empty string, which
  // WriteLockCoreMessage takes as nothing to log.
  char text[kMessageSize] = {};
  if (::GetLastMessage(text, sizeof text) != 0) return {};
  return text;
}

// The result of one read. The code is already cut to 16 bits, and cardNo counts only when the code
// is 0, so callers check the code first.
struct CardOnEncoder {
  int16_t code;
  int32_t cardNo;
};

// LockCore's ReadCard with storage of our own for everything it fills that we do not read.
CardOnEncoder ReadCardOnEncoder() {
  char roomCode[LOCKCORE_TEXT_SIZE] = {};
  char guestName[LOCKCORE_TEXT_SIZE] = {};
  char period[LOCKCORE_TEXT_SIZE] = {};
  char cardText[LOCKCORE_TEXT_SIZE] = {};
  char text5[LOCKCORE_TEXT_SIZE] = {};
  char text8[LOCKCORE_TEXT_SIZE] = {};
  int32_t cardNo = 0;
  int32_t number10 = 0;
  int32_t number11 = 0;
  int32_t number12 = 0;
  const int32_t result = ::ReadCard(roomCode, guestName, period, cardText, text5, 0, 0, text8,
                                    &cardNo, &number10, &number11, &number12);
  return {ResultCode(result), cardNo};
}

}  // namespace

// Only binds the references. The encoder is opened by OpenPort, called directly or by the first
// card operation that finds the state closed.
TKelvDoorlock::TKelvDoorlock(TOption& option, TLogFile& logFile, std::mutex& requestLock)
    : option_(option), logFile_(logFile), requestLock_(requestLock) {}

// Call this without holding requestLock_: the dialog locks it itself when OK is clicked, and a
// std::mutex cannot be locked twice by one thread.
void TKelvDoorlock::ShowOptions() { ShowOptionForm(option_, requestLock_); }

// Joins two 12-digit texts without a separator: 2008-05-01 13:30 to 2008-05-03 12:00 gives
// 200805011330200805031200.
std::string TKelvDoorlock::PeriodText(datetime::DateTime startTime, datetime::DateTime endTime) {
  return datetime::FormatPeriodMinute(startTime) + datetime::FormatPeriodMinute(endTime);
}

bool TKelvDoorlock::OpenPort() {
  // Copied before the try block so that the catch block can name the port in the state too.
  const std::string portName = option_.PortName;
  try {
    // Converted inside the try block, so a conversion that throws ends as a closed state carrying
    // the error's text. The local keeps the bytes alive while Init uses the pointer.
    const std::string server = textcodec::Utf8ToGbk(option_.Server);
    const int32_t result = ::Init(option_.SoftwareCode(), server.c_str(), kCallerName,
                                  option_.PortNumber(), kInitReserved5, kInitReserved6);
    // Tests the whole result instead of going through ResultCode: 65536 is a failure here, though
    // its low 16 bits are 0.
    const bool opened = result == 0;
    logFile_.Write(std::string(opened ? kOpenSucceeded : kOpenFailed) + portName);
    WriteLockCoreMessage();
    SetEncoderState({portName, opened, opened ? "" : InitFailure(result)});
    return opened;
  } catch (const std::exception& error) {
    SetEncoderState({portName, false, error.what()});
    return Caught(error);
  }
}

void TKelvDoorlock::Beep() {}

bool TKelvDoorlock::ClosePort() {
  ::EndSession();
  // Keeps the port name and empties the reason, so a deliberate close does not show as a failure.
  // EncoderState has released stateMutex_ by the time SetEncoderState locks it; nesting the two
  // locks would deadlock.
  SetEncoderState({EncoderState().PortName, false, ""});
  return true;
}

// Returns a copy made under the lock, so the reader's strings stay intact when another thread
// replaces the state.
TEncoderState TKelvDoorlock::EncoderState() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void TKelvDoorlock::SetEncoderState(TEncoderState state) {
  std::lock_guard lock(stateMutex_);
  state_ = std::move(state);
}

// OpenPort turns an exception from the opening into false, which is why callers can run this ahead
// of their own try block.
void TKelvDoorlock::OpenIfClosed() {
  if (!EncoderState().Open) OpenPort();
}

// Also accepts a code that is already cut to 16 bits, as the read paths pass it: -5 widens to
// 0xFFFFFFFB and is cut back to -5.
int16_t TKelvDoorlock::Outcome(int32_t result) {
  const int16_t code = ResultCode(result);
  // The session is gone (ended elsewhere): the next operation opens the encoder again.
  if (code == LOCKCORE_NOT_OPEN) SetEncoderState({EncoderState().PortName, false, ""});
  return code;
}

// Call it before the next LockCore call, because the message belongs to the latest one.
void TKelvDoorlock::WriteLockCoreMessage() {
  const std::string message = LockCoreMessage();
  if (!message.empty()) logFile_.Write(message);
}

bool TKelvDoorlock::WriteCard(const std::string&, const std::string&, const std::string&,
                              const std::string& roomCode, const std::string& guestName,
                              datetime::DateTime startTime, datetime::DateTime endTime, bool isCopy,
                              int64_t& cardNo) {
  OpenIfClosed();
  try {
    return TryWriteCard(roomCode, guestName, startTime, endTime, isCopy, cardNo);
  } catch (const std::exception& error) {
    return Caught(error);
  }
}

bool TKelvDoorlock::TryWriteCard(const std::string& roomCode, const std::string& guestName,
                                 datetime::DateTime startTime, datetime::DateTime endTime,
                                 bool isCopy, int64_t& cardNo) {
  // These four locals must live until the key call returns, since it receives pointers into them.
  const std::string room = textcodec::Utf8ToGbk(roomCode);
  const std::string period = PeriodText(startTime, endTime);
  const std::string guest = textcodec::Utf8ToGbk(guestName);
  const std::string dt = textcodec::Utf8ToGbk(option_.DT);
  // Both functions take the same arguments, so choosing the pointer here lets one call serve new
  // cards and copies.
  const auto key = isCopy ? ::DupKey : ::NewKey;
  const int16_t code =
      Outcome(key(room.c_str(), kKeyArgument2, period.c_str(), guest.c_str(), kKeyArgument5,
                  kKeyArgument6, kKeyArgument7, &cardNo, kKeyArguments9To11, kKeyArguments9To11,
                  kKeyArguments9To11, dt.c_str()));
  if (code != 0) {
    logFile_.Write(Line(kIssueFailed, code));
    WriteLockCoreMessage();
    return false;
  }
  Beep();
  logFile_.Write(Line(kIssueSucceeded, cardNo));
  WriteLockCoreMessage();
  return true;
}

bool TKelvDoorlock::ReadCard(int64_t& cardNo) {
  OpenIfClosed();
  try {
    return TryReadCard(cardNo);
  } catch (const std::exception& error) {
    return Caught(error);
  }
}

// Sets cardNo only after a successful read; on failure the caller's variable keeps its value.
bool TKelvDoorlock::TryReadCard(int64_t& cardNo) {
  const CardOnEncoder card = ReadCardOnEncoder();
  if (Outcome(card.code) != 0) {
    logFile_.Write(Line(kReadFailed, card.code));
    WriteLockCoreMessage();
    return false;
  }
  Beep();
  cardNo = card.cardNo;  // a 32-bit number, sign-extended
  logFile_.Write(Line(kReadSucceeded, cardNo));
  return true;
}

bool TKelvDoorlock::EraseCard() {
  OpenIfClosed();
  try {
    return TryEraseCard();
  } catch (const std::exception& error) {
    return Caught(error);
  }
}

bool TKelvDoorlock::TryEraseCard() {
  // The read comes first because the card's own number tells LockCore what to cancel. A failed
  // read returns before the erase call, so the placeholder number 0 is not sent.
  const CardOnEncoder card = ReadCardOnEncoder();
  if (Outcome(card.code) != 0) {
    logFile_.Write(Line(kEraseFailed, card.code));
    WriteLockCoreMessage();
    return false;
  }
  int32_t erased = 0;
  // The leading :: selects LockCore's function; without it the name would resolve to this class's
  // own EraseCard.
  const int16_t code = Outcome(::EraseCard(card.cardNo, 0, 0, &erased));
  if (code != 0) {
    logFile_.Write(Line(kEraseFailed, code));
    WriteLockCoreMessage();
    return false;
  }
  Beep();
  return true;
}

// The constant false lets each catch block log and report failure in a single return.
bool TKelvDoorlock::Caught(const std::exception& error) {
  logFile_.Write(error.what());
  return false;
}

}  // namespace lockgate

/*
 * Stands in for the LockCore library by exporting its C functions, which log their calls and
 * answer from a script instead of reaching an encoder. A test fills TheScript, runs the driver,
 * then compares Calls with what it expected. Both are shared by the whole process, so Reset has to
 * come between tests.
 */
#include "lockgate/lock/tests/ScriptedLockCore.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#define LOCKCORE_BUILDING
#include "lockcore/LockCore.h"

namespace scriptedlockcore {
namespace {

Script script;
std::vector<Call> calls;

// Keeps the call as text, then runs the hook. The exported functions read their results from the
// script after this returns, so a hook can already see the call in the list and can still change
// its outcome.
template <typename... Arguments>
void Record(const char* function, Arguments... arguments) {
  // EndSession passes no arguments, which leaves this lambda unused in that instantiation.
  [[maybe_unused]] auto text = [](auto argument) -> std::string {
    if constexpr (std::is_same_v<decltype(argument), const char*>) {
      return argument;
    } else if constexpr (std::is_pointer_v<decltype(argument)>) {
      // Addresses differ from run to run, so only null or not null is kept, which a test can
      // compare.
      return argument == nullptr ? "null" : "pointer";
    } else {
      return std::to_string(argument);
    }
  };
  calls.push_back({function, {text(arguments)...}});
  if (script.onCall) script.onCall(function);
}

// NewKey and DupKey share this body and differ only in the name recorded.
int32_t Key(const char* function, const char* room, int32_t a2, const char* period,
            const char* guest, int32_t a5, int32_t a6, int32_t a7, int64_t* cardNo, int32_t a9,
            int32_t a10, int32_t a11, const char* dt) {
  Record(function, room, a2, period, guest, a5, a6, a7, cardNo, a9, a10, a11, dt);
  // Independent of the result: a script can report success without a card number, or set one on
  // failure, and the caller's variable otherwise keeps its value.
  if (script.setsCardNo) *cardNo = script.cardNoToSet;
  return script.keyResult;
}

}  // namespace

Script& TheScript() { return script; }
std::vector<Call>& Calls() { return calls; }
// Assigning a new Script also drops the onCall hook, so nothing captured by an earlier test is
// called later.
void Reset() {
  script = Script();
  calls.clear();
}

}  // namespace scriptedlockcore

using scriptedlockcore::Record;
using scriptedlockcore::script;

extern "C" {

int32_t Init(int32_t softwareCode, const char* server, const char* caller, int32_t port,
             int32_t reserved1, int32_t reserved2) {
  Record("Init", softwareCode, server, caller, port, reserved1, reserved2);
  return script.initResult;
}

int32_t EndSession(void) {
  Record("EndSession");
  return script.endResult;
}

int32_t NewKey(const char* room, int32_t a2, const char* period, const char* guest, int32_t a5,
               int32_t a6, int32_t a7, int64_t* cardNo, int32_t a9, int32_t a10, int32_t a11,
               const char* dt) {
  return scriptedlockcore::Key("NewKey", room, a2, period, guest, a5, a6, a7, cardNo, a9, a10, a11,
                               dt);
}

int32_t DupKey(const char* room, int32_t a2, const char* period, const char* guest, int32_t a5,
               int32_t a6, int32_t a7, int64_t* cardNo, int32_t a9, int32_t a10, int32_t a11,
               const char* dt) {
  return scriptedlockcore::Key("DupKey", room, a2, period, guest, a5, a6, a7, cardNo, a9, a10, a11,
                               dt);
}

int32_t ReadCard(char* b1, char* b2, char* b3, char* b4, char* b5, int32_t a6, int32_t a7, char* b8,
                 int32_t* cardNo, int32_t* n10, int32_t* n11, int32_t* n12) {
  Record("ReadCard", static_cast<void*>(b1), static_cast<void*>(b2), static_cast<void*>(b3),
         static_cast<void*>(b4), static_cast<void*>(b5), a6, a7, static_cast<void*>(b8), cardNo,
         n10, n11, n12);
  // The driver must give room for every buffer and number; a short one shows as a crash here.
  for (char* buffer : {b1, b2, b3, b4, b5, b8}) std::memset(buffer, 'x', LOCKCORE_TEXT_SIZE);
  *n10 = *n11 = *n12 = -1;
  // On a failed read the caller's number stays untouched, while the text buffers and the other
  // three numbers are overwritten either way.
  if (script.readResult == 0) *cardNo = static_cast<int32_t>(script.cardNoOnCard);
  return script.readResult;
}

int32_t EraseCard(int32_t cardNo, int32_t a2, int32_t a3, int32_t* out) {
  // The card number is handed back through out even when the scripted result is a failure.
  Record("EraseCard", cardNo, a2, a3, out);
  *out = cardNo;
  return script.eraseResult;
}

int32_t GetLastMessage(char* text, int32_t size) {
  // Leaves one byte for the terminator, so size must be at least 1: a 5-byte message with size 4
  // gives 3 bytes and the zero. This call is not recorded, so fetching a message does not show up
  // in Calls.
  const size_t length = std::min(script.message.size(), static_cast<size_t>(size) - 1);
  std::memcpy(text, script.message.data(), length);
  text[length] = '\0';
  return 0;
}

}  // extern "C"

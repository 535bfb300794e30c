// A LockCore for tests of the lock driver: the same exports as the real library, answering as
// the test scripts them and recording every call of the six card and session exports with its
// arguments as texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#define SCRIPTED_LOCKCORE_API __attribute__((visibility("default")))

namespace scriptedlockcore {

struct Call {
  std::string function;
  std::vector<std::string> arguments;  // texts as passed; numbers in decimal
};

struct Script {
  int32_t initResult = 0;
  int32_t keyResult = 0;  // NewKey and DupKey
  int32_t readResult = 0;
  int32_t eraseResult = 0;
  int32_t endResult = 0;
  // What NewKey and DupKey write to the caller's card number; nothing when unset.
  bool setsCardNo = true;
  int64_t cardNoToSet = 0;
  // What ReadCard writes to its ninth argument.
  uint32_t cardNoOnCard = 0;
  // What GetLastMessage gives.
  std::string message;
  // Runs at the start of every call; may throw, as a faulty library could.
  std::function<void(const std::string& function)> onCall;
};

SCRIPTED_LOCKCORE_API Script& TheScript();
SCRIPTED_LOCKCORE_API std::vector<Call>& Calls();
// Back to the default script with no calls recorded.
SCRIPTED_LOCKCORE_API void Reset();

}  // namespace scriptedlockcore

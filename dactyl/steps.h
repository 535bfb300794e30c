// Runs an operation's steps in order and stops at the first that fails.
#pragma once

#include <cstdint>

#include "dactyl/result.h"

namespace dactyl {

// Each step is a callable returning a result code; the first nonzero one is the result, and
// the steps after it do not run.
template <typename... Steps>
int32_t InOrder(const Steps&... steps) {
  int32_t result = kOk;
  ((result = result == kOk ? steps() : result), ...);
  return result;
}

}  // namespace dactyl

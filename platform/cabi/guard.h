// The C interface of every shared library: a caller written in C, or loading the library from
// another runtime, cannot catch a C++ exception, so none may leave an export. Each export runs
// its work through Guarded and gives the library's own failure code instead.
#pragma once

#include <cstdint>
#include <utility>

namespace cabi {

// The result of `work`, or `failure` when it throws (in practice: memory ran out).
template <typename Work>
int32_t Guarded(int32_t failure, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return failure;
  }
}

}  // namespace cabi

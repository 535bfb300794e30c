/*
 * Checks that Guarded returns the work's own result unchanged and gives the failure code for a
 * standard exception, a thrown int and a refused allocation.
 */
#include "platform/cabi/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/cabi/tests/test_heap.h"

namespace cabi {
namespace {

constexpr int32_t kFailure = -99;

TEST(Guarded, PassesTheWorksResultOn) {
  EXPECT_EQ(Guarded(kFailure, [] { return 7; }), 7);
  EXPECT_EQ(Guarded(kFailure, [] { return kFailure; }), kFailure);
}

TEST(Guarded, TurnsAnyExceptionIntoTheFailureCode) {
  EXPECT_EQ(Guarded(kFailure, []() -> int32_t { throw std::runtime_error("lost"); }), kFailure);
  EXPECT_EQ(Guarded(kFailure, []() -> int32_t { throw 1; }), kFailure);
  EXPECT_EQ(Guarded(kFailure,
                    [] {
                      testheap::MemoryRefusal refusal;
                      // A string of 100 characters is too long for the in-object buffer, so
                      // building it must allocate and therefore throws here.
                      return static_cast<int32_t>(std::string(100, 'x').size());
                    }),
            kFailure);
  EXPECT_EQ(std::string(100, 'x').size(), 100u);  // and the heap is back afterwards
}

}  // namespace
}  // namespace cabi

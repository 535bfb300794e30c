// A comparison must not touch the heap: a gallery search runs millions of them on every core.
// Every allocation of this test program goes through the counting operators below.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "dactyl/matcher/tests/fixtures.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace dactyl::matcher {
namespace {

using namespace testing;

TEST(Allocation, ComparingTemplatesAllocatesNothing) {
  const std::vector<Record> corpus = templategen::MakeCorpus(11, 20, 2);
  static ParsedTemplate gallery[40];
  for (size_t k = 0; k < corpus.size(); ++k)
    ASSERT_TRUE(ParseTemplate(Bytes(corpus[k]), gallery[k]));
  const auto probe = std::make_unique<Probe>(gallery[0]);

  const long before = allocations.load();
  long checksum = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    for (size_t j = 0; j < corpus.size(); ++j) {
      checksum += *CompareTemplates(Bytes(corpus[i]), Bytes(corpus[j]));
      checksum += CompareParsed(gallery[i], gallery[j]);
    }
    checksum += CompareParsed(*probe, gallery[i]);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_GT(checksum, 0);
}

TEST(Allocation, TheCounterSeesAllocations) {
  const long before = allocations.load();
  auto* p = new std::vector<int>(100);
  delete p;
  EXPECT_GE(allocations.load() - before, 2);
}

}  // namespace
}  // namespace dactyl::matcher

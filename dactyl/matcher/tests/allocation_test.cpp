// A comparison must not touch the heap: a gallery search runs millions of them on every core.
// Every allocation of this test program goes through the counting heap of the tests.
#include <gtest/gtest.h>

#include <memory>

#include "dactyl/matcher/tests/fixtures.h"
#include "platform/cabi/tests/test_heap.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

TEST(Allocation, ComparingTemplatesAllocatesNothing) {
  const std::vector<Record> corpus = templategen::MakeCorpus(11, 20, 2);
  static ParsedTemplate gallery[40];
  for (size_t k = 0; k < corpus.size(); ++k)
    ASSERT_TRUE(ParseTemplate(Bytes(corpus[k]), gallery[k]));
  const auto probe = std::make_unique<Probe>(gallery[0]);

  const long before = testheap::Allocations();
  long checksum = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    for (size_t j = 0; j < corpus.size(); ++j) {
      checksum += *CompareTemplates(Bytes(corpus[i]), Bytes(corpus[j]));
      checksum += CompareParsed(gallery[i], gallery[j]);
    }
    checksum += CompareParsed(*probe, gallery[i]);
  }
  EXPECT_EQ(testheap::Allocations() - before, 0);
  EXPECT_GT(checksum, 0);
}

TEST(Allocation, TheCounterSeesAllocations) {
  const long before = testheap::Allocations();
  // Through a volatile pointer, so the compiler cannot leave the allocations out.
  std::vector<int>* volatile p = new std::vector<int>(100);
  delete p;
  EXPECT_GE(testheap::Allocations() - before, 2);
}

}  // namespace
}  // namespace dactyl::matcher

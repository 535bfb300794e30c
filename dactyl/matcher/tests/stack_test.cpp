// A comparison must fit in a small thread stack: galleries are searched on many threads, and
// MatchFinger runs on whatever thread its caller has. Comparisons run on a thread whose stack is
// a painted buffer of ours; afterwards the deepest byte they changed tells how much they used.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dactyl/matcher/search.h"
#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

constexpr size_t kStackBytes = 256 * 1024;
constexpr size_t kLimit = 32 * 1024;
constexpr unsigned char kPaint = 0xA5;

// How many bytes at the top of a painted stack a thread running `body` changed.
template <typename Body>
size_t StackUsed(Body body) {
  static std::vector<unsigned char> stack;
  stack.assign(kStackBytes, kPaint);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack.data(), stack.size());
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<Body*>(argument))();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // The stack grows down: the first changed byte from the bottom marks the deepest point.
  const auto deepest =
      std::find_if(stack.begin(), stack.end(), [](unsigned char c) { return c != kPaint; });
  return static_cast<size_t>(stack.end() - deepest);
}

TEST(Stack, AComparisonUsesAtMost32KilobytesBeyondWhatAnIdleThreadUses) {
  const std::vector<Record> corpus = templategen::MakeCorpus(8, 4, 2);
  // Crowded templates reach every fixed bound: 50 minutiae, all each other's neighbours.
  TemplateFields crowded;
  for (int i = 0; i < kMaxMinutiae; ++i)
    crowded.minutiae.push_back({100 + i % 7 * 9, 100 + i / 7 * 9, 7 * i % 360, 9, i % 2});
  TemplateFields beyondTurn = crowded;
  beyondTurn.minutiae[0].theta = 400;
  const Record crowdedRecord = templategen::Encode(crowded, ByteOrder::kBigEndian);
  const Record beyondTurnRecord = templategen::Encode(beyondTurn, ByteOrder::kLittleEndian);

  const size_t idle = StackUsed([] {});
  if (idle == 0)
    GTEST_SKIP() << "this platform's threads do not run on a stack their creator gives";
  long checksum = 0;
  const size_t raw = StackUsed([&] {
    for (const Record& a : {corpus[0], crowdedRecord, beyondTurnRecord}) {
      for (const Record& b : {corpus[1], corpus[2], crowdedRecord, beyondTurnRecord}) {
        checksum += *CompareTemplates(Bytes(a), Bytes(b));
      }
    }
  });
  const auto records = [&] {
    std::vector<search::Record> decoded;
    for (const Record& r : {corpus[1], corpus[3], crowdedRecord, beyondTurnRecord})
      decoded.push_back(*search::Record::Decode(Bytes(r)));
    return decoded;
  }();
  const search::Probe probe = *search::Probe::Decode(Bytes(corpus[0]));
  const search::Probe crowdedProbe = *search::Probe::Decode(Bytes(crowdedRecord));
  const size_t searched = StackUsed([&] {
    for (const search::Record& r : records) checksum += probe.Compare(r) + crowdedProbe.Compare(r);
  });
  std::printf("stack used: idle thread %zu bytes; comparing two records %zu; with a probe %zu\n",
              idle, raw, searched);
  EXPECT_GT(checksum, 0);
  EXPECT_LE(raw - idle, kLimit);
  EXPECT_LE(searched - idle, kLimit);
}

}  // namespace
}  // namespace dactyl::matcher

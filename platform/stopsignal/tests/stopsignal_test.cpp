/*
 * Raises real signals in the test process and checks that they arrive in order through the
 * catcher's descriptor, and that destroying the catcher restores the default actions.
 */
#include "platform/stopsignal/stopsignal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <string>

namespace stopsignal {
namespace {

// A zero timeout makes poll report the present state without waiting.
bool Readable(int fd) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&entry, 1, 0) == 1;
}

TEST(Catcher, HandsOverEachStopSignalInTurnThroughItsDescriptor) {
  Catcher catcher;
  EXPECT_FALSE(Readable(catcher.Descriptor()));
  EXPECT_EQ(catcher.Next(), 0);
  // raise returns only after the handler has run, so the bytes are in the pipe in this order
  // before the checks.
  raise(SIGTERM);
  raise(SIGINT);
  EXPECT_TRUE(Readable(catcher.Descriptor()));
  EXPECT_EQ(catcher.Next(), SIGTERM);
  EXPECT_EQ(catcher.Next(), SIGINT);
  EXPECT_EQ(catcher.Next(), 0);
  EXPECT_FALSE(Readable(catcher.Descriptor()));
}

TEST(Catcher, GivesTheSignalsBackTheirDefaultAction) {
  { Catcher catcher; }
  for (int signalNumber : {SIGTERM, SIGINT}) {
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signalNumber;
  }
}

TEST(Catcher, NamesTheSignals) {
  EXPECT_EQ(std::string(Catcher::Name(SIGTERM)), "SIGTERM");
  EXPECT_EQ(std::string(Catcher::Name(SIGINT)), "SIGINT");
  EXPECT_EQ(std::string(Catcher::Name(SIGHUP)), "signal");
}

}  // namespace
}  // namespace stopsignal

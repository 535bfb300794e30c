/*
 * Runs the server and the client against each other over loopback sockets. Many tests use an echo
 * server that answers one terminated request per handler call and records transport errors; the
 * others pass in a handler that blocks, floods or hangs up to force one situation. Handlers run on
 * connection threads while the assertions run on the test thread, so what the two share goes
 * through a mutex, a promise or an atomic. The server reacts some time after a client acts, so
 * tests wait for an answer or poll with a deadline before judging the outcome.
 */
#include "platform/tcp/tcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The terminator does not count towards this limit: a request of 16384 bytes passes, one of 16385
// is refused.
constexpr std::size_t kLimit = 16384;
constexpr auto kPatience = 20s;  // generous: CI machines are slow and shared

// The predicate runs on the calling thread and is tried before the clock is checked, so it must
// take whatever lock guards the state it reads.
template <typename Predicate>
bool WaitUntil(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The count includes the descriptor the directory iterator itself holds, so only the comparison of
// two counts means anything.
std::size_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator{});
}

// Echoes each 0x00-terminated request back with its terminator; "boom" makes the handler throw.
// Errors seen by the handler are kept for the test to look at.
class EchoServer {
 public:
  explicit EchoServer(tcp::ServerOptions options = {})
      : server_(options, [this](tcp::Connection& c) { Serve(c); }) {
    server_.Start();
  }

  tcp::Server& server() { return server_; }

  // The finite default time-out turns a missing answer into a Timeout instead of a test that
  // hangs.
  std::unique_ptr<tcp::Connection> Connect(std::chrono::milliseconds timeout = 10s) {
    return tcp::Connect("127.0.0.1", server_.LocalPort(), timeout);
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  // Serves one request; the server calls it again while the connection is open. Transport errors
  // are recorded before the rethrow that makes the server disconnect, and a client that simply
  // leaves is recorded too. "boom" throws a plain runtime_error, which passes this catch
  // unrecorded.
  void Serve(tcp::Connection& connection) {
    try {
      const std::string request = connection.ReadUntil('\0', kLimit);
      if (request == "boom") throw std::runtime_error("handler failed");
      connection.Write(request + '\0');
    } catch (const tcp::Error& e) {
      std::lock_guard lock(mutex_);
      errors_.push_back(e.what());
      throw;
    }
  }

  std::mutex mutex_;
  std::vector<std::string> errors_;
  // Must stay the last member: it is destroyed first, and its destructor waits for connection
  // threads that still use the mutex and the error list.
  tcp::Server server_;
};

TEST(TcpServer, AnswersEveryRequestOfOneWriteInOrderOnTheSameConnection) {
  EchoServer echo;
  auto client = echo.Connect();
  // The explicit length, 5 + 1 + 6 + 1 = 13, keeps the inner zero byte; without it the string
  // would end after "first".
  client->Write(std::string("first\0second\0", 13));
  EXPECT_EQ(client->ReadUntil('\0', kLimit), "first");
  EXPECT_EQ(client->ReadUntil('\0', kLimit), "second");
}

TEST(TcpServer, ReadsUpToTheLimitAndRefusesOneByteMore) {
  struct Case {
    std::string request;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"", true},
      {std::string(kLimit, 'x'), true},
      {std::string(kLimit + 1, 'x'), false},
      {std::string(3 * kLimit, 'x'), false},
  };
  EchoServer echo;
  // Each case needs a fresh connection, since a refused request ends its own. The client reads
  // with four times the limit, so a failure can only come from the server's side.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.size());
    auto client = echo.Connect();
    client->Write(c.request + '\0');
    if (c.answered) {
      EXPECT_EQ(client->ReadUntil('\0', 4 * kLimit), c.request);
    } else {
      EXPECT_THROW(client->ReadUntil('\0', 4 * kLimit), tcp::ConnectionClosed);
    }
  }
  // Needs no polling: the error is recorded before the disconnect that the client has already
  // seen. Clients that left add "closed" entries, hence Contains.
  EXPECT_THAT(echo.Errors(), testing::Contains(testing::HasSubstr("maximum line length")));
}

TEST(TcpServer, APeerClosingMidRequestEndsTheReadAsAClosedConnection) {
  EchoServer echo;
  {
    auto client = echo.Connect();
    client->Write("half a requ");
  }
  EXPECT_TRUE(WaitUntil([&] { return !echo.Errors().empty(); }));
  EXPECT_THAT(echo.Errors(), testing::ElementsAre(testing::HasSubstr("closed")));
}

TEST(TcpServer, AHandlerErrorClosesOnlyItsOwnConnection) {
  EchoServer echo;
  auto bystander = echo.Connect();
  auto failing = echo.Connect();
  failing->Write(std::string("boom\0", 5));
  EXPECT_THROW(failing->ReadUntil('\0', kLimit), tcp::ConnectionClosed);
  bystander->Write(std::string("still here\0", 11));
  EXPECT_EQ(bystander->ReadUntil('\0', kLimit), "still here");
}

// What a handler sees of a peer that sent its request and left, and of one that stays.
TEST(TcpServer, AHandlerCanTellAPeerThatLeftFromOneThatWaits) {
  // Holds both handlers back until one client has left and the other is waiting, so neither looks
  // at its peer too early.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::mutex mutex;
  std::vector<std::string> seen;
  tcp::Server server({}, [&](tcp::Connection& connection) {
    opened.wait();
    // Asked before the read, while the request is still pending, to show that unread bytes do not
    // hide a departed peer and are not lost by asking.
    const bool gone = connection.PeerGone();
    const std::string request = connection.ReadUntil('\0', kLimit);
    {
      std::lock_guard lock(mutex);
      seen.push_back(request + (gone ? " gone" : " there"));
    }
    if (!gone) connection.Write(request + '\0');
    // Without this the server would call the handler again for the same connection.
    connection.Disconnect();
  });
  server.Start();
  auto waiting = tcp::Connect("127.0.0.1", server.LocalPort(), kPatience);
  waiting->Write(std::string("stays\0", 6));
  {
    auto leaving = tcp::Connect("127.0.0.1", server.LocalPort());
    leaving->Write(std::string("leaves\0", 7));
  }
  std::this_thread::sleep_for(100ms);  // the leaver's close reaches the server
  gate.set_value();
  EXPECT_EQ(waiting->ReadUntil('\0', kLimit), "stays");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return seen.size() == 2;
  }));
  EXPECT_THAT(seen, testing::UnorderedElementsAre("stays there", "leaves gone"));
}

TEST(TcpServer, AWriteToAPeerThatStopsReadingGivesUpWithinItsLimitAndCutsTheConnection) {
  std::promise<std::string> outcome;
  std::atomic<bool> connected_after{true};
  tcp::Server server({.write_timeout = 200ms}, [&](tcp::Connection& connection) {
    connection.ReadUntil('\0', kLimit);
    const std::string block(64 * 1024, 'x');
    try {
      // Ends only by an exception: the first writes fit into the socket buffers, and once those
      // are full a write waits out its 200 ms.
      for (;;) connection.Write(block);
    } catch (const tcp::Timeout& e) {
      // Stored before the promise is set, so the test reads the final value once it has the
      // outcome.
      connected_after = connection.Connected();
      outcome.set_value(e.what());
    } catch (const tcp::Error& e) {
      outcome.set_value(std::string("other error: ") + e.what());
    }
    connection.Disconnect();
  });
  server.Start();
  auto sleeper = tcp::Connect("127.0.0.1", server.LocalPort());
  sleeper->Write(std::string("go\0", 3));  // and never read the answer
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  EXPECT_THAT(result.get(), testing::HasSubstr("write timed out"));
  EXPECT_FALSE(connected_after);
}

TEST(TcpServer, StopCutsIdleConnectionsAndWaitsForTheirThreads) {
  EchoServer echo;
  std::vector<std::unique_ptr<tcp::Connection>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(echo.Connect());
  // A client's connect can succeed before the server has accepted it, so Stop must not run until
  // all three threads exist.
  ASSERT_TRUE(WaitUntil([&] { return echo.server().ConnectionCount() == 3; }));

  EXPECT_TRUE(echo.server().Stop());
  EXPECT_EQ(echo.server().ConnectionCount(), 0u);
  EXPECT_FALSE(echo.server().Active());
  for (auto& client : idle) EXPECT_THROW(client->ReadUntil('\0', kLimit), tcp::ConnectionClosed);
  EXPECT_THROW(echo.Connect(), tcp::Error);
}

TEST(TcpServer, StopGivesUpOnABusyHandlerAndTheDestructorWaitsForIt) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handler_finished{false};
  auto server = std::make_unique<tcp::Server>(
      tcp::ServerOptions{.port = 0, .stop_wait = 100ms, .stop_poll = 20ms},
      [&](tcp::Connection& connection) {
        connection.ReadUntil('\0', kLimit);
        entered.set_value();
        released.wait();
        handler_finished = true;
        connection.Disconnect();
      });
  server->Start();
  auto client = tcp::Connect("127.0.0.1", server->LocalPort());
  client->Write(std::string("busy\0", 5));
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);

  // Cutting the connection cannot wake this handler, which waits on the promise and not on the
  // socket, so the 100 ms run out.
  EXPECT_FALSE(server->Stop());
  // The release has to come from another thread, because the reset below blocks in the destructor
  // until the handler returns. The flag is then true only if the destructor really waited.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();
  });
  server.reset();
  EXPECT_TRUE(handler_finished);
  releaser.join();
}

TEST(TcpServer, ThousandsOfDroppedConnectionsLeakNoThreadOrDescriptor) {
  EchoServer echo;
  echo.Connect();  // the client side's own descriptors are created on first use
  ASSERT_TRUE(WaitUntil([&] { return echo.server().ConnectionCount() == 0; }));
  const std::size_t descriptors_before = OpenDescriptors();
  // In waves smaller than the listen backlog, each accepted before it is dropped: connections
  // the listener has not yet taken would fill its backlog and cost the next ones a one-second SYN
  // retry, which tests nothing more.
  for (int wave = 0; wave < 200; ++wave) {
    std::vector<std::unique_ptr<tcp::Connection>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(echo.Connect());
      // Odd clients leave in the middle of a request and even ones without sending a byte, so both
      // ways of ending are covered.
      if (i % 2) clients.back()->Write("unfinished");
    }
    ASSERT_TRUE(WaitUntil([&] { return echo.server().ConnectionCount() == clients.size(); }));
    clients.clear();
    ASSERT_TRUE(WaitUntil([&] { return echo.server().ConnectionCount() == 0; }));
  }
  // A leak shows as more descriptors; fewer only means something transient was open at the
  // first count.
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= descriptors_before; }))
      << descriptors_before << " descriptors before, " << OpenDescriptors() << " after";
  auto client = echo.Connect();
  client->Write(std::string("ok\0", 3));
  EXPECT_EQ(client->ReadUntil('\0', kLimit), "ok");
}

TEST(TcpServer, StartingOnAPortInUseNamesThePort) {
  EchoServer first;
  tcp::Server second({.port = first.server().LocalPort()}, [](tcp::Connection&) {});
  try {
    // Binding happens here and not in the constructor, so only this call can fail on the occupied
    // port.
    second.Start();
    FAIL() << "the second listener started";
  } catch (const tcp::Error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(std::to_string(first.server().LocalPort())));
  }
  EXPECT_FALSE(second.Active());
}

TEST(TcpClient, AReadWithATimeoutGivesUp) {
  // Waits for a terminator that never comes, so the client gets no bytes and its 50 ms run out.
  tcp::Server silent({}, [](tcp::Connection& c) { c.ReadUntil('\0', kLimit); });
  silent.Start();
  auto client = tcp::Connect("127.0.0.1", silent.LocalPort(), 50ms);
  EXPECT_THROW(client->ReadUntil('\0', kLimit), tcp::Timeout);
}

TEST(TcpClient, WritingToAConnectionThePeerClosedFailsWithoutKillingTheProcess) {
  tcp::Server rude({}, [](tcp::Connection& c) { c.Disconnect(); });
  rude.Start();
  auto client = tcp::Connect("127.0.0.1", rude.LocalPort());
  const std::string block(64 * 1024, 'x');
  // The first writes may succeed, since they only fill the local buffer; the pauses give the
  // peer's reset time to arrive and fail a later one. On POSIX systems such a write raises SIGPIPE
  // by default, which would end the whole test run.
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) {
          client->Write(block);
          std::this_thread::sleep_for(1ms);
        }
      },
      tcp::Error);
}

}  // namespace

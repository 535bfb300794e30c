// The request service on its own, as the program runs it with a window watching or with none:
// its listener serves from start to stop, a port that cannot be taken is logged and told, and
// nothing about it needs a window.
#include "lockgate/host/RequestServiceUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/LogReading.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "lockgate/lock/tests/DoorlockFakes.h"
#include "platform/tcp/tcp.h"

namespace lockgate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RecordingObserver : public TRequestServiceObserver {
 public:
  void ListenerStarting() override { Events.push_back("starting"); }
  void ListenerFailed(const std::string& reason) override { Events.push_back("failed: " + reason); }
  void ListenerStopped() override { Events.push_back("stopped"); }

  std::vector<std::string> Events;
};

class RequestServiceTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    sysOption_.DoorlockPortNo = 0;  // any free port
    log_ = std::make_unique<TLogFile>(dir_ / "today.LOG", sysOption_);
    doorlock_.CardNoToSet = 9;
  }

  TRequestContext Context() {
    return {option_, sysOption_, *log_, &doorlock_, nullptr, keepConnection_, requestLock_};
  }

  static bool Serves(uint16_t port) {
    auto client = tcp::Connect("127.0.0.1", port, std::chrono::seconds(20));
    client->Write(std::string("<r type=\"ReadCard\"/>\0", 21));
    return client->ReadUntil('\0', 1000).find("<CardNo>9</CardNo>") != std::string::npos;
  }

  TOption option_{"Option.ini"};
  TSysOption sysOption_{"Option.ini", ""};
  std::unique_ptr<TLogFile> log_;
  testing::FakeDoorlock doorlock_;
  std::atomic<bool> keepConnection_{false};
  std::mutex requestLock_;
};

TEST_F(RequestServiceTest, ServesFromStartUntilStopAndTellsItsObserver) {
  const TRequestContext context = Context();
  RecordingObserver observer;
  TRequestService service(context);
  service.SetObserver(&observer);
  EXPECT_EQ(service.ListenerPort(), 0);

  ASSERT_TRUE(service.StartListener());
  const uint16_t port = service.ListenerPort();
  ASSERT_NE(port, 0);
  EXPECT_THAT(observer.Events, ElementsAre("starting"));
  EXPECT_TRUE(Serves(port));

  service.StopListener();
  EXPECT_THAT(observer.Events, ElementsAre("starting", "stopped"));
  EXPECT_EQ(service.ListenerPort(), 0);
  EXPECT_THROW(tcp::Connect("127.0.0.1", port), tcp::Error);
}

TEST_F(RequestServiceTest, RunsTheSameWithNobodyWatchingAndStopsWhenItGoes) {
  const TRequestContext context = Context();
  uint16_t port = 0;
  {
    TRequestService service(context);
    ASSERT_TRUE(service.StartListener());
    port = service.ListenerPort();
    EXPECT_TRUE(Serves(port));
  }
  EXPECT_THROW(tcp::Connect("127.0.0.1", port), tcp::Error);
}

TEST_F(RequestServiceTest, APortThatCannotBeTakenIsLoggedAndToldAndTheServiceGoesOn) {
  tcp::Server occupant({}, [](tcp::Connection& c) { c.Disconnect(); });
  occupant.Start();
  const std::string taken = std::to_string(occupant.LocalPort());
  const TRequestContext context = Context();
  RecordingObserver observer;
  TRequestService service(context);
  service.SetObserver(&observer);

  sysOption_.DoorlockPortNo = occupant.LocalPort();
  EXPECT_FALSE(service.StartListener());
  EXPECT_EQ(service.ListenerPort(), 0);
  sysOption_.DoorlockPortNo = 65536;
  EXPECT_FALSE(service.StartListener());

  EXPECT_THAT(observer.Events,
              ElementsAre("starting", HasSubstr("failed: cannot listen on port " + taken),
                          "starting", "failed: cannot listen on port 65536: no such port"));
  EXPECT_THAT(testing::LogMessages(dir_ / "today.LOG"),
              ElementsAre(HasSubstr("port " + taken), HasSubstr("port 65536")));
}

}  // namespace
}  // namespace lockgate

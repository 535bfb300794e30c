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

// Turns every callback into one line of text, so a test can compare the whole course of events,
// order included, in a single ElementsAre.
class RecordingObserver : public TRequestServiceObserver {
 public:
  void ListenerStarting() override { Record("starting"); }
  void ListenerListening(uint16_t port) override { Record("listening " + std::to_string(port)); }
  void ListenerFailed(const std::string& reason) override { Record("failed: " + reason); }
  void ListenerStopped() override { Record("stopped"); }
  void EncoderChanged(const TEncoderState& state) override {
    Record("encoder " + state.PortName + (state.Open ? " open" : " closed") +
           (state.Failure.empty() ? "" : ": " + state.Failure));
  }
  // Comes on connection threads.
  void RequestServed(const TRequestOutcome& outcome) override {
    // An empty part leaves its separating blanks behind: a ReadCard without a room is recorded as
    // "ReadCard  answered 200 ...", with two blanks. The expected texts below depend on this.
    Record(outcome.Type + " " + outcome.RoomNo +
           (outcome.Answered ? " answered " : " unanswered ") + outcome.ResultCode + " " +
           outcome.ResultMessage);
  }

  // Returns a copy made under the lock, because connection threads may still be adding lines while
  // the test compares.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Record(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RequestServiceTest : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    sysOption_.DoorlockPortNo = 0;  // any free port
    log_ = std::make_unique<TLogFile>(dir_ / "today.LOG", sysOption_);
    // The card number the fake driver reports; Serves looks for it in the answer to be sure that
    // the request reached the driver.
    doorlock_.CardNoToSet = 9;
  }

  // The service works on the fixture's settings through this context, so a port changed after the
  // service was built still counts at the next StartListener.
  TRequestContext Context() {
    return {option_, sysOption_, *log_, &doorlock_, nullptr, keepConnection_, requestLock_};
  }

  static bool Serves(uint16_t port) {
    auto client = tcp::Connect("127.0.0.1", port, std::chrono::seconds(20));
    // The request has 20 characters and the closing NUL makes 21. The length is given because a
    // string built from the bare literal would stop at the NUL and leave the request without its
    // end mark.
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
  // Declared before the service, so it is destroyed after it and the service's pointer stays valid
  // to the end.
  RecordingObserver observer;
  TRequestService service(context);
  service.SetObserver(&observer);
  EXPECT_EQ(service.ListenerPort(), 0);

  ASSERT_TRUE(service.StartListener());
  const uint16_t port = service.ListenerPort();
  ASSERT_NE(port, 0);
  const std::string listening = "listening " + std::to_string(port);
  EXPECT_THAT(observer.Events(), ElementsAre("starting", listening));
  EXPECT_TRUE(Serves(port));

  service.StopListener();
  // No wait is needed before this check: the request has to be reported by the time StopListener
  // returns, and "stopped" has to come last.
  EXPECT_THAT(observer.Events(),
              ElementsAre("starting", listening, "ReadCard  answered 200 读卡成功", "stopped"));
  EXPECT_EQ(service.ListenerPort(), 0);
  EXPECT_THROW(tcp::Connect("127.0.0.1", port), tcp::Error);
}

TEST_F(RequestServiceTest, RunsTheSameWithNobodyWatchingAndStopsWhenItGoes) {
  const TRequestContext context = Context();
  uint16_t port = 0;
  {
    // The inner block ends the service's life without a call to StopListener, so its destructor
    // has to give up the port. With no observer set, each report must simply go nowhere.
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

  // Set after the service was built: StartListener has to read the port anew at each call.
  sysOption_.DoorlockPortNo = occupant.LocalPort();
  EXPECT_FALSE(service.StartListener());
  EXPECT_EQ(service.ListenerPort(), 0);
  // One above the highest TCP port, 65535. Cut down to 16 bits it would become 0, which asks for
  // any free port, so it has to be refused before that can happen.
  sysOption_.DoorlockPortNo = 65536;
  EXPECT_FALSE(service.StartListener());

  // The second "starting" shows that a failed start leaves the service able to try again.
  EXPECT_THAT(observer.Events(),
              ElementsAre("starting", HasSubstr("failed: cannot listen on port " + taken),
                          "starting", "failed: cannot listen on port 65536: no such port"));
  EXPECT_THAT(testing::LogMessages(dir_ / "today.LOG"),
              ElementsAre(HasSubstr("port " + taken), HasSubstr("port 65536")));
}

TEST_F(RequestServiceTest, TellsEachRequestAsItWasDealtWith) {
  const TRequestContext context = Context();
  RecordingObserver observer;
  TRequestService service(context);
  ASSERT_TRUE(service.StartListener());
  // Set only after the start, so the recorded events begin with the first request and lack
  // "starting" and "listening".
  service.SetObserver(&observer);
  const auto send = [this, &service](const std::string& bytes) {
    auto client = tcp::Connect("127.0.0.1", service.ListenerPort(), std::chrono::seconds(20));
    client->Write(bytes);
    try {
      client->ReadUntil('\0', 1000);
      // A PMS that sends its next request on the answer must find this one's lines complete.
      EXPECT_EQ(testing::LogMessages(dir_ / "today.LOG").back(), "完成一次操作");
    } catch (const tcp::Error&) {
      // no answer: the gateway closed the connection
    }
  };
  // A driver failure is still answered, with 500; only the requests after this one go without an
  // answer.
  doorlock_.Succeeds = false;
  send(std::string("<r type=\"IssueCard\"><a/><b>R1</b><c>01</c><d>02</d><e>03</e><f>G</f>"
                   "<g>2030-05-01</g><h>14:00</h><i>2030-05-03</i><j>12:00</j><k>0</k></r>") +
       '\0');
  // Well-formed, but of a type that is not served: the type is still recorded, while the result
  // code stays empty, hence the double blanks in the expected line.
  send(std::string("<r type=\"WriteCard\"/>") + '\0');
  send(std::string("<r type=\"ReadCard\">") + '\0');
  // One byte over the limit and without a closing NUL, so it is the length and not the end mark
  // that makes the service give up on it.
  send(std::string(kMaxRequestLength + 1, 'x'));
  // A connection that ends before any request is no request.
  tcp::Connect("127.0.0.1", service.ListenerPort(), std::chrono::seconds(20))->Disconnect();
  // Stopping first means that no connection is still at work when the events are compared. The
  // exact list then also shows that the empty connection added nothing.
  service.StopListener();

  EXPECT_THAT(
      observer.Events(),
      ElementsAre("IssueCard 010203 answered 500 发卡失败",
                  "WriteCard  unanswered  类型不是 IssueCard、ReadCard 或 EraseCard，不予应答",
                  HasSubstr(" unanswered  XML parse error"), HasSubstr(" unanswered  "),
                  "stopped"));
}

TEST_F(RequestServiceTest, OpensTheEncoderUnderTheRequestLockAndTellsHowItWent) {
  const TRequestContext context = Context();
  RecordingObserver observer;
  TRequestService service(context);
  service.SetObserver(&observer);
  doorlock_.State = {"COM3", false, "编码器无应答，结果 261"};
  // Runs inside each driver call. Whether the lock is held has to be tried from another thread,
  // since a thread may not try a std::mutex that it already owns.
  doorlock_.OnCall = [this] { EXPECT_FALSE(testing::FreeForAnotherThread(requestLock_)); };
  EXPECT_FALSE(service.OpenEncoder());
  doorlock_.State = {"COM3", true, ""};
  EXPECT_TRUE(service.OpenEncoder());
  EXPECT_EQ(doorlock_.OpenCalls, 2);
  doorlock_.State.Open = false;
  // Reports the state as it stands now without another attempt to open the encoder, for the case
  // that something else has closed it.
  service.ShowEncoderState();
  EXPECT_THAT(observer.Events(), ElementsAre("encoder COM3 closed: 编码器无应答，结果 261",
                                             "encoder COM3 open", "encoder COM3 closed"));

  TRequestContext withoutDriver = Context();
  // The driver is removed before the service is built. With no driver there is no port name
  // either, which leaves two blanks in "encoder  closed".
  withoutDriver.Doorlock = nullptr;
  TRequestService bare(withoutDriver);
  bare.SetObserver(&observer);
  EXPECT_FALSE(bare.OpenEncoder());
  EXPECT_EQ(observer.Events().back(), "encoder  closed: 没有门锁驱动");
}

}  // namespace
}  // namespace lockgate

// The gateway as a PMS and a technician meet it: a running process, its TCP service, its log.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "lockgate/base/tests/LogReading.h"
#include "lockgate/tests/harness/LockgateProcess.h"

namespace lockgate::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

constexpr std::size_t kAnswerLimit = 1 << 20;
const std::string kReadCard = "<DoorRequest type=\"ReadCard\"/>";
// No encoder is attached, so every card operation fails.
const std::string kReadFailed = DoorResponse("500", "读卡失败", 0);

std::string IssueCard(const std::string& keepConnection) {
  return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>7</RegisterId>"
         "<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>03</RoomCode>"
         "<GuestName>王五</GuestName><CheckInDate>2008-05-01</CheckInDate>"
         "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2008-05-03</CheckOutDate>"
         "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
         "<KeepConnection>" +
         keepConnection + "</KeepConnection></DoorRequest>";
}

std::size_t Occurrences(const std::vector<std::string>& messages, const std::string& text) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// A client with a small receive window that sends and never reads.
class SleepingClient {
 public:
  explicit SleepingClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int window = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~SleepingClient() { close(fd_); }

  // Sends the request again and again until the gateway cuts the connection.
  void SendUntilRefused(const std::string& request) {
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += request;
    while (send(fd_, burst.data(), burst.size(), MSG_NOSIGNAL) > 0) {
    }
  }

 private:
  int fd_;
};

// True once the log has not grown for a while.
bool LogSettled(const LockgateProcess& gateway) {
  const std::size_t before = gateway.LogMessages().size();
  std::this_thread::sleep_for(500ms);
  return before > 0 && gateway.LogMessages().size() == before;
}

class GatewayProcess : public ::testing::Test {
 protected:
  void StartWith(InstallLayout layout = {}) {
    gateway_ = std::make_unique<LockgateProcess>(std::move(layout));
    gateway_->Start();
    ASSERT_TRUE(gateway_->WaitForListener()) << gateway_->Output();
  }

  std::unique_ptr<LockgateProcess> gateway_;
};

TEST_F(GatewayProcess, FramesRequestsByTheirZeroByteAndClosesAfterEachAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartWith());

  auto connection = gateway_->Connect();
  connection->Write(kReadCard + '\0' + kReadCard + '\0');
  EXPECT_EQ(connection->ReadUntil('\0', kAnswerLimit), kReadFailed);
  // The second request of the same write goes with the connection.
  EXPECT_THROW(connection->ReadUntil('\0', kAnswerLimit), tcp::ConnectionClosed);

  const std::string open = "<DoorRequest type=\"ReadCard\">";
  const std::string close = "</DoorRequest>";
  const auto padded = [&](std::size_t length) {
    return open + std::string(length - open.size() - close.size(), ' ') + close;
  };
  EXPECT_THAT(gateway_->Ask(padded(16384)), Optional(kReadFailed));
  EXPECT_EQ(gateway_->Ask(padded(16385)), std::nullopt);
  EXPECT_TRUE(gateway_->WaitForLog("maximum line length exceeded"));

  // Malformed UTF-8 empties the whole request, as does a lone 0x00: neither parses.
  EXPECT_EQ(gateway_->Ask(open + "\xC3\x28" + close), std::nullopt);
  EXPECT_EQ(gateway_->Ask(""), std::nullopt);
  EXPECT_TRUE(Eventually(
      [&] { return Occurrences(gateway_->LogMessages(), "No document element found") == 2; }));
  EXPECT_EQ(Occurrences(gateway_->LogMessages(), "收到消息: \r\n<DoorRequest"), 2u);
  EXPECT_EQ(Occurrences(gateway_->LogMessages(), "返回数据:"), 2u);

  // A connection that sends nothing is left open for as long as it likes.
  auto idle = gateway_->Connect(500ms);
  EXPECT_THROW(idle->ReadUntil('\0', kAnswerLimit), tcp::Timeout);
  idle->Write(kReadCard + '\0');
  EXPECT_EQ(idle->ReadUntil('\0', kAnswerLimit), kReadFailed);
}

TEST_F(GatewayProcess, KeepConnectionFromOneRequestKeepsEveryConnectionOpen) {
  ASSERT_NO_FATAL_FAILURE(StartWith());
  EXPECT_THAT(gateway_->Ask(IssueCard("1")), Optional(DoorResponse("500", "发卡失败", 0)));

  auto connection = gateway_->Connect(1s);
  connection->Write(kReadCard + '\0' + "<r type=\"EraseCard\"/>" + '\0');
  EXPECT_EQ(connection->ReadUntil('\0', kAnswerLimit), kReadFailed);
  EXPECT_EQ(connection->ReadUntil('\0', kAnswerLimit), DoorResponse("500", "注销卡失败 ", 0));
  EXPECT_THROW(connection->ReadUntil('\0', kAnswerLimit), tcp::Timeout);

  connection->Write(IssueCard("0") + '\0');
  EXPECT_EQ(connection->ReadUntil('\0', kAnswerLimit), DoorResponse("500", "发卡失败", 0));
  EXPECT_THROW(connection->ReadUntil('\0', kAnswerLimit), tcp::ConnectionClosed);
}

TEST_F(GatewayProcess, LogsEachRequestInGbkWithOneStampPerMessage) {
  ASSERT_NO_FATAL_FAILURE(StartWith());
  const std::string twoLines = "<DoorRequest type=\"ReadCard\">\r\n</DoorRequest>";
  EXPECT_THAT(gateway_->Ask(twoLines), Optional(kReadFailed));
  ASSERT_TRUE(gateway_->WaitForLog("完成一次操作"));
  // The request's two lines carry one stamp; the driver's own lines come between the handler's:
  // it tries the encoder again first, then says why the read failed.
  const std::vector<std::string> log = gateway_->LogMessages();
  const auto received = std::find(log.begin(), log.end(), "收到消息: \r\n" + twoLines);
  ASSERT_NE(received, log.end());
  const std::string noSettings = "找不到设置文件 " + (gateway_->Bin() / "LockCore.ini").string();
  EXPECT_THAT(std::vector(received + 1, log.end()),
              ElementsAre("执行操作->", "串口打开失败: COM1", noSettings, "读卡失败257",
                          HasSubstr("编码器未打开"), "读卡失败", "返回数据:" + kReadFailed,
                          "完成一次操作"));
  // Start-up opened the record store without a word and found no encoder, and said why.
  EXPECT_THAT(std::vector(log.begin(), received), ElementsAre("串口打开失败: COM1", noSettings));

  // The type is trimmed, then compared exactly.
  EXPECT_THAT(gateway_->Ask("<r type=\" ReadCard \t\"/>"), Optional(kReadFailed));
  EXPECT_EQ(gateway_->Ask("<r type=\"readcard\"/>"), std::nullopt);
  EXPECT_TRUE(gateway_->WaitForLog(
      "返回数据:<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"));
}

TEST_F(GatewayProcess, WithTheLogSwitchedOffNoLogFileAppears) {
  ASSERT_NO_FATAL_FAILURE(
      StartWith(InstallLayout::WithOptionIni("[SysOption]\r\nDoorlockPortNo=0\r\nWriteLog=0\r\n")));
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
  EXPECT_EQ(gateway_->Ask("<unclosed"), std::nullopt);
  EXPECT_THAT(gateway_->Stop(SIGTERM), Optional(0));
  EXPECT_THAT(gateway_->LogFiles(), IsEmpty());
}

// Port 8886 may be taken on the machine running the tests; trying it is what counts.
TEST(GatewaySettings, MissingEmptyOrHexadecimalSettingsListenOnPort8886) {
  const std::vector<std::optional<std::string>> files = {
      std::nullopt, "", "[SysOption]\r\nDoorlockPortNo=0x22B6\r\nWriteLog=yes\r\n"};
  for (const std::optional<std::string>& file : files) {
    SCOPED_TRACE(file.value_or("no Option.ini"));
    LockgateProcess gateway(InstallLayout::WithOptionIni(file));
    gateway.Start();
    EXPECT_TRUE(Eventually([&] {
      const std::vector<uint16_t> ports = gateway.ListeningPorts();
      return std::find(ports.begin(), ports.end(), 8886) != ports.end() ||
             Occurrences(gateway.LogMessages(), "cannot listen on port 8886") > 0;
    })) << gateway.Output();
    EXPECT_THAT(gateway.Stop(SIGTERM), Optional(0));
    EXPECT_THAT(gateway.LogMessages(), Contains("收到 SIGTERM 信号，程序退出"));
    EXPECT_EQ(std::filesystem::exists(gateway.Bin() / "Option.ini"), file.has_value());
  }
}

TEST_F(GatewayProcess, StopSignalsEndTheProgramInOrder) {
  for (const auto& [signalNumber, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(StartWith());
    auto idle = gateway_->Connect();
    EXPECT_THAT(gateway_->Stop(signalNumber), Optional(0));
    EXPECT_THROW(idle->ReadUntil('\0', kAnswerLimit), tcp::ConnectionClosed);
    EXPECT_THAT(gateway_->LogMessages(), Contains(std::string("收到 ") + name + " 信号，程序退出"));
  }
}

TEST_F(GatewayProcess, WithoutADisplayItDrawsOffScreenAndSaysWhenItServesAndWhenItStops) {
  InstallLayout layout;
  layout.withoutDisplay = true;
  ASSERT_NO_FATAL_FAILURE(StartWith(layout));
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
  EXPECT_THAT(gateway_->Stop(SIGTERM), Optional(0));
  const std::string output = gateway_->Output();
  EXPECT_THAT(output, HasSubstr("lockgate: no display: the window is drawn off screen"));
  EXPECT_THAT(output,
              HasSubstr("lockgate: listening on port " + std::to_string(gateway_->Port()) +
                        ", encoder on COM1 not open, log " + gateway_->Bin().string() + "/"));
  EXPECT_THAT(output, EndsWith("\nlockgate: stopped\n"));
}

// Without a screen (offscreen, as a service runs it) nobody would see the error box: a second
// instance says why on stderr and ends with a failure, for its service manager to restart it.
TEST_F(GatewayProcess, ASecondInstanceWithoutAScreenEndsWithAFailure) {
  ASSERT_NO_FATAL_FAILURE(StartWith());
  const std::string port = std::to_string(gateway_->Port());
  LockgateProcess second(
      InstallLayout::WithOptionIni("[SysOption]\r\nDoorlockPortNo=" + port + "\r\n"));
  second.Start();
  EXPECT_TRUE(Eventually([&] { return !second.Running(); })) << second.Output();
  EXPECT_THAT(second.Stop(SIGTERM), Optional(1));
  EXPECT_THAT(second.Output(), HasSubstr("lockgate: cannot listen on port " + port));
  EXPECT_THAT(second.LogMessages(), Contains(HasSubstr("cannot listen on port " + port)));
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
}

// A PMS that keeps its connection and stops reading its answers: once its window is full, the
// gateway's answer to it waits, but the request lock does not, and after the answer's time limit
// the connection is cut.
TEST_F(GatewayProcess, AClientThatStopsReadingHoldsUpNobodyElse) {
  ASSERT_NO_FATAL_FAILURE(StartWith());
  EXPECT_THAT(gateway_->Ask(IssueCard("1")), Optional(DoorResponse("500", "发卡失败", 0)));
  SleepingClient sleeper(gateway_->Port());
  std::thread sender([&] { sleeper.SendUntilRefused(kReadCard + '\0'); });
  // Its answers pile up until the gateway's write to it waits: the log stops growing.
  EXPECT_TRUE(Eventually([&] { return LogSettled(*gateway_); }));
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
  EXPECT_EQ(Occurrences(gateway_->LogMessages(), "write timed out"), 0u)
      << "answered only after the sleeper's write gave up";
  EXPECT_TRUE(gateway_->WaitForLog("write timed out"));
  sender.join();
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
}

TEST_F(GatewayProcess, BadInputAndDroppedConnectionsLeaveNoThreadOrDescriptorBehind) {
  constexpr std::size_t kMainAndListener = 2;
  ASSERT_NO_FATAL_FAILURE(StartWith());
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
  ASSERT_TRUE(Eventually([&] { return gateway_->GatewayThreadCount() == kMainAndListener; }));
  const std::size_t descriptors = gateway_->DescriptorCount();

  const std::vector<std::string> sends = {
      "",                                                   // dropped at once
      "<DoorRequest type=\"ReadCard\"",                     // dropped mid-request
      std::string("\x01\xFF\xFE\x00", 4),                   // binary
      std::string(20000, 'A'),                              // over-long
      std::string("<a><b></a>\0", 11),                      // malformed XML
      std::string("<r type=\"IssueCard\"><a/></r>\0", 29),  // fields missing
      IssueCard("1").replace(IssueCard("1").find("2008-05-03"), 10, "2008-02-30") + '\0',
  };
  // In waves smaller than the listen backlog, each drained before the next.
  for (int wave = 0; wave < 40; ++wave) {
    std::vector<std::unique_ptr<tcp::Connection>> clients;
    for (std::size_t i = 0; i < 10; ++i) {
      clients.push_back(gateway_->Connect());
      const std::string& bytes = sends[(wave + i) % sends.size()];
      if (!bytes.empty()) clients.back()->Write(bytes);
    }
    clients.clear();
    ASSERT_TRUE(Eventually([&] {
      return gateway_->PendingConnections() == 0 &&
             gateway_->GatewayThreadCount() == kMainAndListener;
    })) << gateway_->GatewayThreadCount()
        << " threads instead of " << kMainAndListener;
  }
  // A leak shows as more descriptors; fewer only means something transient was open at the
  // first count.
  EXPECT_TRUE(Eventually([&] { return gateway_->DescriptorCount() <= descriptors; }))
      << gateway_->DescriptorCount() << " descriptors instead of " << descriptors;
  EXPECT_THAT(gateway_->Ask(kReadCard), Optional(kReadFailed));
  EXPECT_TRUE(gateway_->WaitForLog("is not a valid date and time"));
  EXPECT_TRUE(gateway_->WaitForLog("no element at position 1"));
}

}  // namespace
}  // namespace lockgate::testing

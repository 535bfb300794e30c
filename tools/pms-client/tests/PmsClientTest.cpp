// pms-client against a running gateway: what it sends is what a PMS sends, what it prints is the
// answer, and its exit status tells whether one came.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>

#include "lockgate/tests/harness/LockgateProcess.h"

namespace {

using lockgate::testing::DoorResponse;
using lockgate::testing::LockgateProcess;
using ::testing::Contains;
using ::testing::HasSubstr;

// Runs the client program as a child process against a real gateway process and compares its
// standard output and exit status with what is expected. The fixture starts a gateway for each
// test and builds the port and timeout options, to which a test appends a command. Where the
// answer alone cannot show what was sent, the gateway's log is searched as well.
struct Outcome {
  int status;
  std::string output;
};

Outcome PmsClient(const std::string& arguments) {
  const std::string command = std::string(PMS_CLIENT_PROGRAM) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char chunk[4096];
  // Reading to end of file before pclose keeps the child from blocking on a full pipe.
  for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  const int status = pclose(pipe);
  // A child ended by a signal has no exit status; -1 then matches none of the expected values.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class PmsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_.Start();
    ASSERT_TRUE(gateway_.WaitForListener()) << gateway_.Output();
    port_ = "--port " + std::to_string(gateway_.Port()) + " --timeout 30 ";
  }

  LockgateProcess gateway_;
  std::string port_;
};

TEST_F(PmsClientTest, PrintsTheAnswerOfEachCommand) {
  // Without a lock driver every card operation fails; the answers still come.
  const Outcome answered = PmsClient(port_ + "read");
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.output, DoorResponse("500", "读卡失败", 0) + "\n");

  EXPECT_EQ(PmsClient(port_ + "erase").output, DoorResponse("500", "注销卡失败 ", 0) + "\n");

  // The string goes through a shell, so the single quotes keep blanks, & and < inside one
  // argument.
  const Outcome issue = PmsClient(port_ +
                                  "issue --building 1 --floor 2 --room 0301 --guest 'A&B <C>' "
                                  "--register-id R9 --checkin '2008-05-01 14:00' "
                                  "--checkout '2008-05-03 12:00:00' --copy --keep 0");
  EXPECT_EQ(issue.status, 0);
  EXPECT_EQ(issue.output, DoorResponse("500", "发卡失败", 0) + "\n");
  EXPECT_TRUE(gateway_.WaitForLog("房间(0301)发卡失败"));
  // The check-in text is split at its blank into a date and a time field, and the guest name
  // arrives escaped.
  EXPECT_TRUE(
      gateway_.WaitForLog("<GuestName>A&amp;B &lt;C&gt;</GuestName><CheckInDate>2008-05-01"
                          "</CheckInDate><CheckInTime>14:00</CheckInTime>"));
}

TEST_F(PmsClientTest, SendsAFileAsTheRequestAndFailsWhenNoAnswerComes) {
  const std::string file = (gateway_.Root() / "request.xml").string();
  std::ofstream(file) << "<DoorRequest type=\"ReadCard\"/>";
  EXPECT_EQ(PmsClient(port_ + "raw " + file).status, 0);

  // The element is no longer closed, so no answer comes: status 1 and empty output.
  std::ofstream(file, std::ios::trunc) << "<DoorRequest type=\"ReadCard\">";
  const Outcome unanswered = PmsClient(port_ + "raw " + file);
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_EQ(unanswered.output, "");

  EXPECT_EQ(PmsClient(port_ + "raw " + file + ".missing").status, 2);
  EXPECT_EQ(PmsClient(port_ + "shred").status, 2);
  EXPECT_EQ(PmsClient("--port 0 read").status, 2);

  // This has to come last, since the runs above use the same gateway.
  gateway_.Stop(SIGTERM);
  EXPECT_EQ(PmsClient(port_ + "read").status, 1);
}

}  // namespace

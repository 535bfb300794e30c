// The card chain as ./run starts it: scripts/run-chain on a tree scripts/install-chain makes, with
// the gateway, the encoder simulator and the PMS client the README walks through, and the script
// stopped as a terminal or a service manager stops it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "lockgate/base/tests/LogReading.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/tests/harness/LockgateProcess.h"

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Optional;

constexpr const char* kServing = "lockgate: listening on port ";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The processes whose parent is pid, by their program name.
std::map<std::string, pid_t> ChildrenOf(pid_t pid) {
  std::map<std::string, pid_t> children;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) {
      children[stat.substr(open + 1, close - open - 1)] = std::stoi(name);
    }
  }
  return children;
}

bool Gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class RunChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "run-chain-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tree_ = pattern;
    const std::string install =
        Quoted(INSTALL_CHAIN_SCRIPT) + " " + Quoted(BUILD_DIR) + " " + Quoted(tree_.string());
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
  }

  void TearDown() override {
    // Whatever a failed case left running goes; the simulator runs in a session of its own.
    if (script_ > 0) {
      for (const auto& [name, pid] : ChildrenOf(script_)) kill(pid, SIGKILL);
      kill(-script_, SIGKILL);
      waitpid(script_, nullptr, 0);
    }
    fs::remove_all(tree_);
  }

  // Starts scripts/run-chain on the tree, in a process group of its own, and waits until the
  // gateway says it serves; its port is then known.
  void StartChain() {
    const std::string output = Output().string();
    fs::remove(Output());  // what an earlier run said must not pass for this one's
    script_ = fork();
    ASSERT_GE(script_, 0);
    if (script_ == 0) {
      setpgid(0, 0);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execl("/bin/bash", "bash", RUN_CHAIN_SCRIPT, tree_.c_str(), "--port", "0", nullptr);
      _exit(127);
    }
    ASSERT_TRUE(Eventually([&] { return ReadFile(Output()).find(kServing) != std::string::npos; }))
        << ReadFile(Output());
    const std::string text = ReadFile(Output());
    port_ = std::stoi(text.substr(text.find(kServing) + std::string(kServing).size()));
  }

  // Sends the signal to the script alone and waits for it to end; its exit status, or nullopt
  // when it did not end by itself in time.
  std::optional<int> StopScript(int signalNumber) {
    kill(script_, signalNumber);
    int status = 0;
    if (!Eventually([&] { return waitpid(script_, &status, WNOHANG) == script_; })) {
      return std::nullopt;
    }
    script_ = -1;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

  std::string PmsClient(const std::string& arguments) {
    const std::string command = Quoted((tree_ / "bin" / "pms-client").string()) + " --port " +
                                std::to_string(port_) + " " + arguments + " 2>&1";
    std::string answer;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[512];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) answer += chunk;
    if (pipe != nullptr) pclose(pipe);
    return answer;
  }

  fs::path Output() const { return tree_ / "run.out"; }
  std::vector<std::string> Log() const { return LogMessagesIn(tree_ / "bin"); }

  fs::path tree_;
  pid_t script_ = -1;
  int port_ = 0;
};

TEST_F(RunChainTest, TheDemonstrationHotelWritesCardsAndKeepsTheirRecords) {
  ASSERT_NO_FATAL_FAILURE(StartChain());
  EXPECT_THAT(ReadFile(Output()), HasSubstr(", encoder on COM1 open, log "));

  EXPECT_THAT(PmsClient("issue --room 03 --guest 张三 --checkout \"2030-05-03 12:00:00\""),
              HasSubstr("<ResultCode>200</ResultCode>"));
  EXPECT_THAT(PmsClient("read"), HasSubstr("<ResultMessage>读卡成功</ResultMessage><CardNo>1<"));
  Database db(tree_ / "bin" / "Client.db");
  EXPECT_EQ(db.Number("select count(*) from T_IssueCardRecord"), 1);
  EXPECT_EQ(db.Number("select count(*) from T_Room"), 1);
  EXPECT_THAT(StopScript(SIGTERM), Optional(0));
}

TEST_F(RunChainTest, AStopSignalToTheScriptStopsTheGatewayAndThenTheSimulator) {
  for (const auto& [signalNumber, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(StartChain());
    const std::map<std::string, pid_t> children = ChildrenOf(script_);
    ASSERT_TRUE(children.count("lockgate") && children.count("encoder-sim")) << ReadFile(Output());

    EXPECT_THAT(StopScript(signalNumber), Optional(0)) << ReadFile(Output());
    EXPECT_TRUE(Gone(children.at("lockgate")));
    EXPECT_TRUE(Gone(children.at("encoder-sim")));
    EXPECT_THAT(Log(), Contains(std::string("收到 ") + name + " 信号，程序退出"));
    const std::string output = ReadFile(Output());
    EXPECT_THAT(output.substr(output.find(kServing)), HasSubstr("\nlockgate: stopped\n"));
  }
}

}  // namespace
}  // namespace lockgate::testing

// lock_soak: many PMS clients issuing guest cards at once for a while, against lockgate with
// libLockCore, libtessera and the encoder simulator on a pseudo-terminal, with the issue records
// on. It reports throughput and latency, and checks what must hold under load: every request
// answered, every attempt recorded exactly once, no two encoder calls at the same time, no
// thread or descriptor left behind. Exit status 0 only when every check holds.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/harness/EncoderSimProcess.h"
#include "lockgate/tests/harness/LockgateProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lockgate::testing::Database;
using lockgate::testing::EncoderSimProcess;
using lockgate::testing::LockgateProcess;

constexpr const char* kUsage = R"(usage: lock_soak [--clients N] [--seconds N] [--baud N]
  --clients N   concurrent PMS clients (default 32)
  --seconds N   how long they keep issuing cards (default 60)
  --baud N      the simulated encoder line's speed; 0 for no pacing (default 19200, as the
                real line runs)
)";

constexpr const char* kHotelCode = "4B3A0123456789ABCDEF0123";
// LockCore refuses a call made while another runs with this code, which the driver logs.
constexpr const char* kOverlapLine = "发卡失败266";

struct Options {
  int clients = 32;
  int seconds = 60;
  int baud = 19200;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      std::exit(2);
    }
    const int value = std::atoi(argv[++i]);
    if (option == "--clients" && value > 0) {
      options.clients = value;
    } else if (option == "--seconds" && value > 0) {
      options.seconds = value;
    } else if (option == "--baud" && value >= 0) {
      options.baud = value;
    } else {
      std::cerr << kUsage;
      std::exit(2);
    }
  }
  return options;
}

std::string IssueRequest(const std::string& registerId, int client, bool copy) {
  const std::string room = std::to_string(100 + client);
  return "<Request type=\"IssueCard\"><Seq/><RegisterId>" + registerId +
         "</RegisterId><B>S</B><F>01</F><R>" + room +
         "</R><G>Soak</G><D>2030-05-01</D><T>14:00:00</T><D>2030-05-03</D><T>12:00:00</T><C>" +
         (copy ? "1" : "0") + "</C></Request>";
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? ""
                                  : text.substr(start + open.size(), end - start - open.size());
}

struct Outcome {
  std::string registerId;
  bool answered = false;
  std::string code;
  std::string cardNo;
  double milliseconds = 0;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

bool Check(bool holds, const std::string& what) {
  std::cout << (holds ? "  ok    " : "  FAIL  ") << what << "\n";
  return holds;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "lock-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path scratch = pattern;
  std::ofstream(scratch / "LockCore.ini") << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\n";

  auto encoder = std::make_unique<EncoderSimProcess>(
      scratch, 1,
      std::vector<std::string>{"--hotel", kHotelCode, "--baud", std::to_string(options.baud)});
  if (!encoder->Ready()) {
    std::cerr << "encoder-sim did not start: " << encoder->Output() << "\n";
    return 1;
  }
  lockgate::testing::InstallLayout layout;
  layout.optionIni =
      "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
      "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
  layout.files["bin/LockCore.ini"] = scratch / "LockCore.ini";
  layout.environment["COMPORT_DIR"] = scratch.string();
  auto gateway = std::make_unique<LockgateProcess>(layout);
  gateway->Start();
  if (!gateway->WaitForListener()) {
    std::cerr << "lockgate did not start: " << gateway->Output() << "\n";
    return 1;
  }
  // One request first, so that what the first request sets up once is not counted as a leak;
  // its connection thread ends a moment after the answer.
  const size_t threadsAtStart = gateway->GatewayThreadCount();
  gateway->Ask(IssueRequest("warm-up", 0, false));
  lockgate::testing::Eventually([&] { return gateway->GatewayThreadCount() <= threadsAtStart; });
  const size_t threadsBefore = gateway->GatewayThreadCount();
  const size_t descriptorsBefore = gateway->DescriptorCount();

  std::cout << "lock_soak: " << options.clients << " clients for " << options.seconds
            << " s, encoder line "
            << (options.baud ? std::to_string(options.baud) + " bit/s" : "unpaced") << "\n";
  std::mutex outcomesMutex;
  std::vector<Outcome> outcomes;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(options.seconds);
  std::vector<std::thread> clients;
  for (int client = 0; client < options.clients; ++client) {
    clients.emplace_back([&, client] {
      std::vector<Outcome> mine;
      for (int n = 0; Clock::now() < deadline; ++n) {
        Outcome outcome;
        outcome.registerId = "soak-" + std::to_string(client) + "-" + std::to_string(n);
        const auto sent = Clock::now();
        std::optional<std::string> answer;
        try {
          answer = gateway->Ask(IssueRequest(outcome.registerId, client, n % 2 == 1));
        } catch (const std::exception&) {
          answer.reset();
        }
        outcome.milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        outcome.answered = answer.has_value();
        if (answer) {
          outcome.code = Between(*answer, "<ResultCode>", "</ResultCode>");
          outcome.cardNo = Between(*answer, "<CardNo>", "</CardNo>");
        }
        mine.push_back(outcome);
      }
      std::lock_guard lock(outcomesMutex);
      outcomes.insert(outcomes.end(), mine.begin(), mine.end());
    });
  }
  for (auto& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  // Connection threads end a moment after their answer; give them the harness's patience.
  lockgate::testing::Eventually([&] {
    return gateway->GatewayThreadCount() <= threadsBefore &&
           gateway->DescriptorCount() <= descriptorsBefore;
  });
  const size_t threadsAfter = gateway->GatewayThreadCount();
  const size_t descriptorsAfter = gateway->DescriptorCount();

  size_t answered = 0, succeeded = 0;
  std::vector<double> latencies;
  std::set<std::string> cardNumbers;
  for (const Outcome& outcome : outcomes) {
    latencies.push_back(outcome.milliseconds);
    if (!outcome.answered) continue;
    ++answered;
    if (outcome.code == "200") {
      ++succeeded;
      cardNumbers.insert(outcome.cardNo);
    }
  }
  std::map<std::string, int> recorded;
  {
    Database db(gateway->Bin() / "Client.db");
    for (const auto& row : db.Rows("select RegisterId from T_IssueCardRecord")) {
      ++recorded[row[0].value_or("")];
    }
  }
  size_t recordedOnce = 0, recordedTwice = 0;
  for (const Outcome& outcome : outcomes) {
    const int times = recorded.count(outcome.registerId) ? recorded[outcome.registerId] : 0;
    if (times == 1) ++recordedOnce;
    if (times > 1) ++recordedTwice;
  }
  const auto log = gateway->LogMessages();
  const size_t overlaps = static_cast<size_t>(std::count(log.begin(), log.end(), kOverlapLine));
  const std::optional<int> exitStatus = gateway->Stop(SIGTERM);

  std::printf("requests            %zu in %.1f s (%.1f per second)\n", outcomes.size(), elapsed,
              static_cast<double>(outcomes.size()) / elapsed);
  std::printf("answered            %zu (200: %zu, other: %zu)\n", answered, succeeded,
              answered - succeeded);
  std::printf("round trip (ms)     median %.0f, 95th %.0f, max %.0f\n", Percentile(latencies, 0.5),
              Percentile(latencies, 0.95), Percentile(latencies, 1.0));
  std::printf("issue records       %zu of %zu attempts once, %zu more than once; %zu rows\n",
              recordedOnce, outcomes.size(), recordedTwice, [&] {
                size_t rows = 0;
                for (const auto& [id, times] : recorded) rows += static_cast<size_t>(times);
                return rows;
              }());
  std::printf("gateway threads     %zu before, %zu after; descriptors %zu before, %zu after\n",
              threadsBefore, threadsAfter, descriptorsBefore, descriptorsAfter);
  std::cout << "checks:\n";
  bool sound = true;
  sound &= Check(!outcomes.empty() && answered == outcomes.size(), "every request answered");
  sound &= Check(succeeded == outcomes.size(), "every card issued (200)");
  sound &= Check(cardNumbers.size() == succeeded, "every card number different");
  sound &= Check(recordedOnce == outcomes.size() && recordedTwice == 0,
                 "every attempt recorded exactly once");
  sound &= Check(overlaps == 0, "no encoder call while another ran");
  sound &= Check(threadsAfter <= threadsBefore && descriptorsAfter <= descriptorsBefore,
                 "no thread or descriptor left behind");
  sound &= Check(exitStatus == 0, "the gateway stopped in order");

  gateway.reset();
  encoder.reset();
  fs::remove_all(scratch);
  return sound ? 0 : 1;
}

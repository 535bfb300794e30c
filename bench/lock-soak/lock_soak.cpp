// lock_soak: many PMS clients issuing guest cards at once for a while, against one or more front
// desks (lockgate with libLockCore, libtessera and the encoder simulator on a pseudo-terminal),
// with the room stamps and issue records on. The desks keep their records in Client.db each, or
// share a PostgreSQL server (records and card numbers) that the run starts itself. It reports
// throughput and latency, and checks what must hold under load: every request answered, every
// attempt recorded exactly once, no card number given twice, no two encoder calls at the same
// time, no thread or descriptor left behind. Exit status 0 only when every check holds. With
// --faults it runs one desk while faults strike instead (fault_soak.h).
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/lock-soak/fault_soak.h"
#include "bench/lock-soak/soak_common.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/LockChainTestSupport.h"
#include "lockgate/lock/tests/harness/FrontDesk.h"
#include "platform/cli/cli.h"
#include "platform/pgsql/tests/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using lockgate::testing::Between;
using lockgate::testing::Database;
using lockgate::testing::FrontDesk;
using lockgate::testing::FrontDeskSetup;
using locksoak::Check;
using locksoak::IssueRequest;
using locksoak::Percentile;

// The defaults stated here repeat the initial values in Options, so the two have to change
// together.
constexpr const char* kUsage = R"(usage: lock_soak [--clients N] [--seconds N] [--baud N]
                 [--gateways N] [--store client-db|postgresql] [--faults]
       lock_soak --help | --version
  --clients N   concurrent PMS clients at each gateway (default 32)
  --seconds N   how long they keep issuing cards (default 60)
  --baud N      the simulated encoder lines' speed; 0 for no pacing (default 19200, as the
                real line runs)
  --gateways N  front desks, each a gateway with its own encoder (default 1)
  --store S     client-db: each gateway keeps its records in its own Client.db and counts its
                card numbers in its own file (default); postgresql: all share the records and
                one card number sequence on a PostgreSQL server started for the run
  --faults      one gateway, its records in Client.db, while the card is taken away (for a
                moment, or mid-write), the encoder and the gateway are killed and started again
                and the card number file is deleted; checks that every 200 has one record and
                one card, that no 500 leaves a card that opens a door, that no number repeats
)";

// LockCore refuses a call made while another runs with this code, which the driver logs.
constexpr const char* kOverlapLine = "发卡失败266";
// The database and role are created on the server started for the run, and the schema scripts, the
// desks and the final query all use this pair.
constexpr const char* kDatabase = "hotel";
constexpr const char* kRole = "desk";

// The shared flag stands for --store postgresql: it decides where the desks keep records and
// numbers, and also how far the search for repeated numbers reaches.
struct Options {
  int clients = 32;
  int seconds = 60;
  int baud = 19200;
  int gateways = 1;
  bool shared = false;
  bool faults = false;
};

// Parse relies on this never returning: after the unknown-option check it goes on as if the option
// were one that takes a value.
[[noreturn]] void UsageError(const std::string& problem) {
  std::exit(cli::UsageError("lock_soak", problem, kUsage));
}

// An option with a value consumes two arguments: in "--clients 8 --faults", index 1 takes the 8 at
// index 2 and the loop resumes at 3. If an option is given twice, the last one wins.
Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (cli::AnsweredStandardOption(option, "lock_soak", kUsage)) std::exit(0);
    if (option == "--faults") {
      options.faults = true;
      continue;
    }
    // Points at the field to fill, so the numeric options share one path for reading and checking.
    // It is null both for --store and for an unknown option, which the next line tells apart.
    int* number = option == "--clients"    ? &options.clients
                  : option == "--seconds"  ? &options.seconds
                  : option == "--baud"     ? &options.baud
                  : option == "--gateways" ? &options.gateways
                                           : nullptr;
    if (number == nullptr && option != "--store") UsageError(cli::NotTaken(option));
    if (i + 1 >= argc) UsageError(option + " needs a value");
    const std::string text = argv[++i];
    if (number == nullptr) {
      if (text != "client-db" && text != "postgresql") {
        UsageError("--store takes client-db or postgresql: " + text);
      }
      options.shared = text == "postgresql";
      continue;
    }
    const int value = std::atoi(text.c_str());
    // The pointer tells which option is being read: --baud may be 0, for no pacing, while 0
    // clients, seconds or gateways would leave nothing to measure.
    if (value < (number == &options.baud ? 0 : 1)) {
      UsageError(option + " takes a number from 1 (--baud from 0): " + text);
    }
    *number = value;
  }
  // Checked after all arguments are read, so the order of the options makes no difference; an
  // explicit --gateways 1 or --store client-db is accepted with --faults.
  if (options.faults && (options.gateways != 1 || options.shared)) {
    UsageError("--faults runs one gateway on its Client.db");
  }
  return options;
}

// One attempt by one client. The card number stays text here, as it is only compared for equality;
// code and cardNo are empty when no answer came.
struct Outcome {
  int desk = 0;
  std::string registerId;
  bool answered = false;
  std::string code;
  std::string cardNo;
  double milliseconds = 0;
};

// What a desk looked like before and after the load.
struct Footprint {
  size_t threads = 0;
  size_t descriptors = 0;
};

// One request first, so that what the first request sets up once is not counted as a leak;
// its connection thread ends a moment after the answer.
Footprint WarmUp(lockgate::testing::LockgateProcess& gateway, int desk) {
  // The thread count before the request is the level to return to, while the footprint returned is
  // measured after it. The request has a RegisterId of its own and is not among the outcomes, so
  // its row can appear in the row total but not in the count of attempts recorded once.
  const size_t threadsAtStart = gateway.GatewayThreadCount();
  gateway.Ask(IssueRequest("warm-up-" + std::to_string(desk), 0, false));
  lockgate::testing::Eventually([&] { return gateway.GatewayThreadCount() <= threadsAtStart; });
  return {gateway.GatewayThreadCount(), gateway.DescriptorCount()};
}

// Connection threads end a moment after their answer; give them the harness's patience.
Footprint Settled(lockgate::testing::LockgateProcess& gateway, const Footprint& before) {
  // Stops waiting as soon as both counts are back at or below the baseline. If that never happens
  // the higher counts are returned all the same, and main turns them into a failed check.
  lockgate::testing::Eventually([&] {
    return gateway.GatewayThreadCount() <= before.threads &&
           gateway.DescriptorCount() <= before.descriptors;
  });
  return {gateway.GatewayThreadCount(), gateway.DescriptorCount()};
}

}  // namespace

// Sets up the store, starts and warms each desk, loads them all together, then compares answers,
// records, logs and footprints. Exit status 1 covers both a setup that failed and a check that did
// not hold.
int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.faults) {
    return locksoak::RunFaultSoak({options.clients, options.seconds, options.baud}) ? 0 : 1;
  }
  // Declared before the desks so that it is destroyed after them: locals go in reverse order, and
  // the gateways keep their records on this server until they end.
  std::unique_ptr<pgsql::testing::Server> server;
  FrontDeskSetup setup;
  setup.doorlockOptions = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
  setup.encoderArguments = {"--baud", std::to_string(options.baud)};
  if (options.shared) {
    server = std::make_unique<pgsql::testing::Server>();
    server->CreateDatabase(kDatabase, kRole);
    // Both scripts are applied before the first desk starts, so no gateway meets a database
    // without its tables or its sequence. A script that fails ends the run with its output.
    for (const char* script : {CLIENT_POSTGRESQL_SCHEMA, LOCKCORE_SEQUENCE_SCHEMA}) {
      std::string output;
      if (server->ApplyScript(script, kDatabase, kRole, &output) != 0) {
        std::cerr << "cannot apply " << script << ": " << output << "\n";
        return 1;
      }
    }
    // One connection string serves the records and the card numbers, and each desk gets the same
    // setup, which is what makes the numbers unique across desks.
    const std::string store = server->ConnectionString(kDatabase, kRole);
    setup.doorlockOptions += "RecordStore=" + store + "\r\n";
    setup.lockCoreOptions = "CardNumberStore=" + store + "\r\n";
    setup.clientDb = false;
  }
  std::vector<std::unique_ptr<FrontDesk>> desks;
  std::vector<Footprint> before;
  // The desks start one at a time and each is warmed up before the load begins, so its baseline
  // contains no client traffic.
  for (int desk = 0; desk < options.gateways; ++desk) {
    desks.push_back(std::make_unique<FrontDesk>(setup));
    if (!desks.back()->Ready()) {
      std::cerr << desks.back()->Problem() << "\n";
      return 1;
    }
    before.push_back(WarmUp(desks.back()->gateway(), desk));
  }

  std::cout << "lock_soak: " << options.gateways << " gateway(s) x " << options.clients
            << " clients for " << options.seconds << " s, encoder lines "
            << (options.baud ? std::to_string(options.baud) + " bit/s" : "unpaced") << ", "
            << (options.shared ? "records and card numbers on one PostgreSQL server"
                               : "records in each gateway's Client.db")
            << "\n";
  std::mutex outcomesMutex;
  std::vector<Outcome> outcomes;
  // The deadline is fixed before the first thread is created, so a client that starts late gets
  // less time and does not prolong the run.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(options.seconds);
  std::vector<std::thread> clients;
  for (int desk = 0; desk < options.gateways; ++desk) {
    for (int client = 0; client < options.clients; ++client) {
      // desk and client are copied because they change as the loops go on. The rest is captured by
      // reference, which holds because all threads are joined before those locals go and desks no
      // longer grows.
      clients.emplace_back([&, desk, client] {
        lockgate::testing::LockgateProcess& gateway = desks[desk]->gateway();
        std::vector<Outcome> mine;
        for (int n = 0; Clock::now() < deadline; ++n) {
          Outcome outcome;
          outcome.desk = desk;
          // The desk number is part of the id because with a shared store the rows of all desks
          // land in one table; "soak-0-3-5" and "soak-1-3-5" stay distinct.
          outcome.registerId = "soak-" + std::to_string(desk) + "-" + std::to_string(client) + "-" +
                               std::to_string(n);
          const auto sent = Clock::now();
          std::optional<std::string> answer;
          try {
            answer = gateway.Ask(IssueRequest(outcome.registerId, client, n % 2 == 1));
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
  }
  for (auto& client : clients) client.join();
  // Includes the answers that came after the deadline: a request begun at 59.9 s that takes 0.8 s
  // makes a 60 s run last 60.7 s, and the rate is worked out over that.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<Footprint> after;
  for (int desk = 0; desk < options.gateways; ++desk) {
    // Has to come before the gateways are stopped below, as the counts are those of running
    // processes.
    after.push_back(Settled(desks[desk]->gateway(), before[desk]));
  }

  size_t answered = 0, succeeded = 0, repeated = 0;
  std::vector<double> latencies;
  // Card numbers are unique across the hotel when the desks share their sequence, and at each
  // desk when each counts its own.
  std::map<int, std::set<std::string>> cardNumbers;
  for (const Outcome& outcome : outcomes) {
    // The time is kept before the answered test, so failed attempts weigh on the percentiles too.
    latencies.push_back(outcome.milliseconds);
    if (!outcome.answered) continue;
    ++answered;
    if (outcome.code != "200") continue;
    ++succeeded;
    // With a shared store all numbers go into set 0. If desks 0 and 1 both issue "12", that is one
    // repeat when shared and none when each desk counts for itself; insert reports false for a
    // value already present.
    if (!cardNumbers[options.shared ? 0 : outcome.desk].insert(outcome.cardNo).second) ++repeated;
  }
  std::map<std::string, int> recorded;
  // Adds rows to one map whichever store they come from, so the checks below need not know where
  // the records were kept. A null RegisterId is counted under the empty string.
  auto count = [&](const std::vector<lockgate::testing::Row>& rows) {
    for (const auto& row : rows) ++recorded[row[0].value_or("")];
  };
  const std::string records = "select RegisterId from T_IssueCardRecord";
  if (options.shared) {
    count(server->Rows(kDatabase, records));
  } else {
    for (const auto& desk : desks)
      count(Database(desk->gateway().Bin() / "Client.db").Rows(records));
  }
  size_t recordedOnce = 0, recordedTwice = 0, rows = 0;
  for (const Outcome& outcome : outcomes) {
    // An attempt without a row raises neither counter. Counting per attempt matters: of 100
    // attempts, 98 recorded once, one twice and one not at all still make 100 rows, but
    // recordedOnce is 98 and the check fails.
    const int times = recorded.count(outcome.registerId) ? recorded[outcome.registerId] : 0;
    if (times == 1) ++recordedOnce;
    if (times > 1) ++recordedTwice;
  }
  for (const auto& [id, times] : recorded) rows += static_cast<size_t>(times);
  size_t overlaps = 0;
  bool settled = true, stopped = true;
  for (int desk = 0; desk < options.gateways; ++desk) {
    const auto log = desks[desk]->gateway().LogMessages();
    // Each logged line equal to the refusal message is one call that ran into another. The log is
    // read before the gateway is stopped.
    overlaps += static_cast<size_t>(std::count(log.begin(), log.end(), kOverlapLine));
    settled &= after[desk].threads <= before[desk].threads &&
               after[desk].descriptors <= before[desk].descriptors;
    // The Stop call stands on the right of &=, so it is made for each desk even when an earlier
    // one did not stop with status 0.
    stopped &= desks[desk]->gateway().Stop(SIGTERM) == 0;
  }

  std::printf("requests            %zu in %.1f s (%.1f per second)\n", outcomes.size(), elapsed,
              static_cast<double>(outcomes.size()) / elapsed);
  std::printf("answered            %zu (200: %zu, other: %zu)\n", answered, succeeded,
              answered - succeeded);
  std::printf("round trip (ms)     median %.1f, 95th %.1f, max %.1f\n", Percentile(latencies, 0.5),
              Percentile(latencies, 0.95), Percentile(latencies, 1.0));
  std::printf("issue records       %zu of %zu attempts once, %zu more than once; %zu rows\n",
              recordedOnce, outcomes.size(), recordedTwice, rows);
  for (int desk = 0; desk < options.gateways; ++desk) {
    std::printf(
        "gateway %d           threads %zu before, %zu after; descriptors %zu before, %zu after\n",
        desk + 1, before[desk].threads, after[desk].threads, before[desk].descriptors,
        after[desk].descriptors);
  }
  std::cout << "checks:\n";
  bool sound = true;
  // As answered cannot exceed the number of outcomes, equality means that none was lost; the test
  // for an empty list keeps a run without requests from passing.
  sound &= Check(!outcomes.empty() && answered == outcomes.size(), "every request answered");
  // With no faults in play there is no excuse for another code, so a single answer other than 200
  // fails the run.
  sound &= Check(succeeded == outcomes.size(), "every card issued (200)");
  sound &= Check(repeated == 0, options.shared ? "no card number given twice in the hotel"
                                               : "no card number given twice at a desk");
  // Attempts that failed or went unanswered must have their one record as well, since the
  // comparison is with all outcomes and not with the successes.
  sound &= Check(recordedOnce == outcomes.size() && recordedTwice == 0,
                 "every attempt recorded exactly once");
  sound &= Check(overlaps == 0, "no encoder call while another ran");
  sound &= Check(settled, "no thread or descriptor left behind");
  sound &= Check(stopped, "every gateway stopped in order");
  return sound ? 0 : 1;
}

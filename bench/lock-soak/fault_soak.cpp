/*
 * Drives one gateway and one encoder simulator with many client threads while the calling thread
 * strikes faults, then judges the run from four sources: the answers, the rows in Client.db, the
 * card journal and the gateway's log. RunFaultSoak makes a scratch directory and calls Start, Run
 * and Report on a Soak in that order; Report relies on the baseline Start took and on the outcomes
 * and outages Run gathered. CardFromHex, StateOf and Runs reduce the journal to one entry per
 * stretch in which the card held a number. Card number and RegisterId are the keys that join the
 * sources.
 */
#include "bench/lock-soak/fault_soak.h"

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
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/lock-soak/soak_common.h"
#include "lockgate/lock/tests/ClientDbTestSupport.h"
#include "lockgate/lock/tests/LockChainTestSupport.h"
#include "lockgate/lock/tests/harness/EncoderSimProcess.h"
#include "lockgate/tests/harness/LockgateProcess.h"
#include "sim/lockcards/lock_cards.h"
#include "sim/mifare/classic_card.h"

namespace locksoak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lockgate::testing::Between;
using lockgate::testing::Database;
using lockgate::testing::EncoderSimProcess;
using lockgate::testing::kHotelCode;
using lockgate::testing::kSector;
using lockgate::testing::LockgateProcess;

// StateOf compares bytes 3 and 4 of a record with these. They must name the same hotel as
// kHotelCode, which the driver and the simulator are given; otherwise no state would count as
// opening a door and each 200 would fail its card check.
constexpr lockcards::HotelCode kHotel{0x4B, 0x3A};
// LockCore refuses a call made while another runs with this code, which the driver logs.
constexpr const char* kOverlapLine = "发卡失败266";
// How long a client waits for its answer; an issue takes well under a second.
constexpr auto kAnswerPatience = 30s;
// The main thread and the listener's: what a gateway with no connection runs.
constexpr std::size_t kIdleGatewayThreads = 2;
// A card away for longer than LockCore looks for it after a failed write could keep a torn
// record; the faults bring it back well within that.
constexpr int kLongestAbsenceMs = 800;

// One request that reached a connection. The registerId finds its row in T_IssueCardRecord and
// cardNo finds its run in the journal; a cardNo of 0 means that no number is known, and Report
// leaves it out of the search for repeats.
struct Outcome {
  std::string registerId;
  int client = 0;
  bool answered = false;
  std::string code;  // or, unanswered, what ended the wait
  uint32_t cardNo = 0;
  Clock::time_point sent, ended;
  double Milliseconds() const {
    return std::chrono::duration<double, std::milli>(ended - sent).count();
  }
};

// From the kill of a gateway to the moment its successor listens.
struct Outage {
  Clock::time_point from, to;
};

// ---- The card's states, as the simulator journalled them ------------------------------------

// What a state of the card means to a lock: a record of this hotel carrying a card number opens
// the room it names, whatever else is torn in it.
struct CardState {
  bool opensADoor = false;
  uint32_t cardNo = 0;
  std::string room;
};

// Turns one journal line into a card image, two hex digits to a byte: "4B3A" gives 0x4B, 0x3A. An
// odd length means that the last byte was cut in half, and such a line yields nothing.
std::optional<mifare::ClassicCard> CardFromHex(const std::string& line) {
  if (line.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> image;
  for (size_t i = 0; i < line.size(); i += 2) {
    image.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
  }
  return mifare::ClassicCard::FromImage(image);
}

// Blank means that the sector's first three blocks hold nothing but 0x00 and 0xFF bytes; that is
// settled on the raw blocks, before any attempt to read a record, and gives a state that opens
// nothing.
CardState StateOf(const mifare::ClassicCard& card) {
  CardState state;
  bool blank = true;
  for (int block = 0; block < 3; ++block) {
    for (const uint8_t byte : card.RawBlock(kSector, block))
      blank = blank && (byte == 0 || byte == 0xFF);
  }
  if (blank) return state;
  const lockcards::PlainRecord record = lockcards::ReadLockRecord(card, kSector);
  // The number lies in bytes 16 to 19, lowest byte first: 0x39 0x30 0x00 0x00 is 0x3039, or 12345.
  state.cardNo = record[16] | (record[17] << 8) | (record[18] << 16) | (record[19] << 24);
  state.opensADoor = (record[0] >> 4) == 9 && record[3] == kHotel.byte0 &&
                     record[4] == kHotel.byte1 && state.cardNo != 0;
  // The room fills at most the eight bytes 20 to 27 and ends early at a zero byte, so '1' '0' '1'
  // 0 reads as "101".
  for (size_t i = 20; i < 28 && record[i] != 0; ++i) state.room += static_cast<char>(record[i]);
  return state;
}

// Keeps the states in the order of the file, which Runs depends on. A missing file gives an empty
// list.
std::vector<CardState> Journal(const fs::path& file) {
  std::vector<CardState> states;
  std::ifstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    // A simulator killed while it wrote leaves a line cut short.
    if (const auto card = CardFromHex(line)) states.push_back(StateOf(*card));
  }
  return states;
}

// The runs of states in which the card carried one number, from the first write of that number
// to the last state before another number or a blank card: where each card ended up.
struct CardRun {
  uint32_t cardNo;
  std::string room;
  bool endsOpeningADoor;
};

// A state that opens no door closes the current run, and the next opening state starts a new one
// even with the same number. So 7, 7, blank, 8 gives {7, false}, {8, true}, while 7, blank, 7
// gives two runs of 7, which Report counts as a repeated number. When 8 overwrites 7 directly, the
// run of 7 keeps endsOpeningADoor true.
std::vector<CardRun> Runs(const std::vector<CardState>& states) {
  std::vector<CardRun> runs;
  for (const CardState& state : states) {
    if (!state.opensADoor) {
      if (!runs.empty()) runs.back().endsOpeningADoor = false;
      continue;
    }
    if (runs.empty() || runs.back().cardNo != state.cardNo || !runs.back().endsOpeningADoor) {
      runs.push_back({state.cardNo, state.room, true});
    }
    // The room of the latest state wins, since a number can be on the card before its room is
    // fully written.
    runs.back().room = state.room;
    runs.back().endsOpeningADoor = true;
  }
  return runs;
}

// ---- The run -----------------------------------------------------------------------------------

class Soak {
 public:
  Soak(const FaultSoakOptions& options, fs::path scratch)
      : options_(options), scratch_(std::move(scratch)) {}

  // The encoder comes up before the gateway so that the first request finds it. False at the first
  // step that fails, with the process's output on stderr.
  bool Start() {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the layout below refers to it.
    std::ofstream(scratch_ / "LockCore.ini")
        << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\nSector=" << kSector << "\r\n";
    if (!StartEncoder("blank1k")) return false;
    lockgate::testing::InstallLayout layout;
    layout.optionIni =
        "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
        "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    layout.files["bin/LockCore.ini"] = scratch_ / "LockCore.ini";
    layout.environment["COMPORT_DIR"] = scratch_.string();
    gateway_ = std::make_unique<LockgateProcess>(layout);
    if (!StartGateway()) return false;
    // One request first, so that what the first request sets up once is not counted as a leak.
    gateway_->Ask("<Request type=\"ReadCard\"/>");
    // The baseline waits for the first request's connection thread to end. Counted too early, its
    // descriptor would raise the baseline and could hide a leak of one.
    lockgate::testing::Eventually(
        [&] { return gateway_->GatewayThreadCount() <= kIdleGatewayThreads; });
    descriptorsBefore_ = gateway_->DescriptorCount();
    return true;
  }

  // Faults occupies the calling thread, so the clients have to be running first. A client finishes
  // the request it began before the deadline, so the elapsed time can exceed the configured
  // seconds, and the rate is worked out over the longer time.
  void Run() {
    const auto deadline = Clock::now() + std::chrono::seconds(options_.seconds);
    start_ = Clock::now();
    std::vector<std::thread> clients;
    for (int client = 0; client < options_.clients; ++client) {
      clients.emplace_back([this, client, deadline] { Client(client, deadline); });
    }
    Faults(deadline);
    for (auto& client : clients) client.join();
    elapsed_ = std::chrono::duration<double>(Clock::now() - start_).count();
  }

  // Gathers what needs a live gateway first (threads, descriptors, log), then stops it, and only
  // then reads the database and the journal, when neither process is adding to them.
  bool Report() {
    // The result of the wait is not used: if the counts never come down, the figures read next are
    // too high and the check on them fails.
    lockgate::testing::Eventually([&] {
      return gateway_->GatewayThreadCount() <= kIdleGatewayThreads &&
             gateway_->DescriptorCount() <= descriptorsBefore_;
    });
    const size_t threadsAfter = gateway_->GatewayThreadCount();
    const size_t descriptorsAfter = gateway_->DescriptorCount();
    const auto log = gateway_->LogMessages();
    const size_t overlaps = static_cast<size_t>(std::count(log.begin(), log.end(), kOverlapLine));
    const std::optional<int> exitStatus = gateway_->Stop(SIGTERM);
    encoder_.reset();

    std::map<std::string, std::vector<uint32_t>> recorded;  // by RegisterId: the card numbers
    std::multiset<uint32_t> recordedNumbers;
    {
      Database db(gateway_->Bin() / "Client.db");
      for (const auto& row : db.Rows("select RegisterId, CardNo from T_IssueCardRecord")) {
        // A null card number is taken as 0. It stays in the row list of its RegisterId but out of
        // recordedNumbers, or two failed attempts without a number would look like one number
        // given twice.
        const uint32_t number = static_cast<uint32_t>(std::stoul(row[1].value_or("0")));
        recorded[row[0].value_or("")].push_back(number);
        if (number != 0) recordedNumbers.insert(number);
      }
    }
    const std::vector<CardRun> runs = Runs(Journal(scratch_ / "journal"));
    // The map holds pointers into runs, so runs must not grow or move from here on.
    std::map<uint32_t, std::vector<const CardRun*>> runsOf;
    for (const CardRun& run : runs) runsOf[run.cardNo].push_back(&run);
    // Counted before the loops below, because their runsOf[...] lookups add an empty entry for a
    // number that was never written to the card.
    const size_t cardsWritten = runsOf.size();

    size_t answered = 0, succeeded = 0, unanswered = 0;
    size_t recordedOnce = 0, cardsMatching = 0, failedOpeningADoor = 0;
    std::vector<double> latencies;
    std::multiset<uint32_t> answeredNumbers;
    size_t unansweredOutsideOutages = 0;
    for (const Outcome& outcome : outcomes_) {
      // Unanswered requests are included, with the time until their wait ended, so a gateway kill
      // can show in the upper percentiles.
      latencies.push_back(outcome.Milliseconds());
      if (!outcome.answered) {
        ++unanswered;
        // Two intervals overlap when each begins before the other ends. With an outage from 10.0
        // to 10.4 s, a request from 9.8 to 10.1 s is excused and one sent at 10.5 s is not.
        const bool killedUnder =
            std::any_of(outages_.begin(), outages_.end(), [&](const Outage& outage) {
              return outcome.sent <= outage.to && outcome.ended >= outage.from;
            });
        if (!killedUnder) ++unansweredOutsideOutages;
        continue;
      }
      ++answered;
      if (outcome.cardNo != 0) answeredNumbers.insert(outcome.cardNo);
      const auto& rows = recorded[outcome.registerId];
      if (outcome.code == "200") {
        ++succeeded;
        if (rows.size() == 1 && rows[0] == outcome.cardNo) ++recordedOnce;
        const auto& cards = runsOf[outcome.cardNo];
        // Requires a single run for the number, so a card that was written, blanked and written
        // again with it does not match.
        if (cards.size() == 1 && cards[0]->room == RoomOf(outcome.client)) ++cardsMatching;
      } else if (outcome.cardNo != 0) {
        // A failed request may have left its number on the card for a while; what counts is
        // whether that run still opened a door at its end.
        for (const CardRun* run : runsOf[outcome.cardNo])
          failedOpeningADoor += run->endsOpeningADoor;
      }
    }
    std::set<uint32_t> repeated;
    // Both are multisets, so a number inserted twice has a count of 2. Repeats are sought
    // separately among answers, records and card runs, as one number normally appears once in
    // each.
    for (const auto* numbers : {&answeredNumbers, &recordedNumbers}) {
      for (const uint32_t number : *numbers) {
        if (numbers->count(number) > 1) repeated.insert(number);
      }
    }
    for (const auto& [number, cards] : runsOf) {
      if (cards.size() > 1) repeated.insert(number);
    }
    for (const uint32_t number : repeated) {
      std::printf("card number %u: %zu answers, %zu records, %zu cards\n", number,
                  answeredNumbers.count(number), recordedNumbers.count(number),
                  runsOf[number].size());
    }

    std::printf("requests            %zu in %.1f s (%.1f per second)\n", outcomes_.size(), elapsed_,
                static_cast<double>(outcomes_.size()) / elapsed_);
    std::printf(
        "answered            %zu (200: %zu, 500: %zu); unanswered %zu, %zu of them "
        "outside the gateway's outages\n",
        answered, succeeded, answered - succeeded, unanswered, unansweredOutsideOutages);
    std::printf("round trip (ms)     median %.0f, 95th %.0f, max %.0f\n",
                Percentile(latencies, 0.5), Percentile(latencies, 0.95),
                Percentile(latencies, 1.0));
    std::printf(
        "faults              %d card lifts, %d lifts mid-write, %d encoder kills, "
        "%d gateway kills, %d card number files deleted\n",
        lifts_, tears_, encoderKills_, gatewayKills_, counterDeletions_);
    std::printf("cards               %zu numbers written to the card\n", cardsWritten);
    std::printf("gateway threads     %zu at the end; descriptors %zu before, %zu after\n",
                threadsAfter, descriptorsBefore_, descriptorsAfter);
    std::cout << "checks:\n";
    // The &= does not short-circuit, so each check is made and reported even after an earlier one
    // has failed.
    bool sound = true;
    sound &= Check(!outcomes_.empty() && unansweredOutsideOutages == 0,
                   "every request answered but those the gateway was killed under");
    // Without succeeded > 0, a run in which no card was issued at all would pass this check with 0
    // equal to 0.
    sound &= Check(succeeded > 0 && recordedOnce == succeeded,
                   "every 200 has exactly one record, with its card number");
    sound &= Check(cardsMatching == succeeded, "every 200 has exactly one card, for its room");
    sound &= Check(failedOpeningADoor == 0, "no 500 leaves a card that opens a door");
    sound &= Check(repeated.empty(), "no card number given twice");
    sound &= Check(overlaps == 0, "no encoder call while another ran");
    sound &= Check(threadsAfter <= kIdleGatewayThreads && descriptorsAfter <= descriptorsBefore_,
                   "no thread or descriptor left behind");
    // An empty exitStatus compares unequal to 0, so a gateway that gave no status fails here too.
    sound &= Check(exitStatus == 0, "the gateway stopped in order");
    return sound;
  }

  // The gateway goes before the encoder whose line it uses. This also covers a Start that failed
  // halfway, since resetting an empty pointer does nothing.
  ~Soak() {
    gateway_.reset();
    encoder_.reset();
  }

 private:
  // The card argument is "blank1k" for the first start and the path of the saved image after a
  // kill. The --save path is that same file, so a restarted simulator continues with the card its
  // predecessor left.
  bool StartEncoder(const std::string& card) {
    encoder_ = std::make_unique<EncoderSimProcess>(
        scratch_, 1,
        std::vector<std::string>{"--hotel", kHotelCode, "--baud", std::to_string(options_.baud),
                                 "--card", card, "--save", (scratch_ / "card.mfd").string(),
                                 "--journal", (scratch_ / "journal").string()});
    if (!encoder_->Ready())
      std::cerr << "encoder-sim did not start: " << encoder_->Output() << "\n";
    return encoder_->Ready();
  }

  // Starts the gateway, or starts it again after a kill; the clients follow it to its new port.
  bool StartGateway() {
    gateway_->Start();
    const std::optional<uint16_t> port = gateway_->WaitForListener();
    if (!port) {
      std::cerr << "lockgate did not start: " << gateway_->Output() << "\n";
      return false;
    }
    port_ = *port;
    return true;
  }

  // Runs on its own thread and keeps its outcomes in a local list, taking the lock once at the end
  // so that clients don't wait for each other while they issue.
  void Client(int client, Clock::time_point deadline) {
    std::vector<Outcome> mine;
    for (int n = 0; Clock::now() < deadline; ++n) {
      Outcome outcome;
      outcome.client = client;
      outcome.registerId = "soak-" + std::to_string(client) + "-" + std::to_string(n);
      std::unique_ptr<tcp::Connection> connection;
      try {
        // A refused connection is not recorded as a request, as nothing was sent. The loop still
        // advances n, which leaves gaps in the register ids but never a duplicate.
        connection = tcp::Connect("127.0.0.1", port_, kAnswerPatience);
      } catch (const tcp::Error&) {
        std::this_thread::sleep_for(50ms);  // the gateway is starting again
        continue;
      }
      outcome.sent = Clock::now();
      try {
        connection->Write(IssueRequest(outcome.registerId, client, n % 2 == 1) + '\0');
        // Messages end in a zero byte both ways; the answer may take up to 1 << 20 bytes, or 1
        // MiB.
        const std::string answer = connection->ReadUntil('\0', 1 << 20);
        outcome.answered = true;
        outcome.code = Between(answer, "<ResultCode>", "</ResultCode>");
        // An answer whose card number is not numeric makes stoul throw, and the handler then turns
        // it back into an unanswered request.
        outcome.cardNo =
            static_cast<uint32_t>(std::stoul(Between(answer, "<CardNo>", "</CardNo>")));
      } catch (const std::exception& error) {
        outcome.answered = false;
        outcome.code = error.what();
      }
      outcome.ended = Clock::now();
      mine.push_back(outcome);
    }
    std::lock_guard lock(outcomesMutex_);
    outcomes_.insert(outcomes_.end(), mine.begin(), mine.end());
  }

  // One fault every few seconds, each kind in turn, until the deadline.
  void Faults(Clock::time_point deadline) {
    // The fixed seed gives the same sequence of delays and absences in each run. The next delay is
    // counted from the end of the previous fault, so restart times add to the spacing, and a fault
    // that would fall on or after the deadline is dropped.
    std::mt19937 random(20080501);
    const auto between = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int turn = 0;; ++turn) {
      const auto next = Clock::now() + std::chrono::milliseconds(between(1500, 3500));
      if (next >= deadline) break;
      std::this_thread::sleep_until(next);
      switch (turn % 5) {
        case 0:
          encoder_->Command("lift " + std::to_string(between(50, kLongestAbsenceMs)));
          ++lifts_;
          break;
        case 1:
          encoder_->Command("lift-after-writes 1 " +
                            std::to_string(between(50, kLongestAbsenceMs)));
          ++tears_;
          break;
        case 2:
          encoder_->Kill();
          // The card as it was at the kill, write for write.
          if (!StartEncoder((scratch_ / "card.mfd").string())) return;
          ++encoderKills_;
          break;
        case 3: {
          // Taken before the kill, and the end only once the new gateway listens, so the outage
          // covers the whole time in which a request could be cut off. If the restart fails no
          // outage is recorded, and requests lost to the kill count against the run.
          const auto killed = Clock::now();
          gateway_->Stop(SIGKILL);
          if (!StartGateway()) return;
          outages_.push_back({killed, Clock::now()});
          ++gatewayKills_;
          break;
        }
        case 4:
          // Done while the gateway runs, to see whether numbering starts over; a repeat would show
          // in Report. Removing a file that does not exist only returns false.
          fs::remove(gateway_->Bin() / "LockCore.cardno");
          ++counterDeletions_;
          break;
      }
    }
  }

  const FaultSoakOptions options_;
  const fs::path scratch_;
  std::unique_ptr<EncoderSimProcess> encoder_;
  std::unique_ptr<LockgateProcess> gateway_;
  // Atomic because the fault thread stores a new port after a restart while clients read it for
  // their next connection.
  std::atomic<uint16_t> port_{0};
  size_t descriptorsBefore_ = 0;
  Clock::time_point start_;
  double elapsed_ = 0;
  // Guards outcomes_ while clients hand in their lists. Report reads them without it, after Run
  // has joined the clients; outages_ and the counters belong to the calling thread alone.
  std::mutex outcomesMutex_;
  std::vector<Outcome> outcomes_;
  std::vector<Outage> outages_;
  int lifts_ = 0, tears_ = 0, encoderKills_ = 0, gatewayKills_ = 0, counterDeletions_ = 0;
};

}  // namespace

// False also when the scratch directory cannot be made or Start fails. mkdtemp replaces the six
// X's in place, which is why the pattern is a modifiable string.
bool RunFaultSoak(const FaultSoakOptions& options) {
  std::string pattern = (fs::temp_directory_path() / "lock-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  const fs::path scratch = pattern;
  bool sound = false;
  {
    // The inner scope ends both processes before their scratch directory is deleted.
    Soak soak(options, scratch);
    if (soak.Start()) {
      std::cout << "lock_soak: " << options.clients << " clients for " << options.seconds
                << " s, encoder line "
                << (options.baud ? std::to_string(options.baud) + " bit/s" : "unpaced")
                << ", with faults\n";
      soak.Run();
      sound = soak.Report();
    }
  }
  fs::remove_all(scratch);
  return sound;
}

}  // namespace locksoak

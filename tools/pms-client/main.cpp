// pms-client: sends one door-lock request to the gateway the way a PMS does and prints the
// answer. Exit status 0 when an answer came, 1 when none did, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/tcp/tcp.h"
#include "tools/pms-client/pms_request.h"

namespace {

constexpr int kAnswered = 0;
constexpr int kNoAnswer = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kLongestAnswer = 1 << 20;

const char* const kUsage =
    R"(usage: pms-client [--host HOST] [--port PORT] [--timeout SECONDS] COMMAND [OPTIONS]

Sends one door-lock request to the gateway and prints its answer.

commands:
  issue   write a guest card
            --building CODE      building code (default 00)
            --floor CODE         floor code (default 01)
            --room CODE          room code (default 01)
            --guest NAME         guest name (default Guest)
            --register-id ID     registration identifier of the stay (default empty)
            --checkin TIME       "yyyy-MM-dd hh:mm[:ss]" (default now)
            --checkout TIME      "yyyy-MM-dd hh:mm[:ss]" (default now plus one day)
            --copy               a copy of the room's current card instead of a new one
            --keep TEXT          send the keep-connection field with this text (1 or 0)
  read    report the number of the card on the encoder
  erase   cancel the card on the encoder
  raw FILE  send the file's bytes (- for standard input) as the request

options:
  --host HOST        gateway address (default 127.0.0.1)
  --port PORT        gateway port (default 8886)
  --timeout SECONDS  how long to wait for the answer (default 60; 0 waits without limit)

exit status: 0 an answer came, 1 no answer came, 2 usage error
)";

struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
};

// Options with a value, and flags; anything else starting with "--" is a usage error.
const std::map<std::string, bool> kTakesValue = {
    {"--host", true},    {"--port", true},     {"--timeout", true}, {"--building", true},
    {"--floor", true},   {"--room", true},     {"--guest", true},   {"--register-id", true},
    {"--checkin", true}, {"--checkout", true}, {"--keep", true},    {"--copy", false},
    {"--help", false}};

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0) {
      parsed.words.push_back(word);
      continue;
    }
    const auto known = kTakesValue.find(word);
    if (known == kTakesValue.end()) return std::nullopt;
    if (!known->second) {
      parsed.options.insert_or_assign(word, std::string(1, '1'));
    } else if (i + 1 < argc) {
      parsed.options[word] = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

std::string Option(const Arguments& arguments, const std::string& name,
                   const std::string& fallback) {
  const auto found = arguments.options.find(name);
  return found == arguments.options.end() ? fallback : found->second;
}

std::optional<long> Number(const std::string& text, long lowest, long highest) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < lowest || value > highest) return std::nullopt;
  return value;
}

std::optional<std::string> ReadAll(const std::string& file) {
  if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> BuildRequest(const Arguments& arguments) {
  const std::string& command = arguments.words[0];
  if (command == "read" && arguments.words.size() == 1) return pmsclient::ReadCardRequest();
  if (command == "erase" && arguments.words.size() == 1) return pmsclient::EraseCardRequest();
  if (command == "raw" && arguments.words.size() == 2) {
    std::optional<std::string> bytes = ReadAll(arguments.words[1]);
    if (!bytes) std::cerr << "pms-client: cannot read " << arguments.words[1] << "\n";
    return bytes;
  }
  if (command == "issue" && arguments.words.size() == 1) {
    const datetime::DateTime now = datetime::Now();
    pmsclient::IssueCard card;
    card.building = Option(arguments, "--building", "00");
    card.floor = Option(arguments, "--floor", "01");
    card.room = Option(arguments, "--room", "01");
    card.guest = Option(arguments, "--guest", "Guest");
    card.registerId = Option(arguments, "--register-id", "");
    card.checkIn = Option(arguments, "--checkin", datetime::FormatStamp(now));
    card.checkOut = Option(arguments, "--checkout", datetime::FormatStamp(now + 1));
    card.copy = arguments.options.count("--copy") != 0;
    card.keepConnection = Option(arguments, "--keep", "");
    return pmsclient::IssueCardRequest(card);
  }
  std::cerr << kUsage;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments || arguments->words.empty() || arguments->options.count("--help")) {
    std::cerr << kUsage;
    return arguments && arguments->options.count("--help") ? kAnswered : kUsageError;
  }
  const std::optional<long> port = Number(Option(*arguments, "--port", "8886"), 1, 65535);
  const std::optional<long> timeout = Number(Option(*arguments, "--timeout", "60"), 0, 86400);
  if (!port || !timeout) {
    std::cerr << "pms-client: --port takes 1 to 65535, --timeout 0 to 86400 seconds\n";
    return kUsageError;
  }
  std::optional<std::string> request = BuildRequest(*arguments);
  if (!request) return kUsageError;

  try {
    const std::string host = Option(*arguments, "--host", "127.0.0.1");
    auto connection =
        tcp::Connect(host, static_cast<uint16_t>(*port), std::chrono::seconds(*timeout));
    request->push_back('\0');
    connection->Write(*request);
    std::cout << connection->ReadUntil('\0', kLongestAnswer) << std::endl;
    return kAnswered;
  } catch (const tcp::ConnectionClosed&) {
    std::cerr << "pms-client: no answer: the gateway closed the connection\n";
  } catch (const tcp::Error& e) {
    std::cerr << "pms-client: no answer: " << e.what() << "\n";
  }
  return kNoAnswer;
}

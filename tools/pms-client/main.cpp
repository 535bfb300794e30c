// pms-client: sends one door-lock request to the gateway the way a PMS does and prints the
// answer. Exit status 0 when an answer came, 1 when none did, 2 for a usage error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/datetime/datetime.h"
#include "platform/tcp/tcp.h"
#include "tools/pms-client/pms_request.h"

namespace {

constexpr int kAnswered = 0;
constexpr int kNoAnswer = 1;
constexpr const char* kProgram = "pms-client";
// One MiB, the limit handed to ReadUntil for the answer.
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
  --help             print this and exit
  --version          print the version and exit
  --host HOST        gateway address (default 127.0.0.1)
  --port PORT        gateway port (default 8886)
  --timeout SECONDS  how long to wait for the answer (default 60; 0 waits without limit)

exit status: 0 an answer came, 1 no answer came, 2 usage error
)";

// Options are keyed by their full name with the dashes, and a repeated one keeps its last value.
// The first of the words is the command.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
  bool answered = false;  // --help or --version has been answered; nothing more to do
};

// Thrown while the command line is read and the request built, and caught in main before a
// connection is opened, so a usage error sends nothing.
struct UsageError {
  std::string message;
};

// Options with a value, and flags; anything else starting with "--" is a usage error.
const std::map<std::string, bool> kTakesValue = {
    {"--host", true},    {"--port", true},     {"--timeout", true}, {"--building", true},
    {"--floor", true},   {"--room", true},     {"--guest", true},   {"--register-id", true},
    {"--checkin", true}, {"--checkout", true}, {"--keep", true},    {"--copy", false}};

// The options only a card issue takes.
const std::vector<std::string> kIssueOptions = {"--building", "--floor",       "--room",
                                                "--guest",    "--register-id", "--checkin",
                                                "--checkout", "--keep",        "--copy"};

// Sorts options and plain words apart in one pass from left to right, so options may stand before
// or after the command.
Arguments Parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Tested on each word in turn: --help wins over mistakes further right, but a bad option to
    // its left is reported first.
    if (cli::AnsweredStandardOption(word, kProgram, kUsage)) {
      parsed.answered = true;
      return parsed;
    }
    // A single dash is a plain word, which lets "raw -" name standard input.
    if (word.rfind("--", 0) != 0) {
      parsed.words.push_back(word);
      continue;
    }
    const auto known = kTakesValue.find(word);
    if (known == kTakesValue.end()) throw UsageError{cli::NotTaken(word)};
    if (!known->second) {
      parsed.options.insert_or_assign(word, std::string(1, '1'));
    } else if (i + 1 < argc) {
      // The next word is the value whatever it looks like, so "--guest --copy" names a guest
      // "--copy" and sets no flag.
      parsed.options[word] = argv[++i];
    } else {
      throw UsageError{word + " needs a value"};
    }
  }
  return parsed;
}

std::string Option(const Arguments& arguments, const std::string& name,
                   const std::string& fallback) {
  const auto found = arguments.options.find(name);
  return found == arguments.options.end() ? fallback : found->second;
}

// Both bounds are allowed values. The fallback goes through the same checks as a typed number.
long Number(const Arguments& arguments, const std::string& name, const std::string& fallback,
            long lowest, long highest) {
  const std::string text = Option(arguments, name, fallback);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // For "80x" the conversion stops at the x and the text is refused. An empty text would otherwise
  // pass as 0, and a number too large for long comes back as the largest long, which is above the
  // limits used here.
  if (text.empty() || *end != '\0' || value < lowest || value > highest) {
    throw UsageError{name + " takes " + std::to_string(lowest) + " to " + std::to_string(highest) +
                     ": " + text};
  }
  return value;
}

// A time option as the gateway reads it; the default when the option is not given.
std::string Time(const Arguments& arguments, const std::string& name, datetime::DateTime fallback) {
  // The default becomes text first, so typed and default times pass the same check. A typed time
  // is returned exactly as given.
  const std::string text = Option(arguments, name, datetime::FormatStamp(fallback));
  if (!datetime::TryParse(text)) {
    throw UsageError{name + " takes a time as \"yyyy-MM-dd hh:mm[:ss]\": " + text};
  }
  return text;
}

// The bytes of a file are taken unchanged, and an empty file gives an empty request rather than an
// error.
std::string ReadAll(const std::string& file) {
  if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError{"cannot read " + file + ": " + std::strerror(errno)};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The count includes the command itself, so 1 means no arguments. There must be at least one word,
// which BuildRequest makes sure of first.
void ExpectWords(const Arguments& arguments, std::size_t count, const char* what) {
  if (arguments.words.size() != count) throw UsageError{arguments.words[0] + " takes " + what};
}

std::string BuildRequest(const Arguments& arguments) {
  if (arguments.words.empty()) throw UsageError{"no command: give issue, read, erase or raw"};
  const std::string& command = arguments.words[0];
  // Refuses an option that would otherwise be silently ignored, as in "read --room 05". This comes
  // before the command is recognised, so a mistyped command with such an option gets this message.
  if (command != "issue") {
    for (const std::string& option : kIssueOptions) {
      if (arguments.options.count(option) != 0) {
        throw UsageError{option + " belongs to issue, not to " + command};
      }
    }
  }
  if (command == "read" || command == "erase") {
    ExpectWords(arguments, 1, "no arguments");
    return command == "read" ? pmsclient::ReadCardRequest() : pmsclient::EraseCardRequest();
  }
  if (command == "raw") {
    ExpectWords(arguments, 2, "one FILE (- for standard input)");
    return ReadAll(arguments.words[1]);
  }
  if (command != "issue") throw UsageError{"unknown command " + command};
  ExpectWords(arguments, 1, "no arguments besides its options");
  // The clock is read once, so the two default times are exactly one day apart. The default
  // check-out counts from now, also when --checkin gives another day.
  const datetime::DateTime now = datetime::Now();
  pmsclient::IssueCard card;
  card.building = Option(arguments, "--building", "00");
  card.floor = Option(arguments, "--floor", "01");
  card.room = Option(arguments, "--room", "01");
  card.guest = Option(arguments, "--guest", "Guest");
  card.registerId = Option(arguments, "--register-id", "");
  card.checkIn = Time(arguments, "--checkin", now);
  card.checkOut = Time(arguments, "--checkout", now + 1);
  // Only the presence of the flag counts, not the text stored for it.
  card.copy = arguments.options.count("--copy") != 0;
  card.keepConnection = Option(arguments, "--keep", "");
  return pmsclient::IssueCardRequest(card);
}

}  // namespace

// Works in two stages: first everything on the command line is checked and the request is built,
// then the gateway is contacted. The variables stand outside the first try because the second
// stage uses them.
int main(int argc, char** argv) {
  std::string request;
  std::string host;
  long port = 0;
  long timeout = 0;
  try {
    const Arguments arguments = Parse(argc, argv);
    if (arguments.answered) return kAnswered;
    host = Option(arguments, "--host", "127.0.0.1");
    // These bounds let the port be cast to uint16_t below without losing digits.
    port = Number(arguments, "--port", "8886", 1, 65535);
    timeout = Number(arguments, "--timeout", "60", 0, 86400);
    request = BuildRequest(arguments);
  } catch (const UsageError& error) {
    return cli::UsageError(kProgram, error.message, kUsage);
  }

  try {
    auto connection =
        tcp::Connect(host, static_cast<uint16_t>(port), std::chrono::seconds(timeout));
    // A zero byte ends the request, as it does the answer. It is added for raw too, so the file
    // need not hold one.
    request.push_back('\0');
    connection->Write(request);
    // The answer is printed without being examined, so one that reports a failure still exits with
    // 0.
    std::cout << connection->ReadUntil('\0', kLongestAnswer) << std::endl;
    return kAnswered;
  } catch (const tcp::ConnectionClosed&) {
    std::cerr << "pms-client: no answer: the gateway closed the connection\n";
  } catch (const tcp::Error& e) {
    std::cerr << "pms-client: no answer: " << e.what() << "\n";
  }
  // Reached only after one of the handlers above has printed its reason.
  return kNoAnswer;
}

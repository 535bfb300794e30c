// tessera-tool: a technician's front end to libtessera.so. Every command names the encoder's
// port and the hotel code; see kUsage.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessera/tessera.h"

namespace {

constexpr const char* kUsage =
    R"(usage: tessera-tool --port N --hotel HEX [options] COMMAND [ARGUMENTS]

  --port N          0 the ProxUsb device, 1..32 serial port COMn, 255 the USB HID encoder
  --hotel HEX       the hotel code, 24 hex digits
  --sector S        the card record's fixed sector (default 0: the card's directory names it)
  --key-mode M      how record writes authenticate (default 0: the encoder's key; 1: key B
                    derived from the card, for sectors prepared with init)

commands:
  version                        the encoder's version text
  check                          whether a card is in the field
  eject                          push the card out
  read                           the card's record as text, its validity mode and value
  number                         the card's number (34 hex digits)
  issue-guest TYPE PERIOD [--word HEX] [--flag HEX] [--extra HEX]
                                 write a guest card: TYPE 6 hex digits (the first is the card
                                 class); PERIOD YYYYMMDDhhmmYYYYMMDDhhmm for classes 8 and 9,
                                 else 16 hex digits; word 4 hex digits, flag 2, extra data 64
                                 (all zero by default)
  change-guest TYPE PERIOD [...] the same over a card of this hotel only
  cancel [NUMBER]                cancel the card (NUMBER as number gives it; read when left out)
  init SECTOR [KEY_A] [--card-type HEX]
                                 give SECTOR the hotel's keys; KEY_A its current key A (12 hex
                                 digits, default FFFFFFFFFFFF); card-type code default 0B
  uninit SECTOR [--card-type HEX]
                                 return SECTOR to the factory keys and access bytes
  read-blocks SECTOR:BLOCK LENGTH [--key-type T] [--key HEX]
                                 LENGTH bytes (a multiple of 16) from the block on, as hex
  write-blocks SECTOR:BLOCK HEX [--key-type T] [--key HEX]
                                 write whole blocks; key type 0 key A (default), 1 key B,
                                 2 and 3 the encoder's key; key default FFFFFFFFFFFF
  dump [--dir DIR]               the data card's event records to sjk.txt or sjk1.txt in DIR
                                 (default: the current directory)
)";

constexpr int kLargestRead = 256;
constexpr int kLastSector = 39;

struct UsageError {
  std::string message;
};

const char* Meaning(int32_t result) {
  switch (result) {
    case TESSERA_OK:
      return "done";
    case TESSERA_REFUSED:
      return "the encoder refused or the card did not answer";
    case TESSERA_NO_CARD:
      return "no card in the field";
    case TESSERA_PORT_FAILED:
      return "the port did not open or the encoder did not answer";
    case TESSERA_BLANK_CARD:
      return "the card is blank";
    case TESSERA_FOREIGN_CARD:
      return "the card belongs to another hotel or carries no lock application";
    case TESSERA_NO_RECORD_COUNT:
      return "the data card carries no record count";
    case TESSERA_BAD_BLOCK_DATA:
      return "the length is not whole blocks, or the trailer's access bytes are inconsistent";
    default:
      return "the USB library failed";
  }
}

bool IsHex(const std::string& text, size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool IsDigits(const std::string& text, size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// Record text may carry raw bytes: printable ones as they are, others escaped.
std::string Printable(const char* text, size_t length) {
  std::string out;
  char escaped[5];
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isprint(c) && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

int Number(const std::string& text, const char* what, int low, int high, int base = 10) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  if (text.empty() || *end != '\0' || value < low || value > high) {
    throw UsageError{std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": " + text};
  }
  return static_cast<int>(value);
}

// The command line after the global options: positional words and "--name value" options.
struct Arguments {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;

  std::string Option(const std::string& name, const std::string& fallback) const {
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
  }
};

struct Global {
  int32_t port = -1;
  std::string hotel;
  int32_t sector = 0;
  int32_t key_mode = 0;
};

int Report(const std::string& command, int32_t result) {
  if (result == TESSERA_OK) return 0;
  std::fprintf(stderr, "tessera-tool: %s: %s (result %d)\n", command.c_str(), Meaning(result),
               result);
  return 1;
}

void Expect(const Arguments& arguments, size_t least, size_t most,
            std::initializer_list<const char*> allowed) {
  if (arguments.words.size() < least || arguments.words.size() > most) {
    throw UsageError{"wrong number of arguments for " + arguments.words[0]};
  }
  for (const auto& [name, value] : arguments.options) {
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; })) {
      throw UsageError{arguments.words[0] + " takes no option " + name};
    }
  }
}

std::string HexArgument(const std::string& text, size_t digits, const char* what) {
  if (!IsHex(text, digits)) {
    throw UsageError{std::string(what) + " takes " + std::to_string(digits) +
                     " hex digits: " + text};
  }
  return text;
}

int Guest(const Arguments& arguments, const Global& global, bool change) {
  Expect(arguments, 3, 3, {"--word", "--flag", "--extra"});
  const std::string type = HexArgument(arguments.words[1], TESSERA_TYPE_DIGITS, "TYPE");
  const std::string& period = arguments.words[2];
  const bool period_text = type[0] == '8' || type[0] == '9';
  if (period_text ? !IsDigits(period, TESSERA_PERIOD_TEXT_LENGTH)
                  : !IsHex(period, TESSERA_PERIOD_HEX_DIGITS)) {
    throw UsageError{period_text ? "PERIOD takes YYYYMMDDhhmmYYYYMMDDhhmm for classes 8 and 9"
                                 : "PERIOD takes 16 hex digits for this card class"};
  }
  const std::string word =
      HexArgument(arguments.Option("--word", "0000"), TESSERA_WORD_DIGITS, "--word");
  const std::string flag =
      HexArgument(arguments.Option("--flag", "00"), TESSERA_FLAG_DIGITS, "--flag");
  const std::vector<uint8_t> extra = HexBytes(
      HexArgument(arguments.Option("--extra", std::string(2 * TESSERA_EXTRA_DATA_SIZE, '0')),
                  2 * TESSERA_EXTRA_DATA_SIZE, "--extra"));
  const auto call = change ? ChangeOHGuest : IssueOHGuest;
  return Report(arguments.words[0], call(type.c_str(), word.c_str(), flag.c_str(), period.c_str(),
                                         extra.data(), global.port));
}

int Read(const Arguments& arguments, const Global& global) {
  Expect(arguments, 1, 1, {});
  char text[TESSERA_CARD_TEXT_SIZE] = {};
  int32_t mode = -1;
  int32_t value = 0;
  const int32_t result = ReadOHCard(text, &mode, &value, global.port);
  if (result != TESSERA_OK) return Report("read", result);
  std::printf("text  %s\n", Printable(text, sizeof text).c_str());
  if (mode >= 0) {
    std::printf("mode  %d\n", mode);
  } else {
    std::printf("mode  - (data card)\n");
  }
  std::printf("value %d\n", value);
  return 0;
}

int CardNumber(const Global& global, std::string& number) {
  char text[TESSERA_CARD_NUMBER_SIZE] = {};
  const int32_t result = getno(text, 0, 0, 0, global.port);
  number = text;
  return result;
}

int Cancel(const Arguments& arguments, const Global& global) {
  Expect(arguments, 1, 2, {});
  std::string number;
  if (arguments.words.size() == 2) {
    number = HexArgument(arguments.words[1], TESSERA_CARD_NUMBER_SIZE - 1, "NUMBER");
  } else if (int32_t result = CardNumber(global, number); result != TESSERA_OK) {
    return Report("cancel", result);
  }
  return Report("cancel", canc(number.c_str(), 0, global.port));
}

int Sector(const std::string& text) { return Number(text, "SECTOR", 0, kLastSector); }

int CardType(const Arguments& arguments) {
  return Number(arguments.Option("--card-type", "0B"), "--card-type", 0, 255, 16);
}

int Init(const Arguments& arguments, const Global& global) {
  Expect(arguments, 2, 3, {"--card-type"});
  const int sector = Sector(arguments.words[1]);
  const std::vector<uint8_t> key =
      HexBytes(HexArgument(arguments.words.size() == 3 ? arguments.words[2] : "FFFFFFFFFFFF",
                           2 * TESSERA_KEY_BYTES, "KEY_A"));
  return Report("init", InitCard(CardType(arguments), sector, key.data(), global.port));
}

int Uninit(const Arguments& arguments, const Global& global) {
  Expect(arguments, 2, 2, {"--card-type"});
  return Report("uninit", UninitCard(CardType(arguments), Sector(arguments.words[1]), global.port));
}

// "SECTOR:BLOCK" as a block address.
int32_t BlockAddress(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw UsageError{"give the block as SECTOR:BLOCK: " + text};
  const int sector = Sector(text.substr(0, colon));
  const int block = Number(text.substr(colon + 1), "BLOCK", 0, sector < 32 ? 3 : 15);
  return sector * 256 + block;
}

std::vector<uint8_t> KeyHeader(const Arguments& arguments) {
  std::vector<uint8_t> header = {
      static_cast<uint8_t>(Number(arguments.Option("--key-type", "0"), "--key-type", 0, 3))};
  const auto key = HexBytes(
      HexArgument(arguments.Option("--key", "FFFFFFFFFFFF"), 2 * TESSERA_KEY_BYTES, "--key"));
  header.insert(header.end(), key.begin(), key.end());
  return header;
}

int ReadBlocks(const Arguments& arguments, const Global& global) {
  Expect(arguments, 3, 3, {"--key-type", "--key"});
  const int32_t address = BlockAddress(arguments.words[1]);
  const int length = Number(arguments.words[2], "LENGTH", TESSERA_BLOCK_SIZE, kLargestRead);
  if (length % TESSERA_BLOCK_SIZE != 0) throw UsageError{"LENGTH must be a multiple of 16"};
  std::vector<uint8_t> buffer = KeyHeader(arguments);
  buffer.resize(static_cast<size_t>(length));
  const int32_t result = ReadData(0, address, length, buffer.data(), global.port);
  if (result != TESSERA_OK) return Report("read-blocks", result);
  for (int at = 0; at < length; at += TESSERA_BLOCK_SIZE) {
    std::printf("%s\n", Hex(buffer.data() + at, TESSERA_BLOCK_SIZE).c_str());
  }
  return 0;
}

int WriteBlocks(const Arguments& arguments, const Global& global) {
  Expect(arguments, 3, 3, {"--key-type", "--key"});
  const int32_t address = BlockAddress(arguments.words[1]);
  const std::string& data = arguments.words[2];
  const size_t bytes = data.size() / 2;
  if (bytes == 0 || bytes % TESSERA_BLOCK_SIZE != 0 || bytes > kLargestRead ||
      !IsHex(data, 2 * bytes)) {
    throw UsageError{"HEX must be whole blocks: a multiple of 32 hex digits"};
  }
  std::vector<uint8_t> buffer = KeyHeader(arguments);
  const auto payload = HexBytes(data);
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  return Report("write-blocks",
                WriteData(0, address, static_cast<int32_t>(bytes), buffer.data(), global.port));
}

int Dump(const Arguments& arguments, const Global& global) {
  Expect(arguments, 1, 1, {"--dir"});
  const std::string dir = arguments.Option("--dir", ".");
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "tessera-tool: dump: cannot enter %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const int32_t result = rdr(global.port);
  if (result != TESSERA_OK) return Report("dump", result);
  const bool plain = access("sjk.txt", F_OK) == 0;
  std::printf("dumped to %s/%s\n", dir.c_str(), plain ? "sjk.txt" : "sjk1.txt");
  return 0;
}

int Simple(const Arguments& arguments, const Global& global) {
  Expect(arguments, 1, 1, {});
  const std::string& command = arguments.words[0];
  if (command == "version") {
    char version[TESSERA_VERSION_SIZE] = {};
    const int32_t result = Get_Version(version, global.port);
    if (result == TESSERA_OK) std::printf("%s\n", Printable(version, sizeof version).c_str());
    return Report(command, result);
  }
  if (command == "check") {
    const int32_t result = ChkCard(global.port);
    if (result == TESSERA_OK) std::printf("a card is in the field\n");
    return Report(command, result);
  }
  if (command == "eject") return Report(command, PopCard(global.port));
  std::string number;
  const int32_t result = CardNumber(global, number);
  if (result == TESSERA_OK) std::printf("%s\n", number.c_str());
  return Report(command, result);
}

int Run(int argc, char** argv) {
  Global global;
  Arguments arguments;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (word.rfind("--", 0) != 0) {
      arguments.words.push_back(word);
      continue;
    }
    if (i + 1 >= argc) throw UsageError{word + " needs a value"};
    const std::string value = argv[++i];
    if (word == "--port") {
      global.port = Number(value, "--port", 0, 255);
      have_port = true;
    } else if (word == "--hotel") {
      global.hotel = HexArgument(value, TESSERA_HOTEL_CODE_DIGITS, "--hotel");
    } else if (word == "--sector") {
      global.sector = Number(value, "--sector", 0, kLastSector);
    } else if (word == "--key-mode") {
      global.key_mode = Number(value, "--key-mode", 0, 255);
    } else {
      arguments.options[word] = value;
    }
  }
  if (!have_port || global.hotel.empty()) throw UsageError{"--port and --hotel are needed"};
  if (arguments.words.empty()) throw UsageError{"no command"};
  ps(global.hotel.c_str());
  SetSector(global.sector);
  SetKeyMode(global.key_mode);

  const std::string& command = arguments.words[0];
  if (command == "read") return Read(arguments, global);
  if (command == "issue-guest") return Guest(arguments, global, false);
  if (command == "change-guest") return Guest(arguments, global, true);
  if (command == "cancel") return Cancel(arguments, global);
  if (command == "init") return Init(arguments, global);
  if (command == "uninit") return Uninit(arguments, global);
  if (command == "read-blocks") return ReadBlocks(arguments, global);
  if (command == "write-blocks") return WriteBlocks(arguments, global);
  if (command == "dump") return Dump(arguments, global);
  if (command == "version" || command == "check" || command == "eject" || command == "number") {
    return Simple(arguments, global);
  }
  throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "tessera-tool: %s\n%s", error.message.c_str(), kUsage);
    return 2;
  }
}

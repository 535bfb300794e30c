// tessera-tool: a technician's front end to the lock card library. Every command names the
// encoder's port and the hotel code; see kUsage. It runs the library's core itself, as the
// shared library's exports do, so that --trace can show every frame the library exchanges.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lockcore/guest_card.h"
#include "platform/cli/cli.h"
#include "platform/serial/serial.h"
#include "platform/textcodec/textcodec.h"
#include "proxusb/ProxUsb.h"
#include "tessera/card/card_operations.h"
#include "tessera/commands/trace_text.h"
#include "tessera/library.h"
#include "tessera/tessera.h"
#include "wire/frame/frame.h"

namespace {

// Turns the command line into global settings and a command's own words and options, sets up the
// process-wide library with them, and calls the command's handler from a table. A handler checks
// its input before it calls the library and throws UsageError when something is wrong, which main
// reports along with the usage text. Results from the library go through Global::Report, which
// gives exit status 0 or 1. A Watch is attached to the library's trace even when nothing is
// printed, because Report asks it why a port failed.
constexpr const char* kProgram = "tessera-tool";
constexpr const char* kUsage =
    R"(usage: tessera-tool --port N --hotel HEX [options] COMMAND [ARGUMENTS]
       tessera-tool --help | --version

  --port N          0 the ProxUsb device, 1..32 serial port COMn, 255 the USB HID encoder
  --hotel HEX       the hotel code, 24 hex digits
  --sector S        the card record's fixed sector (default 0: the card's directory names it)
  --key-mode M      how record writes authenticate (default 0: the encoder's key; 1: key B
                    derived from the card, for sectors prepared with init)
  --trace           every frame sent to the encoder and every reply, decoded, on standard error

commands:
  version                        the encoder's version text
  check                          whether a card is in the field
  eject                          push the card out
  read [--raw]                   the lock card decoded: kind, card number, room, guest, period
                                 (--raw: the card's record text, validity mode and value)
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

// In bytes, and the limit for write-blocks too: 16 blocks of 16 bytes in one call.
constexpr int kLargestRead = 256;
// Sectors count from 0, so this admits the 40 sectors of a 4K MIFARE Classic card.
constexpr int kLastSector = 39;
// Compared with the first hex digit of a card's record text.
constexpr uint8_t kDataCardClass = 0xE;

// Thrown by the parsing helpers and handlers and caught in main, so a helper can give up at any
// depth without passing a status back.
struct UsageError {
  std::string message;
};

// Where the library looks for the encoder on a port, as a technician finds it.
std::string DeviceOf(int32_t port) {
  if (port == TESSERA_PORT_PROXUSB) {
    // The environment variable takes precedence over the built-in device path.
    const char* device = std::getenv(PROXUSB_DEVICE_VARIABLE);
    return device != nullptr ? device : PROXUSB_DEFAULT_DEVICE;
  }
  if (port == TESSERA_PORT_HID) return "the USB HID device VID_04DA&PID_003A";
  // When no path can be given for the port, its COM name still makes a readable message.
  return serial::ComPortPath(port).value_or("COM" + std::to_string(port));
}

std::string PortName(int32_t port) {
  if (port == TESSERA_PORT_PROXUSB) return "USB";
  if (port == TESSERA_PORT_HID) return "HID";
  return "COM" + std::to_string(port);
}

// Watches the library's exchanges: prints them when asked, and remembers whether the port
// opened and answered, which tells a failed open from a silent encoder.
class Watch {
 public:
  explicit Watch(bool print) : print_(print) {}

  // Both flags are overwritten by each event, so they describe the last exchange and not the whole
  // run. A failed open sets opened_ to false but leaves answered_ true, as the event is not a
  // kNoReply.
  void operator()(const tessera::TraceEvent& event) {
    opened_ = event.kind != tessera::TraceEvent::Kind::kOpenFailed;
    answered_ = event.kind != tessera::TraceEvent::Kind::kNoReply;
    if (!print_) return;
    // An open failure is worded here with DeviceOf, so the trace line and the final error message
    // name the same device.
    const std::string line = event.kind == tessera::TraceEvent::Kind::kOpenFailed
                                 ? "cannot open " + DeviceOf(event.port)
                                 : text_.Line(event);
    std::fprintf(stderr, "[%s] %s\n", PortName(event.port).c_str(), line.c_str());
  }

  // What the last exchange says about a TESSERA_PORT_FAILED.
  std::string PortFailure(int32_t port) const {
    // The failed open must be tested first, because answered_ is true in that case and would not
    // reveal it.
    if (!opened_) return "cannot open " + DeviceOf(port);
    if (!answered_) return "no valid reply from the encoder on " + DeviceOf(port);
    return DeviceOf(port);
  }

 private:
  bool print_;
  // Both flags start as true, so a port failure that came with no event at all yields just the
  // device name and claims neither cause.
  bool opened_ = true;
  bool answered_ = true;
  tessera::TraceText text_;
};

// Text for a library result code. Codes without a case of their own fall to the default, so a new
// library code needs a case here to get its own wording.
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

// The length must match exactly and both letter cases pass. The lambda takes unsigned char because
// isxdigit is undefined for negative char values, which bytes above 7F could otherwise become.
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
  // Takes two digits at a time: "01FF" gives 01 and FF. An odd last digit would be dropped and a
  // non-hex pair would make stoul throw, so callers check the text with IsHex first.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Hex(const uint8_t* bytes, size_t length) {
  return wire::frame::HexText(std::span(bytes, length), "");
}

// Record text may carry raw bytes: printable ones as they are, others escaped.
std::string Printable(const char* text, size_t length) {
  std::string out;
  // Room for the backslash, the x, two digits and the terminator.
  char escaped[5];
  // Stops at the first zero byte or at the length, so a buffer filled to its end needs no
  // terminator.
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, as \x5C, so that one in the data cannot be mistaken for the
    // start of an escape.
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
  // The empty text needs its own test: strtol returns 0 for it with end at the terminator, which
  // looks like a valid zero. Trailing characters, as in "12x", leave end short of the terminator.
  // A value too large for long is clamped by strtol and then fails the range test.
  if (text.empty() || *end != '\0' || value < low || value > high) {
    throw UsageError{std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": " + text};
  }
  return static_cast<int>(value);
}

// The command line after the global options: positional words and "--name value" options.
struct Arguments {
  // The first word is the command's name; its arguments start at index 1.
  std::vector<std::string> words;
  // Names keep their leading dashes. An option given twice keeps its last value.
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
  bool trace = false;
  // A reference to the one library of the process, so settings made through it in Run hold for
  // whatever the handler calls.
  tessera::Library& library = tessera::ProcessLibrary();
  // Shared with the trace callback. Run sets it before any handler runs, as Report follows it on a
  // port failure.
  std::shared_ptr<Watch> watch;

  // Turns a library result into the exit status. Success prints nothing, so handlers write their
  // own output; a failure goes to standard error, with the Watch's finding added only for
  // TESSERA_PORT_FAILED.
  int Report(const std::string& command, int32_t result) const {
    if (result == TESSERA_OK) return 0;
    const std::string detail =
        result == TESSERA_PORT_FAILED ? ": " + watch->PortFailure(port) : std::string();
    std::fprintf(stderr, "tessera-tool: %s: %s (result %d)%s\n", command.c_str(), Meaning(result),
                 result, detail.c_str());
    return 1;
  }
};

// The limits count the command's name as well: "read" alone is 1, and a guest command with TYPE
// and PERIOD is 3. At least one word must be present, since the messages use words[0]; Run sees to
// that.
void Expect(const Arguments& arguments, size_t least, size_t most,
            std::initializer_list<const char*> allowed) {
  if (arguments.words.size() < least || arguments.words.size() > most) {
    throw UsageError{"wrong number of arguments for " + arguments.words[0]};
  }
  for (const auto& [name, value] : arguments.options) {
    // Run accepts any option known to some command, so this is where, for example, --word given to
    // read is refused.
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

int Guest(const Arguments& arguments, Global& global, bool change) {
  Expect(arguments, 3, 3, {"--word", "--flag", "--extra"});
  const std::string type = HexArgument(arguments.words[1], TESSERA_TYPE_DIGITS, "TYPE");
  const std::string& period = arguments.words[2];
  // TYPE has passed its length check by now, so it has a first digit to look at.
  const bool period_text = type[0] == '8' || type[0] == '9';
  // The class decides the form of PERIOD: 800000 needs 24 decimal digits, while 400000 needs 16
  // hex digits and is refused with 20.
  if (period_text ? !IsDigits(period, TESSERA_PERIOD_TEXT_LENGTH)
                  : !IsHex(period, TESSERA_PERIOD_HEX_DIGITS)) {
    throw UsageError{period_text ? "PERIOD takes YYYYMMDDhhmmYYYYMMDDhhmm for classes 8 and 9"
                                 : "PERIOD takes 16 hex digits for this card class"};
  }
  const std::string word =
      HexArgument(arguments.Option("--word", "0000"), TESSERA_WORD_DIGITS, "--word");
  const std::string flag =
      HexArgument(arguments.Option("--flag", "00"), TESSERA_FLAG_DIGITS, "--flag");
  // The default is 64 zeros, which become 32 zero bytes.
  const std::vector<uint8_t> extra = HexBytes(
      HexArgument(arguments.Option("--extra", std::string(2 * TESSERA_EXTRA_DATA_SIZE, '0')),
                  2 * TESSERA_EXTRA_DATA_SIZE, "--extra"));
  // These are pointers into this function's locals, which therefore have to stay alive until the
  // call below returns.
  const tessera::CardTexts texts{type.c_str(), word.c_str(), flag.c_str(), period.c_str(),
                                 extra.data()};
  const auto call = change ? tessera::ChangeOHGuest : tessera::IssueOHGuest;
  return global.Report(arguments.words[0], call(global.library, texts, global.port));
}

// "YYYYMMDDhhmm" as "YYYY-MM-DD hh:mm".
std::string Minute(const std::string& stamp) {
  // "203005011400" becomes "2030-05-01 14:00". A stamp shorter than 10 characters would make
  // substr throw.
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2);
}

// The buffer is taken as a reference to an array so that sizeof still gives its full size, which a
// pointer would lose.
void PrintCard(const char (&text)[TESSERA_CARD_TEXT_SIZE], int32_t mode) {
  // The guest decoding is tried first. A card it does not recognise falls through to the class and
  // record text below, even when its class is 8 or 9.
  if (const std::optional<lockcore::GuestCard> guest = lockcore::ParseCardText(text, mode)) {
    std::printf("kind    guest card, %s\n", guest->isCopy ? "a copy" : "new");
    std::printf("card    %u\n", guest->cardNo);
    // Room and guest name are GBK on the card and are converted to UTF-8 for output.
    std::printf("room    %s\n", textcodec::GbkToUtf8(guest->roomCode).c_str());
    std::printf("guest   %s\n", textcodec::GbkToUtf8(guest->guestName).c_str());
    // The period is two stamps run together: the first 12 characters are the start, the rest the
    // end.
    std::printf("period  %s to %s\n", Minute(guest->period.substr(0, 12)).c_str(),
                Minute(guest->period.substr(12)).c_str());
    return;
  }
  // The first character of the record text is the card class as a hex digit, so "8000..." gives 8.
  const int card_class = std::stoi(std::string(1, text[0]), nullptr, 16);
  if (card_class == kDataCardClass) {
    std::printf("kind    data card\n");
  } else {
    std::printf("kind    class %X card, validity mode %d (not a guest card of the lock system)\n",
                card_class, mode);
  }
  std::printf("text    %s\n", Printable(text, sizeof text).c_str());
}

int Read(const Arguments& arguments, Global& global) {
  Expect(arguments, 1, 1, {"--raw"});
  char text[TESSERA_CARD_TEXT_SIZE] = {};
  // A negative mode stands for a data card in the raw output below, so the starting value must not
  // be a valid mode such as 0.
  int32_t mode = -1;
  int32_t value = 0;
  const int32_t result = tessera::ReadOHCard(global.library, text, &mode, &value, global.port);
  if (result != TESSERA_OK) return global.Report("read", result);
  if (arguments.options.count("--raw") == 0) {
    PrintCard(text, mode);
    return 0;
  }
  std::printf("text  %s\n", Printable(text, sizeof text).c_str());
  if (mode >= 0) {
    std::printf("mode  %d\n", mode);
  } else {
    std::printf("mode  - (data card)\n");
  }
  std::printf("value %d\n", value);
  return 0;
}

// Returns the library's result, not an exit status, so that the caller can report it under its own
// command name.
int CardNumber(Global& global, std::string& number) {
  // Zero-filled, so the copy into number ends properly even if nothing was written.
  char text[TESSERA_CARD_NUMBER_SIZE] = {};
  const int32_t result = tessera::GetNo(global.library, text, global.port);
  number = text;
  return result;
}

int Cancel(const Arguments& arguments, Global& global) {
  Expect(arguments, 1, 2, {});
  std::string number;
  if (arguments.words.size() == 2) {
    // The constant counts the terminator, hence one less for the digits: 34.
    number = HexArgument(arguments.words[1], TESSERA_CARD_NUMBER_SIZE - 1, "NUMBER");
  } else if (int32_t result = CardNumber(global, number); result != TESSERA_OK) {
    // Without a number there is nothing to cancel, so a failed read ends the command, reported as
    // cancel.
    return global.Report("cancel", result);
  }
  return global.Report("cancel", tessera::Canc(global.library, number.c_str(), global.port));
}

uint8_t Sector(const std::string& text) {
  // The range check makes the narrowing to one byte lossless.
  return static_cast<uint8_t>(Number(text, "SECTOR", 0, kLastSector));
}

uint8_t CardType(const Arguments& arguments) {
  // Read in base 16, so the default "0B" is 11; the limits 0 and 255 cover one byte.
  return static_cast<uint8_t>(
      Number(arguments.Option("--card-type", "0B"), "--card-type", 0, 255, 16));
}

int Init(const Arguments& arguments, Global& global) {
  Expect(arguments, 2, 3, {"--card-type"});
  const int sector = Sector(arguments.words[1]);
  // The key sent is the sector's current key A: 12 digits become 6 bytes. A shorter one, such as
  // FFFF, is refused before the library is called.
  const std::vector<uint8_t> key =
      HexBytes(HexArgument(arguments.words.size() == 3 ? arguments.words[2] : "FFFFFFFFFFFF",
                           2 * TESSERA_KEY_BYTES, "KEY_A"));
  return global.Report("init", tessera::InitCard(global.library, CardType(arguments), sector,
                                                 key.data(), global.port));
}

int Uninit(const Arguments& arguments, Global& global) {
  Expect(arguments, 2, 2, {"--card-type"});
  // Both values are parsed as arguments of the call, so a bad one throws before UninitCard starts.
  return global.Report("uninit", tessera::UninitCard(global.library, CardType(arguments),
                                                     Sector(arguments.words[1]), global.port));
}

// "SECTOR:BLOCK" as a block address.
int32_t BlockAddress(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw UsageError{"give the block as SECTOR:BLOCK: " + text};
  const int sector = Sector(text.substr(0, colon));
  // Sectors 0 to 31 have four blocks and the larger ones from 32 on have sixteen, so 4:4 is
  // refused while 32:4 is accepted.
  const int block = Number(text.substr(colon + 1), "BLOCK", 0, sector < 32 ? 3 : 15);
  // The sector goes above the low byte and the block into it: 4:1 is 4 * 256 + 1 = 1025.
  return sector * 256 + block;
}

// The bytes that both block calls expect at the front of their buffer: one for the key type, then
// the six of the key, 7 in all.
std::vector<uint8_t> KeyHeader(const Arguments& arguments) {
  std::vector<uint8_t> header = {
      static_cast<uint8_t>(Number(arguments.Option("--key-type", "0"), "--key-type", 0, 3))};
  const auto key = HexBytes(
      HexArgument(arguments.Option("--key", "FFFFFFFFFFFF"), 2 * TESSERA_KEY_BYTES, "--key"));
  header.insert(header.end(), key.begin(), key.end());
  return header;
}

int ReadBlocks(const Arguments& arguments, Global& global) {
  Expect(arguments, 3, 3, {"--key-type", "--key"});
  const int32_t address = BlockAddress(arguments.words[1]);
  const int length = Number(arguments.words[2], "LENGTH", TESSERA_BLOCK_SIZE, kLargestRead);
  // The range alone would let 20 through, which is one block and 4 bytes over.
  if (length % TESSERA_BLOCK_SIZE != 0) throw UsageError{"LENGTH must be a multiple of 16"};
  std::vector<uint8_t> buffer = KeyHeader(arguments);
  // One buffer serves both ways: it carries the key header in and the data out. The length is at
  // least 16, so resizing never cuts off the 7 header bytes.
  buffer.resize(static_cast<size_t>(length));
  const int32_t result = global.library.ReadData(address, length, buffer.data(), global.port);
  if (result != TESSERA_OK) return global.Report("read-blocks", result);
  // Prints one line of 32 hex digits for each block.
  for (int at = 0; at < length; at += TESSERA_BLOCK_SIZE) {
    std::printf("%s\n", Hex(buffer.data() + at, TESSERA_BLOCK_SIZE).c_str());
  }
  return 0;
}

int WriteBlocks(const Arguments& arguments, Global& global) {
  Expect(arguments, 3, 3, {"--key-type", "--key"});
  const int32_t address = BlockAddress(arguments.words[1]);
  const std::string& data = arguments.words[2];
  // The division drops an odd digit, which the IsHex test then catches: 33 digits give 16 bytes,
  // but IsHex asks for exactly 32.
  const size_t bytes = data.size() / 2;
  if (bytes == 0 || bytes % TESSERA_BLOCK_SIZE != 0 || bytes > kLargestRead ||
      !IsHex(data, 2 * bytes)) {
    throw UsageError{"HEX must be whole blocks: a multiple of 32 hex digits"};
  }
  std::vector<uint8_t> buffer = KeyHeader(arguments);
  const auto payload = HexBytes(data);
  // The data follows the header directly, so two blocks make a buffer of 7 + 32 = 39 bytes. The
  // length passed to WriteData counts the data only.
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  return global.Report(
      "write-blocks",
      global.library.WriteData(address, static_cast<int32_t>(bytes), buffer.data(), global.port));
}

int Dump(const Arguments& arguments, Global& global) {
  Expect(arguments, 1, 1, {"--dir"});
  const std::filesystem::path dir = arguments.Option("--dir", ".");
  const int32_t result = tessera::Rdr(global.library, dir, global.port);
  if (result != TESSERA_OK) return global.Report("dump", result);
  const bool plain = std::filesystem::exists(dir / "sjk.txt");
  std::printf("dumped to %s\n", (dir / (plain ? "sjk.txt" : "sjk1.txt")).c_str());
  return 0;
}

// Serves the four commands that take no arguments. Each prints its text only on success and leaves
// failures to Report.
int Simple(const Arguments& arguments, Global& global) {
  Expect(arguments, 1, 1, {});
  const std::string& command = arguments.words[0];
  if (command == "version") {
    char version[TESSERA_VERSION_SIZE] = {};
    const int32_t result = global.library.GetVersion(version, global.port);
    if (result == TESSERA_OK) std::printf("%s\n", Printable(version, sizeof version).c_str());
    return global.Report(command, result);
  }
  if (command == "check") {
    const int32_t result = global.library.ChkCard(global.port);
    if (result == TESSERA_OK) std::printf("a card is in the field\n");
    return global.Report(command, result);
  }
  if (command == "eject") return global.Report(command, global.library.PopCard(global.port));
  // Only "number" is left here, as the table sends no other name to this function. A further
  // command routed here needs its own branch above.
  std::string number;
  const int32_t result = CardNumber(global, number);
  if (result == TESSERA_OK) std::printf("%s\n", number.c_str());
  return global.Report(command, result);
}

// The ports the library serves; any other number it refuses without touching a device.
int32_t PortNumber(const std::string& text) {
  // Numbers outside 0 to 255, such as 256, already fail here; the test below refuses the gap from
  // 33 to 254.
  const int32_t port = Number(text, "--port", 0, 255);
  const bool served =
      port == TESSERA_PORT_PROXUSB || port == TESSERA_PORT_HID || (port >= 1 && port <= 32);
  if (!served) {
    throw UsageError{
        "--port takes 0 (the ProxUsb device), 1 to 32 (COM1 to COM32) or 255 (the "
        "USB HID encoder): " +
        text};
  }
  return port;
}

using Command = int (*)(const Arguments&, Global&);

// Keys are the names typed by the user. The guest commands share one handler, and the lambdas fix
// its last argument; they must capture nothing to convert to the plain function pointer.
const std::map<std::string, Command> kCommands = {
    {"version", Simple},
    {"check", Simple},
    {"eject", Simple},
    {"number", Simple},
    {"read", Read},
    {"issue-guest", [](const Arguments& a, Global& g) { return Guest(a, g, false); }},
    {"change-guest", [](const Arguments& a, Global& g) { return Guest(a, g, true); }},
    {"cancel", Cancel},
    {"init", Init},
    {"uninit", Uninit},
    {"read-blocks", ReadBlocks},
    {"write-blocks", WriteBlocks},
    {"dump", Dump}};

// The options that take a value; those of the commands are each checked by its command.
const std::set<std::string> kValueOptions = {"--port",     "--hotel", "--sector", "--key-mode",
                                             "--word",     "--flag",  "--extra",  "--card-type",
                                             "--key-type", "--key",   "--dir"};

int Run(int argc, char** argv) {
  Global global;
  Arguments arguments;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Answered as soon as it is reached, so neither a command nor --port is needed, and later
    // words are not looked at.
    if (cli::AnsweredStandardOption(word, kProgram, kUsage)) return 0;
    // Anything without two leading dashes is positional, so options may stand before, between or
    // after the command's words.
    if (word.rfind("--", 0) != 0) {
      arguments.words.push_back(word);
      continue;
    }
    if (word == "--trace") {
      global.trace = true;
      continue;
    }
    if (word == "--raw") {
      // The option has no value; its presence in the map is what read tests.
      arguments.options[word] = "";
      continue;
    }
    if (!kValueOptions.count(word)) throw UsageError{cli::NotTaken(word)};
    if (i + 1 >= argc) throw UsageError{word + " needs a value"};
    // The next word is taken as the value whatever it looks like, even if it starts with dashes.
    const std::string value = argv[++i];
    if (word == "--port") {
      global.port = PortNumber(value);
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
  // Must precede the lookup, which reads the first word.
  if (arguments.words.empty()) throw UsageError{"no command"};
  const auto command = kCommands.find(arguments.words[0]);
  if (command == kCommands.end()) throw UsageError{"unknown command " + arguments.words[0]};
  if (!have_port || global.hotel.empty()) throw UsageError{"--port and --hotel are needed"};
  // Settings go to the library only after the command line has passed the checks above, and before
  // the handler makes its first call.
  global.library.Ps(global.hotel.c_str());
  global.library.SetSector(global.sector);
  global.library.SetKeyMode(global.key_mode);
  global.watch = std::make_shared<Watch>(global.trace);
  // The lambda holds its own shared pointer, because the library belongs to the process and may
  // keep the callback after global is gone.
  global.library.SetTrace(
      [watch = global.watch](const tessera::TraceEvent& event) { (*watch)(event); });
  return command->second(arguments, global);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    return cli::UsageError(kProgram, error.message, kUsage);
  }
}

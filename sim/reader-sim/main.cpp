// reader-sim: the fingerprint card reader on a pseudo-terminal, for technicians, integrators and
// process tests. It prints one "linked <link> -> <tty>" line per link, "control <socket>" when it
// takes commands on a socket, and then "ready <tty>"; from then on the line is served until
// SIGINT or SIGTERM. Lines on standard input or the control socket put fingers on the sensor and
// cards in the field while it runs (see kCommandUsage).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cli/sim_cli.h"
#include "sim/reader/reader_on_pty.h"

namespace {

using simcli::Fail;
using simcli::Number;
namespace fw = wire::reader;

constexpr const char* kProgram = "reader-sim";
constexpr const char* kUsage = R"(usage: reader-sim [options]
       reader-sim --help | --version
Serves a simulated fingerprint card reader on a pseudo-terminal.

  --card HEX              a blank fingerprint card with this four-byte identifier in the field
                          at start (default: 9A3C1105)
  --no-card               start with an empty field
  --card-template FILE    the card at start holds this template, as an issue leaves it
  --finger FILE           a finger on the sensor at start, as its 256-byte template file
  --finger-wait MS        how long a capture waits for a finger (default: 8000)
  --level N               VERIFY's security level, 1 to 5 (default: 3)
  --firmware TEXT         the reader's version reply (default: "FPR V2.1.0")
  --eject-removes         EJECT takes the card out of the field
)";

// ParseOptions adds this text to the usage, and Command carries the verbs out; the two lists are
// kept in step by hand.
constexpr const char* kCommandUsage = R"(
Commands, one a line on standard input (answered on standard output) or on the control socket
(answered there):
  finger FILE                        put a finger on the sensor (its template file)
  lift                               lift the finger
  place HEX                          put a blank card with this identifier in the field
  remove                             take the card out of the field
  card-template FILE                 write a template to the card in the field, as an issue does
  save-buffer FILE                   write the reader's template buffer to FILE
  save-card-template FILE            write the template on the card in the field to FILE
)";

// What the command line settles before the simulator starts. An empty `card` means an empty field.
// The default card and the defaults taken from readersim are repeated as text in kUsage, so a
// change to one needs the other.
struct Options {
  simcli::LineOptions line;
  std::optional<mifare::Uid> card = mifare::Uid{0x9A, 0x3C, 0x11, 0x05};
  std::optional<std::string> card_template;
  std::optional<std::string> finger;
  std::chrono::milliseconds finger_wait = readersim::kDefaultFingerWait;
  int level = readersim::kDefaultMatchLevel;
  std::string version = readersim::kDefaultVersion;
  bool eject_removes = false;
};

// The lambda `own` takes the options of this program and returns false for one it does not know.
// It calls value() just for options that have an argument, so `--no-card` and `--eject-removes`
// leave the next word alone.
Options ParseOptions(int argc, char** argv) {
  Options options;
  const auto own = [&](const std::string& option, const std::function<std::string()>& value) {
    if (option == "--card") {
      const std::string text = value();
      options.card = simcli::HexUid(text);
      if (!options.card) Fail("--card takes eight hex digits: " + text);
    } else if (option == "--no-card") {
      options.card.reset();
    } else if (option == "--card-template") {
      options.card_template = value();
    } else if (option == "--finger") {
      options.finger = value();
    } else if (option == "--finger-wait") {
      options.finger_wait = std::chrono::milliseconds(Number(value(), option));
    } else if (option == "--level") {
      options.level = static_cast<int>(Number(value(), option));
    } else if (option == "--firmware") {
      options.version = value();
    } else if (option == "--eject-removes") {
      options.eject_removes = true;
    } else {
      return false;
    }
    return true;
  };
  simcli::ParseCommandLine(argc, argv, std::string(kUsage) + simcli::kLineUsage + kCommandUsage,
                           options.line, own);
  // Checked after the whole line is read, so the order of the options does not matter: `--no-card`
  // is caught before or after `--card-template`, while a later `--card` puts a card back and
  // satisfies it.
  if (options.card_template && !options.card) Fail("--card-template needs a card in the field");
  return options;
}

// Returns the template only when the file has exactly kTemplateLength bytes; otherwise it gives
// nullopt with *error set.
std::optional<fw::Template> LoadTemplate(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  // One byte more than a template, so a longer file is told apart. read, unlike a stream
  // iterator, turns a file that cannot be read (a directory, say) into a short count.
  std::vector<char> bytes(fw::kTemplateLength + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // gcount is what read really got. With 256-byte templates, a 200-byte file gives 200 and a
  // 300-byte file stops at 257; neither equals 256, so both are refused.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() != fw::kTemplateLength) {
    *error = path + " holds " + std::to_string(bytes.size()) + " bytes, not a template";
    return std::nullopt;
  }
  fw::Template finger;
  std::copy(bytes.begin(), bytes.end(), finger.begin());
  return finger;
}

// Replaces any file at `path`. *error is touched only on failure.
bool SaveTemplate(const std::string& path, const fw::Template& finger, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(finger.data()), finger.size());
  // Closing flushes the buffered bytes, so a full disk shows up in the stream's state before it is
  // tested below.
  out.close();
  if (!out) *error = "cannot write " + path;
  return static_cast<bool>(out);
}

// The card in the field with the template written as an issue writes it.
void WriteCardTemplate(readersim::Reader& reader, readersim::FingerprintCard card,
                       const fw::Template& finger) {
  // The marker and flag go in along with the template because the reader loads a template from a
  // card only when both its info record and `finger` say there is one. The issue parameters kept
  // in that record stay as they were.
  card.finger = finger;
  card.info[fw::kCardInfoMarkerAt] = fw::kCardInfoTemplateMarker;
  card.info[fw::kCardInfoFlagAt] = fw::kCardInfoTemplateFlag;
  reader.PlaceCard(std::move(card));
}

// Carries out one command line and returns its one-line answer, which starts with "ok" or "error".
// Words are split at white space, so a file name cannot contain a space, and anything after the
// second word is ignored. A verb that lacks its argument falls through to the unknown-command
// answer.
std::string Command(readersim::Reader& reader, const std::string& line) {
  std::istringstream words(line);
  std::string verb, argument;
  words >> verb >> argument;
  std::string error;
  if (verb == "finger" && !argument.empty()) {
    // The file is read before the reader is touched, so a bad one leaves the present finger in
    // place.
    const auto finger = LoadTemplate(argument, &error);
    if (!finger) return "error " + error;
    reader.PlaceFinger(*finger);
    return "ok finger " + argument;
  }
  if (verb == "lift") {
    reader.LiftFinger();
    return "ok lifted";
  }
  if (verb == "place" && !argument.empty()) {
    const auto uid = simcli::HexUid(argument);
    if (!uid) return "error a card identifier is eight hex digits: " + argument;
    // Takes the place of a card already in the field; no `remove` is needed first.
    reader.PlaceCard(readersim::FingerprintCard::Blank(*uid));
    return "ok placed " + argument;
  }
  // An empty field is not an error, so a script can send `remove` without knowing the state.
  if (verb == "remove") return reader.RemoveCard() ? "ok removed" : "ok no card";
  if (verb == "card-template" && !argument.empty()) {
    const auto finger = LoadTemplate(argument, &error);
    if (!finger) return "error " + error;
    // Card() hands out a copy, so the change takes effect only when WriteCardTemplate places the
    // card again.
    auto card = reader.Card();
    if (!card) return "error no card in the field";
    WriteCardTemplate(reader, std::move(*card), *finger);
    return "ok card-template " + argument;
  }
  if (verb == "save-buffer" && !argument.empty()) {
    if (!SaveTemplate(argument, reader.TemplateBuffer(), &error)) return "error " + error;
    return "ok saved " + argument;
  }
  if (verb == "save-card-template" && !argument.empty()) {
    const auto card = reader.Card();
    // An empty field and a card without a template get the same answer.
    if (!card || !card->finger) return "error no template on a card in the field";
    if (!SaveTemplate(argument, *card->finger, &error)) return "error " + error;
    return "ok saved " + argument;
  }
  return "error unknown command: " + line;
}

// Brings the reader to its state at start. The code after each Fail dereferences the value just
// tested, so it relies on Fail not returning.
void SetUp(readersim::Reader& reader, const Options& options) {
  std::string error;
  reader.SetVersion({options.version.begin(), options.version.end()});
  reader.SetMatchLevel(options.level);
  reader.SetFingerWait(options.finger_wait);
  reader.SetEjectRemovesCard(options.eject_removes);
  if (options.finger) {
    const auto finger = LoadTemplate(*options.finger, &error);
    if (!finger) Fail(error);
    reader.PlaceFinger(*finger);
  }
  if (options.card) {
    // The card is completed before it is placed, so the reader goes from an empty field straight
    // to the finished card.
    auto card = readersim::FingerprintCard::Blank(*options.card);
    if (options.card_template) {
      const auto finger = LoadTemplate(*options.card_template, &error);
      if (!finger) Fail(error);
      WriteCardTemplate(reader, std::move(card), *finger);
    } else {
      reader.PlaceCard(std::move(card));
    }
  }
}

}  // namespace

// The command line is parsed before a pseudo-terminal is opened, so a bad option leaves nothing to
// undo. SetUp comes before StartServing, so a client that waits for the "ready" line finds the
// finger and card in place.
int main(int argc, char** argv) {
  simcli::SetProgramName(kProgram);
  const Options options = ParseOptions(argc, argv);
  // Declared before `sim`, so it is destroyed after it: locals go in reverse order.
  const stopsignal::Catcher stop;

  std::string error;
  auto sim = readersim::ReaderOnPty::Start(&error);
  if (!sim) Fail(error);
  SetUp(sim->reader(), options);
  // Declared after `sim`, so it goes first.
  const std::unique_ptr<simcli::ControlSocket> control =
      simcli::StartServing(sim->host(), sim->link(), options.line);

  simcli::ServeCommands(
      stop, [&](const std::string& line) { return Command(sim->reader(), line); }, control.get());
  // Serving ends while the reader and the control socket still exist, ahead of the destructors.
  sim->StopServing();
  return 0;
}

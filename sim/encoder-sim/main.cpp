// encoder-sim: the card encoder on a pseudo-terminal, for technicians, the gateway's ./run and
// process tests. It prints one "linked <link> -> <tty>" line per link, "control <socket>" when it
// takes commands on a socket, and then "ready <tty>"; from then on the line is served until
// SIGINT or SIGTERM. Lines on standard input or the control socket steer the card in the field
// while it runs, and encoder-sim --send gives it one (see kCommandUsage).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cli/sim_cli.h"
#include "sim/encoder/encoder_on_pty.h"
#include "sim/lockcards/lock_cards.h"

namespace {

constexpr const char* kProgram = "encoder-sim";
// ParseOptions joins this with kLineUsage and kCommandUsage; both of those begin with a newline,
// which leaves a blank line between the parts.
constexpr const char* kUsage = R"(usage: encoder-sim [options]
       encoder-sim --help | --version
Serves a simulated card encoder on a pseudo-terminal.

  --card CARD             the card in the field at start (default: blank1k), one of
                            blank1k, blank4k   a factory-fresh card
                            FILE.mfd           a card dump (1024 or 4096 bytes)
                            mad1k:S, mad4k:S   a card whose MAD (version 1, version 2) names
                                               sector S for the lock application
                            own1k:S, own4k:S   the same through the own directory (sectors from
                                               32 on through a continuation in sector 15)
                            data:N[:TT]        a 4K data card of the hotel (--hotel) with N
                                               records counted ("none": no count), record byte
                                               0 = TT (hex, default E1), its record in sector 5
  --no-card               start with an empty field
  --uid HEX               the four-byte UID of a blank card (default: C17E5A7D)
  --save FILE.mfd         write the card image there after every write and at exit
  --journal FILE          append a line to FILE after every write that changed the card: the
                          card's whole image in hex (for soak tools that follow every state)
  --firmware TEXT         the encoder's version text (default: "KT READER V4.1.5")
  --eject-removes         EJECT takes the card out of the field
  --key A:HEX | B:HEX     a key (twelve hex digits) the encoder tries on its own for key
                          types 2 and 3, before the factory key A; repeatable
  --hotel HEX             the hotel code (24 hex digits, the first four count) the encoder is
                          set up for: for key types 2 and 3 it also tries the keys the hotel's
                          sector preparation derives from each card's serial
)";

constexpr const char* kCommandUsage = R"(
Commands, one a line on standard input (answered on standard output) or on the control socket
(answered there):
  place CARD                         put a card in the field (replacing the one there)
  remove                             take the card out of the field
  lift [MS]                          take the card out of the field and keep it; with MS it
                                     is back in the field MS milliseconds later
  lower                              put the lifted card back
  lift-after-writes N [MS]           lift the card right after the next N card writes, as a
                                     clerk taking it away while a record is written
  save FILE.mfd                      write the card image
  status                             what is in the field
)";

// Options are applied left to right over these defaults, so the later one wins: --no-card after
// --card leaves the field empty, --card after --no-card fills it. An absent save or journal means
// that file is not written.
struct Options {
  simcli::LineOptions line;
  std::optional<std::string> card = "blank1k";
  mifare::Uid uid = {0xC1, 0x7E, 0x5A, 0x7D};
  std::optional<std::string> save;
  std::optional<std::string> journal;
  std::string version = encodersim::kDefaultVersion;
  bool eject_removes = false;
  std::vector<encodersim::SuppliedKey> keys;
  // When absent, the encoder gets no hotel keys, and data cards are made with a value-initialised
  // code.
  std::optional<lockcards::HotelCode> hotel;
};

using simcli::Fail;
using simcli::Number;

// The length is tested first, so the indexing after it stays inside the text. "A:" and twelve
// digits make 14 characters; key byte 0 comes from characters 2 and 3, byte 5 from 12 and 13. The
// digits are already checked when Number reads them, so it cannot fail there.
encodersim::SuppliedKey ParseKey(const std::string& text) {
  if (text.size() != 2 + 2 * mifare::kKeySize || text[1] != ':' ||
      (text[0] != 'A' && text[0] != 'B') ||
      text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
    Fail("--key takes A:HEX or B:HEX with twelve hex digits");
  }
  encodersim::SuppliedKey key{text[0] == 'A' ? mifare::KeySlot::kA : mifare::KeySlot::kB, {}};
  for (size_t i = 0; i < mifare::kKeySize; ++i) {
    key.key[i] = static_cast<uint8_t>(Number(text.substr(2 + 2 * i, 2), "--key", 16));
  }
  return key;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  // Called just for options the shared set did not take; returning false makes ParseCommandLine
  // report the option and exit.
  const auto own = [&](const std::string& option, const std::function<std::string()>& value) {
    if (option == "--card") {
      options.card = value();
    } else if (option == "--no-card") {
      options.card.reset();
    } else if (option == "--uid") {
      const auto uid = simcli::HexUid(value());
      if (!uid) Fail("--uid takes eight hex digits");
      options.uid = *uid;
    } else if (option == "--save") {
      options.save = value();
    } else if (option == "--journal") {
      options.journal = value();
    } else if (option == "--firmware") {
      options.version = value();
    } else if (option == "--eject-removes") {
      options.eject_removes = true;
    } else if (option == "--key") {
      options.keys.push_back(ParseKey(value()));
    } else if (option == "--hotel") {
      const std::string text = value();
      options.hotel = lockcards::ParseHotelCode(text);
      if (!options.hotel) Fail("--hotel takes the hotel code in hex digits: " + text);
    } else {
      return false;
    }
    return true;
  };
  simcli::ParseCommandLine(argc, argv, std::string(kUsage) + simcli::kLineUsage + kCommandUsage,
                           options.line, own);
  return options;
}

// What a new card is made of besides its kind.
struct CardMaker {
  // Given to blank, directory and data cards; a card loaded from a dump file does not get it.
  mifare::Uid uid;
  lockcards::HotelCode hotel;
};

// Accepts the sectors an application may use: 1 to 15 on a 1K card, 1 to 39 except 16 on a 4K
// card. Sectors 0 and 16 are where a MAD is kept. At most two digits reach stoi, so it cannot
// throw.
std::optional<int> SectorNumber(const std::string& text, int sectors) {
  if (text.empty() || text.size() > 2 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int sector = std::stoi(text);
  if (sector < 1 || sector >= sectors || sector == 16) return std::nullopt;
  return sector;
}

std::optional<uint8_t> HexByte(const std::string& text) {
  if (text.size() != 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(std::stoul(text, nullptr, 16));
}

// A lock card "KIND:ARGUMENTS" (see kUsage).
std::optional<mifare::ClassicCard> MakeLockCard(const std::string& kind, const std::string& rest,
                                                const CardMaker& maker, std::string* error) {
  const bool large = kind.ends_with("4k");
  const mifare::CardSize size = large ? mifare::CardSize::k4K : mifare::CardSize::k1K;
  if (kind == "mad1k" || kind == "mad4k" || kind == "own1k" || kind == "own4k") {
    const auto sector = SectorNumber(rest, mifare::SectorCount(size));
    // own4k also refuses sector 15, because the own directory's continuation for sectors from 32
    // on lies there. own1k has no such continuation and may use it.
    if (!sector || (kind == "own4k" && *sector == 15)) {
      *error = kind + ": no such application sector: " + rest;
      return std::nullopt;
    }
    auto card = mifare::ClassicCard::Blank(size, maker.uid);
    if (kind.starts_with("mad")) {
      lockcards::WriteMad(card, large ? lockcards::MadVersion::k2 : lockcards::MadVersion::k1,
                          *sector);
    } else {
      lockcards::WriteOwnDirectory(card, *sector);
    }
    return card;
  }
  if (kind == "data") {
    lockcards::DataCardSetup setup{.uid = maker.uid, .hotel = maker.hotel};
    const auto colon = rest.find(':');
    // Without a colon substr(0, npos) yields the whole of rest: "12" means 12 records and byte E1,
    // "12:E2" the same count with E2. A colon with nothing after it gives an empty byte, which
    // HexByte refuses.
    const std::string count = rest.substr(0, colon);
    const std::string type0 = colon == std::string::npos ? "E1" : rest.substr(colon + 1);
    // The tests run left to right, so stoul sees one to five digits and cannot throw, and "none"
    // does not reach it. The largest count taken is 65534, which fits the uint16_t below.
    const bool count_ok =
        count == "none" ||
        (!count.empty() && count.size() <= 5 &&
         count.find_first_not_of("0123456789") == std::string::npos && std::stoul(count) < 0xFFFF);
    const auto type0_byte = HexByte(type0);
    if (!count_ok || !type0_byte) {
      *error = "data takes N (below 65535, or none) and an optional record byte 0 in hex: " + rest;
      return std::nullopt;
    }
    if (count != "none") setup.record_count = static_cast<uint16_t>(std::stoul(count));
    setup.type0 = *type0_byte;
    return lockcards::DataCard(setup);
  }
  *error = "unknown card " + kind + ":" + rest;
  return std::nullopt;
}

// A card from "blank1k", "blank4k", a lock card kind or a dump file.
std::optional<mifare::ClassicCard> MakeCard(const std::string& what, const CardMaker& maker,
                                            std::string* error) {
  if (what == "blank1k") return mifare::ClassicCard::Blank(mifare::CardSize::k1K, maker.uid);
  if (what == "blank4k") return mifare::ClassicCard::Blank(mifare::CardSize::k4K, maker.uid);
  const auto colon = what.find(':');
  // The .mfd ending wins over the colon, so "a:b.mfd" is loaded as a file. A word without a colon
  // that is neither of the two blanks, such as "blank2k", is tried as a file name too.
  if (colon != std::string::npos && !what.ends_with(".mfd")) {
    return MakeLockCard(what.substr(0, colon), what.substr(colon + 1), maker, error);
  }
  return mifare::ClassicCard::Load(what, error);
}

// Milliseconds given to a command; nullopt when none (or no number) was given.
std::optional<std::chrono::milliseconds> Milliseconds(const std::string& text) {
  // Nine digits at most keep the value at 999999999 or below, which also fits an int; Command
  // relies on that when it reads a count of writes with this function.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::stoul(text));
}

// One line of hex: the card image after a write. A simulator killed while it appends may leave
// the last line cut short; a reader drops a line of the wrong length.
void AppendToJournal(const std::string& path, const mifare::ClassicCard& card) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  // The high half goes first, so 0x5A adds "5A"; a 1024-byte image becomes 2048 digits.
  for (const uint8_t byte : card.image()) {
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  line += '\n';
  // The file is opened for appending and closed again for each record, so earlier records have
  // left the program's buffers if it is killed later.
  std::ofstream(path, std::ios::binary | std::ios::app) << line << std::flush;
}

// Splits the line into up to three words and answers with one line whose start, "ok" or "error",
// decides the exit status of --send. A verb whose needed argument is missing or malformed matches
// no branch and falls to the last return: "lift soon" gives "error unknown command: lift soon".
std::string Command(encodersim::Encoder& encoder, const std::string& line, const CardMaker& maker) {
  std::istringstream words(line);
  std::string verb, argument, more;
  words >> verb >> argument >> more;
  std::string error;
  if (verb == "place" && !argument.empty()) {
    // The new card is made before the field is touched, so a bad name leaves the card already
    // there in place.
    auto card = MakeCard(argument, maker, &error);
    if (!card) return "error " + error;
    encoder.PlaceCard(std::move(*card));
    return "ok placed " + argument;
  }
  if (verb == "remove") {
    return encoder.RemoveCard() ? "ok removed" : "ok no card";
  }
  if (verb == "lift" && (argument.empty() || Milliseconds(argument))) {
    return encoder.LiftCard(Milliseconds(argument)) ? "ok lifted" : "ok no card";
  }
  if (verb == "lower") {
    return encoder.LowerCard() ? "ok lowered" : "ok nothing lifted";
  }
  if (verb == "lift-after-writes" && Milliseconds(argument) &&
      (more.empty() || Milliseconds(more))) {
    // Milliseconds serves as a plain number parser for the count: "lift-after-writes 2 500" passes
    // 2 writes and a return after 500 ms. Without a third word the second argument is nullopt.
    encoder.LiftAfterWrites(static_cast<int>(Milliseconds(argument)->count()), Milliseconds(more));
    return "ok lifting after " + argument + " writes";
  }
  if (verb == "save" && !argument.empty()) {
    auto card = encoder.Card();
    if (!card) return "error no card in the field";
    return card->Save(argument, &error) ? "ok saved " + argument : "error " + error;
  }
  if (verb == "status" && argument.empty()) {
    const auto card = encoder.Card();
    if (!card) return "ok no card";
    const mifare::Uid uid = card->uid();
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", uid[0], uid[1], uid[2], uid[3]);
    return std::string("ok card ") + (card->size() == mifare::CardSize::k4K ? "4k" : "1k") +
           " uid " + text;
  }
  return "error unknown command: " + line;
}

}  // namespace

// The encoder is set up before StartServing, so its keys, card and change callback are in place
// when "ready" is printed, and a starting card that cannot be made ends the program before a link
// is created.
int main(int argc, char** argv) {
  simcli::SetProgramName(kProgram);
  const Options options = ParseOptions(argc, argv);
  const stopsignal::Catcher stop;

  const CardMaker maker{options.uid, options.hotel.value_or(lockcards::HotelCode{})};
  std::string error;
  auto sim = encodersim::EncoderOnPty::Start(&error);
  if (!sim) Fail(error);
  encodersim::Encoder& encoder = sim->encoder();
  encoder.SetVersion(options.version);
  encoder.SetEjectRemovesCard(options.eject_removes);
  if (!options.keys.empty() || options.hotel) {
    // The given keys first, then the hotel's (which end with the factory key) or the factory key.
    const encodersim::KeySupplier then =
        options.hotel ? lockcards::HotelKeys(*options.hotel) : encodersim::FactoryKeys;
    // Captures by value because the supplier is used after this block has ended, while then is a
    // local of the block.
    encoder.SetKeySupplier(
        [keys = options.keys, then](const mifare::Uid& uid, int sector, encodersim::KeyUse use) {
          // A fresh copy for each call, so keys added for one sector do not pile up in the next
          // call.
          auto all = keys;
          for (const auto& key : then(uid, sector, use)) all.push_back(key);
          return all;
        });
  }
  if (options.card) {
    auto card = MakeCard(*options.card, maker, &error);
    if (!card) Fail(error);
    encoder.PlaceCard(std::move(*card));
  }
  if (options.save || options.journal) {
    encoder.SetCardChanged(
        [save = options.save, journal = options.journal](const mifare::ClassicCard& card) {
          std::string save_error;
          // A failed save is only reported: the journal line is still written and the simulator
          // keeps running.
          if (save && !card.Save(*save, &save_error)) {
            std::cerr << "encoder-sim: " << save_error << "\n";
          }
          if (journal) AppendToJournal(*journal, card);
        });
  }

  // Declared after sim and therefore destroyed before it, so the socket is gone before the encoder
  // is.
  const std::unique_ptr<simcli::ControlSocket> control =
      simcli::StartServing(sim->host(), sim->link(), options.line);

  // Blocks until a stop signal; the end of standard input alone does not end it. The handler can
  // hold main's locals by reference because it is used only during this call.
  simcli::ServeCommands(
      stop, [&](const std::string& line) { return Command(encoder, line, maker); }, control.get());

  sim->StopServing();
  if (options.save) {
    // With no card to be had nothing is written, and an existing file stays as it was. A failure
    // is reported but leaves the exit status at 0.
    if (auto card = encoder.Card(); card && !card->Save(*options.save, &error)) {
      std::cerr << "encoder-sim: " << error << "\n";
    }
  }
  return 0;
}

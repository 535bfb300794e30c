// encoder-sim as a process: started with a COM link, driven through libtessera's C interface
// and its standard input, stopped with SIGTERM.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/cli/testing/child_process.h"
#include "sim/mifare/classic_card.h"
#include "tessera/tessera.h"
#include "tools/testing/program_run.h"

namespace {

class SimProcess : public simtesting::ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> arguments)
      : ChildProcess(ENCODER_SIM_PATH, std::move(arguments)) {}
};

class EncoderSimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the path has to sit in a writable string, which
    // afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "encoder-sim-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Set before any simulator starts or library call is made, so that COM names lead into this
    // test's own directory and leave the machine's ports alone.
    setenv("COMPORT_DIR", dir_.c_str(), 1);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so a leftover link to a
  // terminal or to /dev/null costs nothing outside the directory.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // rdr writes its dump into the current directory.
  int32_t DumpDataCardHere(int32_t port) {
    // The current directory belongs to the whole process, so it is put back before the result is
    // returned.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const int32_t result = rdr(port);
    std::filesystem::current_path(previous);
    return result;
  }

  std::filesystem::path dir_;
};

TEST_F(EncoderSimProcess, ServesAComPortUntilStoppedAndSavesItsCard) {
  const auto saved = dir_ / "card.mfd";
  SimProcess sim(
      {"--link", "COM7", "--firmware", "V4.1.4", "--uid", "0A0B0C0D", "--save", saved.string()});
  ASSERT_TRUE(sim.started());
  const std::vector<std::string> lines = sim.ReadUntilReady();
  // Start-up prints three lines in a fixed order: the link, the control socket and, last, the
  // terminal that is ready.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("linked " + (dir_ / "COM7").string() + " -> /dev/pts/", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "control " + (dir_ / "COM7.control").string());
  const std::string ready = lines[2];
  ASSERT_EQ(ready.rfind("ready /dev/pts/", 0), 0u) << ready;
  // substr(6) skips "ready " and leaves the terminal's path, which must be exactly what the COM
  // link points to.
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "COM7"), ready.substr(6));

  char version[60] = {};
  ASSERT_EQ(Get_Version(version, 7), TESSERA_OK);
  EXPECT_STREQ(version, "V4.1.4");
  // The buffer is a seven-byte key header followed by the data: key type 0, six key bytes of 0xFF,
  // then the block from offset 7.
  uint8_t write[7 + 16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fill(write + 7, write + 23, 0x3C);
  // The address carries the sector in its high byte and the block in its low byte: 4 * 256 + 1 is
  // sector 4, block 1, the block read back from the saved file below.
  ASSERT_EQ(WriteData(0, 4 * 256 + 1, 16, write, 7), TESSERA_OK);

  sim.Send("remove");
  EXPECT_EQ(sim.ReadLine(), "ok removed");
  EXPECT_EQ(ChkCard(7), TESSERA_NO_CARD);
  // The simulator is still running here, so this also shows that the save file is written before
  // shutdown and can be loaded as a card.
  sim.Send("place " + saved.string());
  EXPECT_EQ(sim.ReadLine(), "ok placed " + saved.string());
  EXPECT_EQ(ChkCard(7), TESSERA_OK);
  sim.Send("place missing.mfd");
  EXPECT_EQ(sim.ReadLine().rfind("error missing.mfd", 0), 0u);

  EXPECT_EQ(sim.Stop(), 0);
  // symlink_status looks at the link itself. A plain exists would follow it, and a dangling link
  // left behind would pass as removed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "COM7")));
  std::string error;
  // Loaded only after Stop, when the process has ended and can no longer write to the file.
  const auto card = mifare::ClassicCard::Load(saved, &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->uid(), (mifare::Uid{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(card->RawBlock(4, 1)[0], 0x3C);
}

// What a soak tool follows: the card lifted and lowered, taken away in the middle of writes, and
// every state it went through in the journal.
TEST_F(EncoderSimProcess, LiftsTheCardOnRequestAndJournalsEveryChange) {
  const auto journal = dir_ / "journal";
  SimProcess sim({"--link", "COM3", "--journal", journal.string()});
  ASSERT_TRUE(sim.started());
  ASSERT_FALSE(sim.ReadUntilReady().empty());
  sim.Send("lift");
  EXPECT_EQ(sim.ReadLine(), "ok lifted");
  EXPECT_EQ(ChkCard(3), TESSERA_NO_CARD);
  sim.Send("lower");
  EXPECT_EQ(sim.ReadLine(), "ok lowered");
  EXPECT_EQ(ChkCard(3), TESSERA_OK);

  // The count is of write commands, not blocks: the 32-byte write below covers two blocks,
  // succeeds as a whole, and only then is the card gone.
  sim.Send("lift-after-writes 1");
  EXPECT_EQ(sim.ReadLine(), "ok lifting after 1 writes");
  uint8_t write[7 + 32] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::fill(write + 7, write + 39, 0x3C);
  EXPECT_EQ(WriteData(0, 4 * 256, 32, write, 3), TESSERA_OK);
  EXPECT_EQ(WriteData(0, 4 * 256, 32, write, 3), TESSERA_NO_CARD);
  // The card is already away, so there is nothing to lift. The request is still answered with ok,
  // and the card set aside stays available to the lower that follows.
  sim.Send("lift 1");
  EXPECT_EQ(sim.ReadLine(), "ok no card");
  sim.Send("lower");
  EXPECT_EQ(sim.ReadLine(), "ok lowered");
  sim.Send("lift x");
  EXPECT_EQ(sim.ReadLine().rfind("error ", 0), 0u);
  EXPECT_EQ(sim.Stop(), 0);

  std::ifstream lines(journal);
  std::vector<std::string> states;
  for (std::string line; std::getline(lines, line);) states.push_back(line);
  // One successful write gives one line. The lifts, the lowerings and the write that found no card
  // add none.
  ASSERT_EQ(states.size(), 1u);
  // Each byte of the 1024-byte card image is two hex digits, 2048 characters in all.
  EXPECT_EQ(states[0].size(), 2 * 1024u);
  std::string written;
  for (int i = 0; i < 32; ++i) written += "3C";
  // Sector 4 starts at byte 4 * 4 * 16 = 256, which is character 512; the 32 bytes written take up
  // the next 64 characters.
  EXPECT_EQ(states[0].substr(2 * 4 * 4 * 16, written.size()), written);  // sector 4, blocks 0, 1
}

TEST_F(EncoderSimProcess, PacesTheLineAndMisbehavesOnRequest) {
  // --only-command narrows --silent to one command code: the version request goes unanswered and
  // fails as a port error, while the card check on the same line still works.
  SimProcess sim({"--link", "COM2", "--baud", "19200", "--silent", "--only-command", "F3", "--card",
                  "blank4k"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.Ready());
  char version[60] = {};
  EXPECT_EQ(Get_Version(version, 2), TESSERA_PORT_FAILED);
  EXPECT_EQ(ChkCard(2), TESSERA_OK);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(EncoderSimProcess, SuppliesTheKeysItIsGivenForKeyTypesTwoAndThree) {
  // A card whose sector 4 only key B writes.
  auto card = mifare::ClassicCard::Blank(mifare::CardSize::k1K, {1, 2, 3, 4});
  // A sector trailer holds key A in its first six bytes, then the access bytes, then key B in its
  // last six. Those last six, B0 to B5, are what --key hands to the simulator below.
  card.SetRawBlock(4, 3,
                   {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x08, 0x77, 0x8F, 0xFF, 0xB0, 0xB1, 0xB2,
                    0xB3, 0xB4, 0xB5});
  const auto path = dir_ / "hotel.mfd";
  std::string error;
  ASSERT_TRUE(card.Save(path, &error)) << error;
  // For key type 3 the encoder ignores the key bytes of the header and tries the keys it was
  // supplied with, so only the first byte matters for access.
  uint8_t write[7 + 16] = {3};  // key type 3: the encoder's own key
  // The same write runs against two fresh simulators: refused without a key, accepted once key B
  // is supplied. The card file is the same for both.
  for (const char* key : {"", "B:B0B1B2B3B4B5"}) {
    std::vector<std::string> arguments = {"--link", "COM4", "--card", path.string()};
    if (*key != '\0') arguments.insert(arguments.end(), {"--key", key});
    SimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.Ready());
    EXPECT_EQ(WriteData(0, 4 * 256, 16, write, 4), *key == '\0' ? TESSERA_REFUSED : TESSERA_OK)
        << key;
    EXPECT_EQ(sim.Stop(), 0);
  }
}

TEST_F(EncoderSimProcess, ServesLockCardsWithTheHotelsKeys) {
  SimProcess sim({"--link", "COM6", "--hotel", "0123456789ABCDEF01234567", "--card", "mad1k:4"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.Ready());
  ps("0123456789ABCDEF01234567");
  const uint8_t factory[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(InitCard(0x0B, 4, factory, 6), TESSERA_OK);
  // Key mode 0: the encoder finds the sector through the MAD and writes with the hotel's key B.
  const uint8_t extra[32] = {};
  // The asserts form a chain: the record issued here is the one getno reads back two lines on, so
  // a failure must end the test at once.
  ASSERT_EQ(IssueOHGuest("800000", "0001", "00", "200808181415200808221200", extra, 6), TESSERA_OK);
  char text[35] = {};
  ASSERT_EQ(getno(text, 0, 0, 0, 6), TESSERA_OK);
  EXPECT_EQ(std::string(text), "8000000123000100151412110012161100");

  sim.Send("place data:500");
  EXPECT_EQ(sim.ReadLine(), "ok placed data:500");
  ASSERT_EQ(DumpDataCardHere(6), TESSERA_OK);
  // The exact size, 68 + 8280 = 8348 bytes, catches a dump that is cut short or has records too
  // many.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "sjk.txt"), 68u + 414 * 20);
  sim.Send("place data:none:E2");
  EXPECT_EQ(sim.ReadLine(), "ok placed data:none:E2");
  EXPECT_EQ(DumpDataCardHere(6), TESSERA_NO_RECORD_COUNT);
  // Each bad card description must draw an error line and leave the simulator running, which the
  // clean Stop afterwards confirms.
  for (const char* bad : {"mad1k:16", "own4k:15", "data:x", "data:5:E", "disk:3"}) {
    sim.Send(std::string("place ") + bad);
    EXPECT_EQ(sim.ReadLine().rfind("error ", 0), 0u) << bad;
  }
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(EncoderSimProcess, RefusesABadCommandLine) {
  // The first element is spelled out as a vector because the list's element type is deduced from
  // it; the bare braces after it then convert to the same type.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                             {"--link", "LPT1"},
                                             {"--uid", "12"},
                                             {"--hotel", "01G3"},
                                             {"--card", (dir_ / "none.mfd").string()}}) {
    SimProcess sim(arguments);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.ReadErrorLine().rfind("encoder-sim: ", 0), 0u) << arguments[0];
    // A bad command line ends the program by itself with status 2, so the test waits for it and
    // sends no signal.
    EXPECT_EQ(sim.Wait(), 2) << arguments[0];
  }
}

// encoder-sim --send, as a technician types it beside a running simulator.
tooltest::ProgramRun SendToSimulator(const std::string& arguments) {
  return tooltest::RunProgram(ENCODER_SIM_PATH, tooltest::Words(arguments));
}

TEST_F(EncoderSimProcess, TheControlSocketTakesWhatStandardInputTakes) {
  SimProcess sim({"--link", "COM5"});
  ASSERT_TRUE(sim.Ready());
  const std::string socket = (dir_ / "COM5.control").string();
  // The exit status tells three outcomes apart: 0 for an ok answer, 1 for an error answer from the
  // simulator, 2 when no simulator could be reached.
  struct Case {
    std::string arguments;
    int status;
    std::string answer;
  };
  // The order matters, as all cases talk to one simulator: the card is removed, reported missing,
  // replaced by a 4K card and then reported with its UID. The case that reaches nobody must leave
  // that state untouched.
  const Case cases[] = {
      {"--link COM5 --send remove", 0, "ok removed\n"},
      {"--link COM5 --send status", 0, "ok no card\n"},
      {"--send place blank4k", 2, ""},  // COM1's simulator: there is none
      {"--control " + socket + " --send place blank4k", 0, "ok placed blank4k\n"},
      {"--control " + socket + " --send status", 0, "ok card 4k uid C17E5A7D\n"},
      {"--control " + socket + " --send fly", 1, "error unknown command: fly\n"},
  };
  for (const Case& c : cases) {
    const tooltest::ProgramRun run = SendToSimulator(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.out, c.answer) << c.arguments;
  }
  // With neither --link nor --control the sender falls back to COM1, and its message names the
  // socket path it tried.
  EXPECT_EQ(SendToSimulator("--send status").err, "encoder-sim: no simulator answers on " +
                                                      (dir_ / "COM1.control").string() +
                                                      ": No such file or directory\n");
  EXPECT_EQ(ChkCard(5), TESSERA_OK);  // the card placed through the socket
  // Asking through standard input shows that both channels act on one and the same card.
  sim.Send("status");
  EXPECT_EQ(sim.ReadLine(), "ok card 4k uid C17E5A7D");

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "COM5.lock"));
  // With the socket gone, a sender gets the same status 2 as for a simulator that never ran.
  EXPECT_EQ(SendToSimulator("--control " + socket + " --send status").status, 2);
}

TEST_F(EncoderSimProcess, ADefaultControlSocketItCannotHaveIsOnlyReported) {
  // A link whose name leaves no room for a socket path beside it (at most 107 bytes).
  const auto link = dir_ / std::string(110 - dir_.string().size(), 'x');
  SimProcess sim({"--link-path", link.string()});
  const std::vector<std::string> lines = sim.ReadUntilReady();
  ASSERT_EQ(lines.size(), 2u) << "linked and ready, no control line";
  EXPECT_EQ(sim.ReadErrorLine().rfind("encoder-sim: no control socket: ", 0), 0u);
  EXPECT_EQ(std::filesystem::read_symlink(link), lines[1].substr(6));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(EncoderSimProcess, ALinkAnotherSimulatorHoldsIsRefusedAndNeverDeleted) {
  const auto com3 = dir_ / "COM3";
  // Held by pointer so that it can be killed and destroyed halfway through, before the third
  // simulator claims the same link.
  auto first = std::make_unique<SimProcess>(std::vector<std::string>{"--link", "COM3"});
  const std::vector<std::string> lines = first->ReadUntilReady();
  ASSERT_FALSE(lines.empty());
  const std::string tty = lines.back().substr(6);

  SimProcess second({"--link", "COM3", "--card", "blank4k"});
  EXPECT_EQ(second.ReadErrorLine(), "encoder-sim: " + com3.string() +
                                        " is held by another simulator (process " +
                                        std::to_string(first->pid()) + ")");
  EXPECT_EQ(second.Wait(), 2);
  // The link still leads to the first simulator's terminal: the refused one exited without
  // replacing or deleting it.
  EXPECT_EQ(std::filesystem::read_symlink(com3), tty);
  EXPECT_EQ(ChkCard(3), TESSERA_OK);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "COM3.control")) << "the second took the socket";

  // A simulator that crashed leaves its link and its claim; the next one takes both over.
  first->Kill();
  first.reset();
  SimProcess third({"--link", "COM3"});
  ASSERT_TRUE(third.Ready());
  EXPECT_EQ(ChkCard(3), TESSERA_OK);
  // A link someone points elsewhere while it runs is theirs: it stays when the simulator goes.
  std::filesystem::remove(com3);
  std::filesystem::create_symlink("/dev/null", com3);
  EXPECT_EQ(third.Stop(), 0);
  EXPECT_EQ(std::filesystem::read_symlink(com3), "/dev/null");

  // A link to a real port is a technician's: refused. One that points nowhere is replaced.
  SimProcess refused({"--link", "COM3"});
  EXPECT_EQ(refused.ReadErrorLine(),
            "encoder-sim: " + com3.string() +
                " links to /dev/null, which no simulator made; remove the link to let the "
                "simulator take its place");
  EXPECT_EQ(refused.Wait(), 2);
  EXPECT_EQ(std::filesystem::read_symlink(com3), "/dev/null");
  std::filesystem::remove(com3);
  // "gone" is never created, so the link dangles, and that is what separates this case from the
  // refused one above.
  std::filesystem::create_symlink(dir_ / "gone", com3);
  SimProcess replaced({"--link", "COM3"});
  EXPECT_TRUE(replaced.Ready());
  EXPECT_EQ(replaced.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(com3)));
}

}  // namespace

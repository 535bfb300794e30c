// fp-tool's reader commands as a technician runs them, against reader-sim as a process on a
// COM link: check, capture, issue a card, verify fingers against it, read the buffer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/cli/testing/child_process.h"
#include "tools/fp-templategen/templategen.h"
#include "tools/fp-tool/tests/tool_run.h"
#include "tools/testing/program_run.h"

namespace {

using fptool::testing::FileBytes;
using fptool::testing::FpTool;
using fptool::testing::ToolRun;
using simtesting::ChildProcess;

// Gives each test its own directory of COM links and template files. The tool and the simulator
// run as child processes and find that directory through the environment.
class ReaderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fp-tool-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; the length
    // stays the same.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Set before any child starts, because a child gets its copy of the environment at launch.
    // With it, COM5 means dir_/COM5 to both programs.
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    // The simulator answers at once; only a loaded machine's scheduling could make it late,
    // and that must not pass for a silent reader (CHECK allows 100 ms).
    setenv("DACTYL_TEST_SERIAL_REPLY_FLOOR_MS", "2000", 1);
    // Yields four templates, saved as finger0.tpl to finger3.tpl. Entries 0 and 1 are the same
    // finger, and entry 2 is a different one.
    const auto corpus = templategen::MakeCorpus(41, 2, 2);
    for (size_t i = 0; i < corpus.size(); ++i) {
      const auto path = dir_ / ("finger" + std::to_string(i) + ".tpl");
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(corpus[i].data()), corpus[i].size());
      fingers_.push_back(path.string());
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::vector<std::string> fingers_;  // two impressions of one finger, then two of another
};

// The steps build on each other: the captured file is issued to the card, and the later checks use
// that card. One simulator process keeps the state between the separate tool runs.
TEST_F(ReaderCli, IssuesAndVerifiesAFingerprintCardOnTheSimulatedReader) {
  ChildProcess sim(READER_SIM_PATH, {"--link", "COM5", "--finger", fingers_[0], "--finger-wait",
                                     "0", "--card", "0A0B0C0D"});
  ASSERT_TRUE(sim.started());
  const std::vector<std::string> lines = sim.ReadUntilReady();
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 tests for a prefix, since the number of the pseudo-terminal differs from
  // run to run.
  EXPECT_EQ(lines[0].rfind("linked " + Path("COM5") + " -> /dev/pts/", 0), 0u);
  EXPECT_EQ(lines[1], "control " + Path("COM5.control"));
  ASSERT_EQ(lines[2].rfind("ready /dev/pts/", 0), 0u);

  EXPECT_EQ(FpTool({"check", "--port", "5"}).output, "ready\n");
  ASSERT_EQ(FpTool({"capture", Path("captured.tpl"), "--port", "5"}).status, 0);
  // The capture must return the sensor's template byte for byte, because this file is what gets
  // written to the card next.
  EXPECT_EQ(FileBytes(Path("captured.tpl")), FileBytes(fingers_[0]));
  ASSERT_EQ(FpTool({"issue", Path("captured.tpl"), "--port", "5", "--card", "2"}).status, 0);

  // The second impression of the same finger has other template data, so the check below needs a
  // real match and not equal bytes. Reading the reply first makes sure the finger has changed
  // before the tool starts.
  sim.Send("finger " + fingers_[1]);
  EXPECT_EQ(sim.ReadLine(), "ok finger " + fingers_[1]);
  const ToolRun match = FpTool({"verify-card", "--port", "5", "--card", "2"});
  EXPECT_EQ(match.status, 0);
  EXPECT_EQ(match.output, "the finger matches the card\n");
  // The sensor now holds fingers_[1], so getting fingers_[0] back shows that verifying left the
  // card's template in the reader's buffer.
  ASSERT_EQ(FpTool({"read-buffer", Path("buffer.tpl"), "--port", "5"}).status, 0);
  EXPECT_EQ(FileBytes(Path("buffer.tpl")), FileBytes(fingers_[0])) << "the card's template";

  // A different finger: the mismatch has no named code in ResultText, so the tool exits 1 with the
  // default text.
  sim.Send("finger " + fingers_[2]);
  sim.ReadLine();
  const ToolRun other = FpTool({"verify-card", "--port", "5", "--card", "2"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.errors.find("the reader's own status"), std::string::npos) << other.errors;

  // Reads the card from the simulator's side, to show that it holds the issued template and that
  // neither verification changed it.
  sim.Send("save-card-template " + Path("card.tpl"));
  EXPECT_EQ(sim.ReadLine(), "ok saved " + Path("card.tpl"));
  EXPECT_EQ(FileBytes(Path("card.tpl")), FileBytes(fingers_[0]));
  sim.Send("remove");
  EXPECT_EQ(sim.ReadLine(), "ok removed");
  const ToolRun no_card = FpTool({"verify-card", "--port", "5"});
  EXPECT_EQ(no_card.status, 1);
  EXPECT_NE(no_card.errors.find("no card on the reader"), std::string::npos) << no_card.errors;

  EXPECT_EQ(sim.Stop(), 0);
  // symlink_status looks at the link itself. A plain exists would follow it and report false even
  // for a link left dangling after the simulator stopped.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path("COM5"))));
}

TEST_F(ReaderCli, ReportsPortsThatDoNotOpenAndRefusesBadCommandLines) {
  // No simulator runs in this test, so nothing stands behind COM6. `errors` holds just the first
  // line, without its newline.
  const ToolRun missing = FpTool({"beep", "--port", "6"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors,
            "fp-tool: the port did not open (result 4): cannot open " + Path("COM6"));
  // This machine has no reader on USB.
  EXPECT_EQ(FpTool({"beep", "--port", "255"}).errors,
            "fp-tool: the port did not open (result 4): cannot open the reader's HID device (port "
            "255)");
  // image takes no --port, yet the message must still name port 0, the pipe it uses.
  const ToolRun no_image = FpTool({"image", Path("x.bmp")});
  EXPECT_EQ(no_image.status, 1);
  EXPECT_EQ(no_image.errors,
            "fp-tool: the port did not open (result 4): cannot open the reader's USB driver (port "
            "0)");
  EXPECT_FALSE(std::filesystem::exists(Path("x.bmp")));
  // Each line must exit 2 before a port is opened. In order: no port; 0 and 255, which check
  // excludes; 256, above the range; no FILE before --port; an option check does not take; a port
  // that is not a number; image without FILE; image with a --port.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"check"},
                                             {"check", "--port", "0"},
                                             {"check", "--port", "255"},
                                             {"beep", "--port", "256"},
                                             {"capture", "--port", "5"},
                                             {"check", "--port", "5", "--card", "1"},
                                             {"issue", Path("x.tpl"), "--port", "x"},
                                             {"image"},
                                             {"image", Path("x.bmp"), "--port", "0"}}) {
    EXPECT_EQ(FpTool(arguments).status, 2) << arguments[0] << " " << arguments.back();
  }
  // The file holds 14 bytes, so loading it fails with status 1 rather than the 2 of a usage error.
  // No reader is needed, as the template is read before the port is used.
  std::ofstream(Path("short.tpl")) << "not a template";
  EXPECT_EQ(FpTool({"issue", Path("short.tpl"), "--port", "5"}).status, 1);
}

TEST_F(ReaderCli, TraceShowsEveryMessageAndReplyDecodedOnStandardError) {
  ChildProcess sim(READER_SIM_PATH, {"--link", "COM5", "--card", "0A0B0C0D"});
  ASSERT_TRUE(sim.Ready());
  // RunProgram is used here because the comparison needs all of standard error, while FpTool keeps
  // only its first line.
  const tooltest::ProgramRun run =
      tooltest::RunProgram(FP_TOOL_PATH, {"check", "--trace", "--port", "5"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ready\n");
  EXPECT_EQ(run.err,
            "[COM5] -> CHECK 00  [FF 00 2D 00]\n"
            "[COM5] <- status 00: done  [2D 00]\n");
  // A failed open gives two lines: the trace's own with its port label, then the command's error.
  // Without --trace only the second appears.
  const tooltest::ProgramRun missing =
      tooltest::RunProgram(FP_TOOL_PATH, {"beep", "--port", "6", "--trace"});
  EXPECT_EQ(missing.err, "[COM6] cannot open " + Path("COM6") +
                             "\nfp-tool: the port did not open (result 4): cannot open " +
                             Path("COM6") + "\n");
}

// Covers an unknown option, a bad card number, a missing template, a directory in place of one,
// two options that contradict each other, and a link that is not a COM port. Each must exit 2 with
// a message that starts with the program's name.
TEST_F(ReaderCli, TheSimulatorRefusesABadCommandLine) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--bogus"},
                                             {"--card", "12"},
                                             {"--finger", Path("none.tpl")},
                                             {"--finger", dir_.string()},
                                             {"--no-card", "--card-template", fingers_[0]},
                                             {"--link", "LPT1"}}) {
    ChildProcess sim(READER_SIM_PATH, arguments);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.ReadErrorLine().rfind("reader-sim: ", 0), 0u) << arguments[0];
    EXPECT_EQ(sim.Wait(), 2) << arguments[0];
  }
}

}  // namespace

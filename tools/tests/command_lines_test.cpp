// The tools as a technician meets them: for each command line, the exit status and what the
// tool says, on the stream it says it. None of these reaches a device or a gateway: the COM
// ports resolve in an empty scratch directory and every other address is one nobody serves.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tools/testing/program_run.h"

namespace {

enum class Stream { kOut, kErr };

// One row of the table below and the parameter of one test case. Both texts go through Placed
// before use, because the scratch directory has no name until the case runs.
struct CommandLine {
  const char* program;
  std::string arguments;  // "{dir}" stands for the scratch directory
  int status;
  Stream stream;
  std::string begins;  // the start of what the stream says; "{dir}" as above
};

// Ends in a blank so that a command can be appended directly. It and kPmsUsage are built at run
// time, so they must stay defined above the table that joins them into its rows.
const std::string kHotel = "--hotel 0123456789ABCDEF01234567 ";
const std::string kPmsUsage = "\nusage: pms-client ";

// Status 1 marks rows whose arguments were accepted but whose server, port or store could not be
// reached. Status 2 marks a refused command line, and also the unreadable file given to pms-client
// and the absent simulator of encoder-sim. In the last row the 110 letters alone exceed the
// 107-byte limit, so the outcome does not depend on how long the scratch directory's name is.
const CommandLine kCommandLines[] = {
    {PMS_CLIENT, "--help", 0, Stream::kOut, "usage: pms-client"},
    {PMS_CLIENT, "", 2, Stream::kErr,
     "pms-client: no command: give issue, read, erase or raw" + kPmsUsage},
    {PMS_CLIENT, "--bogus read", 2, Stream::kErr, "pms-client: unknown option --bogus" + kPmsUsage},
    {PMS_CLIENT, "read --port", 2, Stream::kErr, "pms-client: --port needs a value" + kPmsUsage},
    {PMS_CLIENT, "--port 0 read", 2, Stream::kErr,
     "pms-client: --port takes 1 to 65535: 0" + kPmsUsage},
    {PMS_CLIENT, "--timeout -1 read", 2, Stream::kErr,
     "pms-client: --timeout takes 0 to 86400: -1" + kPmsUsage},
    {PMS_CLIENT, "fly", 2, Stream::kErr, "pms-client: unknown command fly" + kPmsUsage},
    {PMS_CLIENT, "read now", 2, Stream::kErr, "pms-client: read takes no arguments" + kPmsUsage},
    {PMS_CLIENT, "erase --copy", 2, Stream::kErr,
     "pms-client: --copy belongs to issue, not to erase" + kPmsUsage},
    {PMS_CLIENT, "issue --checkout '2030-02-30 12:00'", 2, Stream::kErr,
     "pms-client: --checkout takes a time as \"yyyy-MM-dd hh:mm[:ss]\": 2030-02-30 12:00" +
         kPmsUsage},
    {PMS_CLIENT, "raw {dir}/none.xml", 2, Stream::kErr,
     "pms-client: cannot read {dir}/none.xml: No such file or directory" + kPmsUsage},
    {PMS_CLIENT, "--port 1 --timeout 5 read", 1, Stream::kErr, "pms-client: no answer: "},

    {TESSERA_TOOL, "--help", 0, Stream::kOut, "usage: tessera-tool"},
    {TESSERA_TOOL, "--port 33 " + kHotel + "check", 2, Stream::kErr,
     "tessera-tool: --port takes 0 (the ProxUsb device), 1 to 32 (COM1 to COM32) or 255 (the USB "
     "HID encoder): 33\n"},
    {TESSERA_TOOL, "--port 9 check", 2, Stream::kErr,
     "tessera-tool: --port and --hotel are needed\n"},
    {TESSERA_TOOL, "--port 5 " + kHotel + "check", 1, Stream::kErr,
     "tessera-tool: check: the port did not open or the encoder did not answer (result 4): "
     "cannot open {dir}/COM5\n"},
    {TESSERA_TOOL, "--port 5 " + kHotel + "eject --raw", 2, Stream::kErr,
     "tessera-tool: eject takes no option --raw\n"},

    {LOCKGATE_RECORDS, "--help", 0, Stream::kOut, "usage: lockgate-records"},
    {LOCKGATE_RECORDS, "--db {dir}/none.db", 1, Stream::kErr, "lockgate-records: Cannot establish"},
    {LOCKGATE_RECORDS, "--from 2030-13-01", 2, Stream::kErr,
     "lockgate-records: --from takes a date as yyyy-MM-dd: 2030-13-01\n"},
    {LOCKGATE_RECORDS, "--format xml", 2, Stream::kErr,
     "lockgate-records: --format takes table, csv or json: xml\n"},
    {LOCKGATE_RECORDS, "--limit 0", 2, Stream::kErr,
     "lockgate-records: --limit takes a number of records, 1 or more: 0\n"},
    {LOCKGATE_RECORDS, "--room", 2, Stream::kErr, "lockgate-records: --room needs a value\n"},
    {LOCKGATE_RECORDS, "rooms", 2, Stream::kErr, "lockgate-records: unexpected argument rooms\n"},
    {LOCKGATE_RECORDS, "--db {dir}/Client.db --store dbname=hotel", 2, Stream::kErr,
     "lockgate-records: --db and --store name two stores; give one\n"},
    {LOCKGATE_RECORDS, "--store 'dbname=hotel password=secret'", 1, Stream::kErr,
     "lockgate-records: RecordStore: "},

    {ENCODER_SIM, "--help", 0, Stream::kOut, "usage: encoder-sim"},
    {ENCODER_SIM, "--bogus", 2, Stream::kErr,
     "encoder-sim: unknown option --bogus\nusage: encoder-sim "},
    {ENCODER_SIM, "--send", 2, Stream::kErr, "encoder-sim: --send needs a command\n"},
    {ENCODER_SIM, "--control {dir}/none --send status", 2, Stream::kErr,
     "encoder-sim: no simulator answers on {dir}/none: No such file or directory\n"},
    {ENCODER_SIM, "--link COM2 --control {dir}/" + std::string(110, 'x'), 2, Stream::kErr,
     "encoder-sim: {dir}/" + std::string(110, 'x') +
         ": a control socket path takes at most 107 bytes\n"},
};

// How a failing case names itself: the command line as typed.
void PrintTo(const CommandLine& line, std::ostream* out) {
  *out << std::filesystem::path(line.program).filename().string() << " " << line.arguments;
}

// Replaces each "{dir}", 5 characters long, and searches again from the start, so `dir` must not
// contain that marker itself. With the directory /tmp/cli-a, "--db {dir}/none.db" becomes "--db
// /tmp/cli-a/none.db".
std::string Placed(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class CommandLinesTest : public ::testing::TestWithParam<CommandLine> {
 protected:
  // Each case gets a directory of its own, so no file or socket of another case can change what a
  // tool finds there.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, which is why `pattern` is a
    // modifiable string and dir_ is taken from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_P(CommandLinesTest, ExitsAndSaysAsATechnicianExpects) {
  const CommandLine& line = GetParam();
  tooltest::ProgramOptions options;
  // Points the COM port lookup at the empty directory: port 5 becomes {dir}/COM5, which does not
  // exist, even on a machine with real serial ports.
  options.environment["COMPORT_DIR"] = dir_;
  const tooltest::ProgramRun run =
      tooltest::RunProgram(line.program, tooltest::Words(Placed(line.arguments, dir_)), options);
  const std::string& said = line.stream == Stream::kOut ? run.out : run.err;
  EXPECT_EQ(run.status, line.status) << run.out << run.err;
  // Compares just the beginning, so a row can stop before text that varies, such as the reason
  // after "no answer: ". Output shorter than the expected text is compared whole and fails.
  EXPECT_EQ(said.substr(0, Placed(line.begins, dir_).size()), Placed(line.begins, dir_));
  // Checked even when the row looks at standard error, so a script reading standard output gets
  // nothing from a failed run.
  if (line.status != 0) {
    EXPECT_EQ(run.out, "") << "a failure prints no result";
  }
}

// Test names may hold letters, digits and underscores, so other characters are replaced. The index
// keeps cases of the same program apart: a program file a-b at index 3 gives a_b_3.
std::string Name(const ::testing::TestParamInfo<CommandLine>& info) {
  std::string name = std::filesystem::path(info.param.program).filename().string() + "_" +
                     std::to_string(info.index);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Tools, CommandLinesTest, ::testing::ValuesIn(kCommandLines), Name);

}  // namespace

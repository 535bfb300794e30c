// Every program of the project as its user first meets it: --help prints the usage on standard
// output, --version the program's name and release, and an unknown option or a stray argument is
// named on standard error before the usage, with exit status 2. None of them starts its work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontdesk_version.h"
#include "tools/testing/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Program {
  const char* name;
  const char* path;
};

// Cases are named after their program, in the test's name and in its parameter.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

const Program kPrograms[] = {
#include "programs.inc"
};

tooltest::ProgramRun RunProgram(const Program& program, const std::vector<std::string>& arguments) {
  tooltest::ProgramOptions options;
  // A program that wrongly started its work instead would be stopped soon enough.
  options.patience = std::chrono::seconds(20);
  return tooltest::RunProgram(program.path, arguments, options);
}

class ProgramCommandLine : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramCommandLine, HelpPrintsTheUsageOnStandardOutput) {
  const tooltest::ProgramRun run = RunProgram(GetParam(), {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, StartsWith(std::string("usage: ") + GetParam().name + " "));
  EXPECT_THAT(run.out, HasSubstr("--version"));
  EXPECT_EQ(run.err, "");
}

TEST_P(ProgramCommandLine, VersionPrintsTheProgramAndItsRelease) {
  const tooltest::ProgramRun run = RunProgram(GetParam(), {"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(GetParam().name) + " " FRONTDESK_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

TEST_P(ProgramCommandLine, AMistakeIsNamedBeforeTheUsage) {
  struct Mistake {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Mistake mistakes[] = {
      {{"--no-such-option"}, "unknown option --no-such-option\n"},
      // Each program names the first word it cannot take (some take one word as their command
      // or directory).
      {{"stray-one", "stray-two", "stray-three"}, "stray-"},
  };
  for (const Mistake& mistake : mistakes) {
    SCOPED_TRACE(mistake.arguments.front());
    const tooltest::ProgramRun run = RunProgram(GetParam(), mistake.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(std::string(GetParam().name) + ": "));
    const size_t named = run.err.find(mistake.named);
    const size_t usage = run.err.find("usage: ");
    EXPECT_NE(named, std::string::npos) << run.err;
    EXPECT_NE(usage, std::string::npos) << run.err;
    EXPECT_LT(named, usage) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(GatewayCommandLine, AStateDirectoryThatIsNotThereEndsTheGatewayBeforeItStarts) {
  const Program& lockgate = kPrograms[0];
  ASSERT_EQ(std::string(lockgate.name), "lockgate");
  const tooltest::ProgramRun missing = RunProgram(lockgate, {"--state-dir", "/no/such/directory"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err,
              HasSubstr("no such directory for the gateway's files: /no/such/directory"));
  const tooltest::ProgramRun unnamed = RunProgram(lockgate, {"--state-dir"});
  EXPECT_EQ(unnamed.status, 2);
  EXPECT_THAT(unnamed.err, StartsWith("lockgate: --state-dir needs a directory\n"));
}

}  // namespace

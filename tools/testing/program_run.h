// Running one of the project's programs from a test as a user runs it from a shell: its arguments,
// optionally some standard input, and what it printed on each stream and how it exited.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tooltest {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself in time
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProgramOptions {
  std::string input;                               // standard input, then its end
  std::map<std::string, std::string> environment;  // set on top of the test's own
  std::chrono::seconds patience{60};               // killed after this long
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramOptions& options = {});

// The arguments of a command line split at blanks; a part in single quotes may hold blanks.
std::vector<std::string> Words(const std::string& line);

}  // namespace tooltest

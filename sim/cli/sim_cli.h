// What the simulator programs share on their command line: number parsing, the misbehaviour
// options, links to the pseudo-terminal, and the loop that serves standard input until a stop
// signal arrives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/stopsignal/stopsignal.h"
#include "sim/link/framed_link.h"
#include "sim/pty/pty_host.h"

namespace simcli {

// The options every simulator program takes for its line.
struct LineOptions {
  std::vector<std::string> com_links;
  std::vector<std::string> path_links;
  uint32_t baud = 0;
  simlink::Misbehaviour misbehaviour;
};

// The usage lines of the line options, misbehaviour included.
inline constexpr const char* kLineUsage = R"(
the line:
  --link COMn             make $COMPORT_DIR/COMn a link to the tty
  --link-path PATH        make PATH a link to the tty
  --baud N                pace the line at N bit/s (the real line runs at 19200)
misbehaviour, for tests:
  --echo                  the line echoes every request
  --noise N               N bytes of noise before each answer
  --chunks N:MS           answers in pieces of N bytes, MS milliseconds apart
  --bad-checksum          answers carry a wrong checksum
  --silent                no answers
  --only-command HEX      noise, chunks, bad checksum and silence only for this command code
)";

// Reports the problem as "<program>: <message>" on standard error and exits with status 2.
[[noreturn]] void Fail(const std::string& message);
void SetProgramName(std::string name);

// The whole text as a number in `base`; fails the program otherwise, naming the option.
unsigned long Number(const std::string& text, const std::string& option, int base = 10);

// Four bytes from eight hex digits, most significant first.
std::optional<std::array<uint8_t, 4>> HexUid(const std::string& text);

// A program's own option: takes it (its value, if any, from `value`) and returns true, or
// returns false for an option it does not know.
using OptionTaker =
    std::function<bool(const std::string& option, const std::function<std::string()>& value)>;

// Walks the command line: the line options into `line`, the program's own through `own`;
// --help prints `usage` and exits; an unknown option fails the program.
void ParseCommandLine(int argc, char** argv, const std::string& usage, LineOptions& line,
                      const OptionTaker& own);

// Paces and misbehaves the line as asked (a reader of standard output that goes away no longer
// ends the program), links every "COMn" name ($COMPORT_DIR/COMn) and
// every path to the tty (printing "linked <link> -> <tty>" for each) and prints "ready <tty>";
// fails the program on a bad name or a refused link.
void StartServing(ptyhost::PtyHost& host, simlink::FramedLink& link, const LineOptions& line);

// Answers each line of standard input with `command`'s text on standard output until `stop`
// catches SIGTERM or SIGINT; standard input may end earlier. Blank lines are skipped. Make the
// catcher before StartServing says "ready", so a stop sent at once is caught.
void ServeCommands(const stopsignal::Catcher& stop,
                   const std::function<std::string(const std::string&)>& command);

}  // namespace simcli

// What the simulator programs share on their command line: number parsing, the misbehaviour
// options, links to the pseudo-terminal, the control socket, --send, and the loop that serves
// standard input and the control socket until a stop signal arrives.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stopsignal/stopsignal.h"
#include "sim/cli/control_socket.h"
#include "sim/link/framed_link.h"
#include "sim/pty/pty_host.h"

namespace simcli {

// The options every simulator program takes for its line.
struct LineOptions {
  std::vector<std::string> com_links;
  std::vector<std::string> path_links;
  std::optional<std::filesystem::path> control;
  uint32_t baud = 0;
  simlink::Misbehaviour misbehaviour;
};

// The usage lines of the line options, misbehaviour included.
inline constexpr const char* kLineUsage = R"(
the line:
  --link COMn             make $COMPORT_DIR/COMn a link to the tty; a link another running
                          simulator holds, or one to a real port, is refused
  --link-path PATH        make PATH a link to the tty
  --control SOCKET        take the commands standard input takes on this Unix socket too
                          (default: the first link's path with ".control" added; none without
                          a link)
  --send COMMAND...       give one command to the running simulator whose control socket
                          --control names, or that serves the --link given (COM1 when neither
                          is), print its answer and exit: 0 "ok ...", 1 "error ...", 2 when no
                          simulator answers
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
// --help and --version are answered and end the program; anything else it does not take is
// named before `usage`, and the program ends with status 2. With --send (the rest of the
// command line is the command) the command goes to the running simulator and the program exits
// with --send's status.
void ParseCommandLine(int argc, char** argv, const std::string& usage, LineOptions& line,
                      const OptionTaker& own);

// Paces and misbehaves the line as asked (a reader of standard output that goes away no longer
// ends the program), links every "COMn" name ($COMPORT_DIR/COMn) and every path to the tty,
// listens on the control socket, and then prints "linked <link> -> <tty>" for each link,
// "control <socket>" and "ready <tty>"; fails the program, printing none of them, on a bad name,
// a refused link or a refused --control socket. A default socket beside the link that cannot be
// had is only reported on standard error. The control socket, or nullptr when there is none.
std::unique_ptr<ControlSocket> StartServing(ptyhost::PtyHost& host, simlink::FramedLink& link,
                                            const LineOptions& line);

// Answers each line of standard input with `command`'s text on standard output, and each line
// on the control socket (when there is one) on its connection, until `stop` catches SIGTERM or
// SIGINT; standard input may end earlier. Blank lines are skipped. Make the catcher before
// StartServing says "ready", so a stop sent at once is caught.
void ServeCommands(const stopsignal::Catcher& stop,
                   const std::function<std::string(const std::string&)>& command,
                   ControlSocket* control);

}  // namespace simcli

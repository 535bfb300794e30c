// What the simulator programs share on their command line: number parsing, the misbehaviour
// options, links to the pseudo-terminal, and the loop that serves standard input until a stop
// signal arrives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/link/framed_link.h"
#include "sim/pty/pty_host.h"

namespace simcli {

// The usage lines of the options TakeMisbehaviourOption understands.
inline constexpr const char* kMisbehaviourUsage = R"(misbehaviour, for tests:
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

// When `option` is one of the misbehaviour options, sets it (taking its value from `value`)
// and returns true.
bool TakeMisbehaviourOption(const std::string& option, const std::function<std::string()>& value,
                            simlink::Misbehaviour& misbehaviour);

// Links every "COMn" name ($COMPORT_DIR/COMn) and every path to the host's tty and prints
// "linked <link> -> <tty>" for each; fails the program on a bad name or a refused link.
void LinkPorts(ptyhost::PtyHost& host, const std::vector<std::string>& com_names,
               const std::vector<std::string>& paths);

// Blocks SIGINT and SIGTERM in every thread started from now on and returns a descriptor
// that becomes readable when one arrives. Call before starting any thread.
int StopSignals();

// Answers each line of standard input with `command`'s text on standard output until a stop
// signal arrives; standard input may end earlier. Blank lines are skipped.
void ServeCommands(int signals, const std::function<std::string(const std::string&)>& command);

}  // namespace simcli

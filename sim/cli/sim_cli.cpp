/*
 * Turns a simulator's command line into LineOptions, brings up its line and runs its command loop.
 * ParseCommandLine offers each option to the shared set first and then to the program's own taker;
 * with --send it passes the command to a running simulator and exits. Otherwise the program gives
 * the filled options to StartServing, which makes the links and the control socket, and hands that
 * socket to ServeCommands, which blocks until a stop signal. Bad values and refusals end in Fail,
 * which exits, so callers need no error path for them.
 */
#include "sim/cli/sim_cli.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "platform/cli/cli.h"
#include "platform/serial/serial.h"

namespace simcli {
namespace {

std::string& ProgramName() {
  static std::string name = "sim";
  return name;
}

}  // namespace

void SetProgramName(std::string name) { ProgramName() = std::move(name); }

void Fail(const std::string& message) {
  std::cerr << ProgramName() << ": " << message << "\n";
  std::exit(2);
}

// stoul stops at the first character it cannot use and reports in used how many it took, so "12x"
// gives 2 against a size of 3 and fails. Text without a number, or one too large, makes it throw,
// and used = 0 leads to the same message.
unsigned long Number(const std::string& text, const std::string& option, int base) {
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) Fail(option + ": not a number: " + text);
  return value;
}

namespace {

// Returns false for an option outside this set, which lets ParseCommandLine try the program's own
// taker. Calling value moves the command line on by one argument, so a branch calls it just once.
bool TakeLineOption(const std::string& option, const std::function<std::string()>& value,
                    LineOptions& line) {
  simlink::Misbehaviour& mis = line.misbehaviour;
  if (option == "--link") {
    line.com_links.push_back(value());
  } else if (option == "--link-path") {
    line.path_links.push_back(value());
  } else if (option == "--control") {
    line.control = value();
  } else if (option == "--baud") {
    line.baud = static_cast<uint32_t>(Number(value(), option));
  } else if (option == "--echo") {
    mis.echo = true;
  } else if (option == "--noise") {
    mis.noise = Number(value(), option);
  } else if (option == "--chunks") {
    const std::string text = value();
    const auto colon = text.find(':');
    if (colon == std::string::npos) Fail("--chunks takes N:MS");
    mis.chunk = Number(text.substr(0, colon), option);
    mis.chunk_pause = std::chrono::milliseconds(Number(text.substr(colon + 1), option));
  } else if (option == "--bad-checksum") {
    mis.bad_checksum = true;
  } else if (option == "--silent") {
    mis.silent = true;
  } else if (option == "--only-command") {
    mis.only_command = static_cast<uint8_t>(Number(value(), option, 16));
  } else {
    return false;
  }
  return true;
}

std::string ComLinkPath(const std::string& name) {
  if (std::getenv("COMPORT_DIR") == nullptr) Fail("--link needs COMPORT_DIR to be set");
  const auto path = serial::ComPortPathForName(name);
  if (!path) Fail("--link takes a port name COM1 .. COMn: " + name);
  return *path;
}

// Paths come first and COM names after them, whatever their order on the command line. The front
// entry decides where the default control socket lies, for --send as for StartServing: --link COM1
// --link-path /tmp/enc gives /tmp/enc.control.
std::vector<std::string> LinkPaths(const LineOptions& line) {
  std::vector<std::string> links = line.path_links;
  for (const std::string& name : line.com_links) links.push_back(ComLinkPath(name));
  return links;
}

// The control socket beside a link.
std::filesystem::path ControlBeside(const std::string& link) { return link + ".control"; }

// Gives the command to a running simulator; the exit status of --send.
int Send(const LineOptions& line, const std::string& command) {
  std::filesystem::path socket;
  if (line.control) {
    socket = *line.control;
  } else if (const std::vector<std::string> links = LinkPaths(line); !links.empty()) {
    socket = ControlBeside(links.front());
  } else {
    socket = ControlBeside(ComLinkPath("COM1"));
  }
  std::string error;
  const std::optional<std::string> answer = SendCommand(socket, command, &error);
  if (!answer) {
    std::cerr << ProgramName() << ": " << error << "\n";
    return 2;
  }
  std::cout << *answer << "\n";
  // The exit status rests on how the answer begins, so a command handler has to start its success
  // texts with "ok"; other answers give 1.
  return answer->rfind("ok", 0) == 0 ? 0 : 1;
}

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

// Length and digits are checked first, so stoul cannot throw and the value fits in 32 bits.
// "C17E5A7D" becomes C1, 7E, 5A, 7D.
std::optional<std::array<uint8_t, 4>> HexUid(const std::string& text) {
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text, nullptr, 16);
  return std::array<uint8_t, 4>{static_cast<uint8_t>(value >> 24),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value)};
}

void ParseCommandLine(int argc, char** argv, const std::string& usage, LineOptions& line,
                      const OptionTaker& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Holds i by reference: fetching a value advances the loop past it, so the value is not then
    // read as an option.
    const std::function<std::string()> value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(option + " needs a value");
      return argv[++i];
    };
    if (cli::AnsweredStandardOption(option, ProgramName(), usage)) std::exit(0);
    // Acts at once on the options read so far, so --link or --control has to stand before --send
    // to choose the socket. In "--link COM2 --send place blank4k" the command is "place blank4k".
    if (option == "--send") {
      std::string command;
      for (++i; i < argc; ++i) {
        if (!command.empty()) command += ' ';
        command += argv[i];
      }
      if (command.empty()) Fail("--send needs a command");
      std::exit(Send(line, command));
    }
    if (!TakeLineOption(option, value, line) && !own(option, value)) {
      std::exit(cli::UsageError(ProgramName(), cli::NotTaken(option), usage));
    }
  }
}

std::unique_ptr<ControlSocket> StartServing(ptyhost::PtyHost& host, simlink::FramedLink& link,
                                            const LineOptions& line) {
  signal(SIGPIPE, SIG_IGN);
  link.SetMisbehaviour(line.misbehaviour);
  host.SetBaud(line.baud);
  const std::vector<std::string> links = LinkPaths(line);
  std::string error;
  // A refusal ends the program, which takes back the links it made first.
  const auto refuse = [&host](const std::string& why) {
    // Fail leaves through std::exit, which runs no destructors of local objects, so the links have
    // to go before it is called.
    host.DropLinks();
    Fail(why);
  };
  for (const std::string& name : links) {
    if (!host.Link(name, &error)) refuse(error);
  }
  std::unique_ptr<ControlSocket> control;
  if (line.control) {
    control = ControlSocket::Listen(*line.control, &error);
    if (!control) refuse(error);
  } else if (!links.empty()) {
    // The socket beside the link is a convenience nobody asked for by name: without it the
    // simulator still serves its line and standard input.
    control = ControlSocket::Listen(ControlBeside(links.front()), &error);
    if (!control) std::cerr << ProgramName() << ": no control socket: " << error << "\n";
  }
  for (const std::string& name : links) {
    std::cout << "linked " << name << " -> " << host.path() << "\n";
  }
  if (control) std::cout << "control " << control->path().string() << "\n";
  // endl flushes: output to a pipe is buffered, and a parent waiting for "ready" would otherwise
  // not see it.
  std::cout << "ready " << host.path() << std::endl;
  return control;
}

void ServeCommands(const stopsignal::Catcher& stop,
                   const std::function<std::string(const std::string&)>& command,
                   ControlSocket* control) {
  const int signals = stop.Descriptor();
  bool input_open = true;
  std::string pending;
  for (;;) {
    // Rebuilt on each pass, because connections come and go. Slot 0 is the stop signal, slot 1
    // standard input, and the control socket's descriptors start at 2. Once input has ended slot 1
    // holds -1, which poll ignores, so the numbering stays the same.
    std::vector<pollfd> fds = {{signals, POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (control != nullptr) {
      for (int fd : control->Descriptors()) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      for (const std::string& line : control->Take(fds[i].fd)) {
        if (!IsBlank(line)) control->Answer(fds[i].fd, command(line));
      }
    }
    if (fds[1].revents == 0) continue;
    char chunk[512];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      input_open = false;
      continue;
    }
    pending.append(chunk, static_cast<size_t>(got));
    // One read may hold several lines or end in the middle of one; complete lines are taken out
    // and the rest waits in pending.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!IsBlank(line)) std::cout << command(line) << std::endl;
    }
  }
}

}  // namespace simcli

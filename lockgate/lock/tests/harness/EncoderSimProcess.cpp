/*
 * Runs the simulator as a child process with pipes on its standard streams and talks to it line by
 * line. The constructor spawns it and consumes output up to the "ready " line, so the first
 * Command reads its own answer and not start-up text. Answers are matched to commands by order
 * alone. ReadLine feeds each chunk both to pending_, from which lines are cut, and to output_,
 * which keeps the whole text for failure messages.
 */
#include "lockgate/lock/tests/harness/EncoderSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous for a loaded two-core machine; every wait here is bounded by it.
constexpr auto kPatience = 30s;

// Drops an inherited entry of the same name, so the child sees one value. The comparison includes
// the "=", so a longer name with the same beginning is kept.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.compare(0, name.size() + 1, name + "=") != 0) environment.push_back(entry);
  }
  environment.push_back(name + "=" + value);
  return environment;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// the spawn has returned.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// waitpid gives 0 only while the child still runs; success also reaps it, and the pid must not be
// signalled afterwards.
bool WaitForExit(pid_t pid, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

EncoderSimProcess::EncoderSimProcess(const fs::path& comDir, int comNumber,
                                     std::vector<std::string> arguments) {
  imageFile_ = comDir / ("COM" + std::to_string(comNumber) + "-card.mfd");
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2 below
  // lose the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  arguments.insert(arguments.begin(),
                   {ENCODER_SIM_PROGRAM, "--link", "COM" + std::to_string(comNumber)});
  std::vector<char*> argv = Pointers(arguments);
  std::vector<std::string> environment = EnvironmentWith("COMPORT_DIR", comDir.string());
  std::vector<char*> envp = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  if (posix_spawn(&pid_, ENCODER_SIM_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With the parent's copy of the write end closed, the simulator's exit shows as end of file
  // instead of a full wait in ReadLine.
  close(out[1]);
  input_ = in[1];
  output_fd_ = out[0];
  if (pid_ < 0) return;
  // An empty line, a timeout and end of file all end the wait with ready_ still false.
  for (std::string line; !(line = ReadLine(kPatience)).empty();) {
    if (line.rfind("ready ", 0) == 0) {
      ready_ = true;
      break;
    }
  }
}

EncoderSimProcess::~EncoderSimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, kPatience)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (input_ >= 0) close(input_);
  if (output_fd_ >= 0) close(output_fd_);
  std::error_code ignored;
  fs::remove(imageFile_, ignored);
}

std::string EncoderSimProcess::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return ReadLine(kPatience);
}

std::optional<mifare::ClassicCard> EncoderSimProcess::Card() {
  if (Command("save " + imageFile_.string()).rfind("ok", 0) != 0) return std::nullopt;
  std::string error;
  return mifare::ClassicCard::Load(imageFile_, &error);
}

void EncoderSimProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Keeps the destructor from signalling a reaped pid, which the system may have given to another
  // process.
  pid_ = -1;
}

std::string EncoderSimProcess::ReadLine(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // One chunk may hold several lines: from "a\nb\n" this call returns "a" and leaves "b\n" for
    // the next.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd ready = {output_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which was fixed on entry.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = read(output_fd_, chunk, sizeof chunk);
    if (got <= 0) return "";
    pending_.append(chunk, static_cast<size_t>(got));
    output_.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace lockgate::testing

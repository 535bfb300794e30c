// A program started for a process test: its standard input written line by line, its standard
// output and error read line by line, and its exit awaited, every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace simtesting {

class ChildProcess {
 public:
  static constexpr auto kLineWait = std::chrono::seconds(20);

  ChildProcess(const std::string& program, std::vector<std::string> arguments) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, errors_}) close(fd);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line on standard output or error; empty when none came in time.
  std::string ReadLine() { return ReadLineFrom(output_, pending_output_); }
  std::string ReadErrorLine() { return ReadLineFrom(errors_, pending_errors_); }

  // A simulator's lines up to "ready <tty>" (its links and its control socket), that line last;
  // what came, when it stopped before it was ready.
  std::vector<std::string> ReadUntilReady() {
    std::vector<std::string> lines;
    while (lines.empty() || lines.back().rfind("ready ", 0) != 0) {
      std::string line = ReadLine();
      if (line.empty()) break;
      lines.push_back(std::move(line));
    }
    return lines;
  }
  bool Ready() {
    const std::vector<std::string> lines = ReadUntilReady();
    return !lines.empty() && lines.back().rfind("ready ", 0) == 0;
  }

  // Everything the program writes to standard output until it closes it.
  std::string ReadAll() {
    std::string all;
    for (std::string line; !(line = ReadLine()).empty() || !output_closed_;) {
      if (!line.empty()) all += line + "\n";
    }
    return all + pending_output_;
  }

  // Writes one line to standard input; false when it could not.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Ends it as a crash would: no chance to clean up.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

  // The exit status after SIGTERM; -1 when it did not exit in time.
  int Stop() {
    kill(pid_, SIGTERM);
    return Wait();
  }

  // The exit status; -1 when it did not exit in time or was killed.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kLineWait;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -1;
  }

 private:
  std::string ReadLineFrom(int fd, std::string& pending) {
    const auto deadline = std::chrono::steady_clock::now() + kLineWait;
    while (pending.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd = {fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) {
        if (fd == output_) output_closed_ = true;
        return "";
      }
      pending.append(chunk, static_cast<size_t>(got));
    }
    const size_t end = pending.find('\n');
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  bool output_closed_ = false;
  int input_ = -1, output_ = -1, errors_ = -1;
  std::string pending_output_, pending_errors_;
};

}  // namespace simtesting

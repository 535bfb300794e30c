/*
 * Runs a program in a child process and collects its two output streams and exit status, and
 * splits a shell-like line into arguments. RunProgram forks and the child turns into the program
 * in Exec, while the parent writes the input, closes it, then polls both outputs together so that
 * neither pipe can fill up and stall the program. The child is waited for last, after its output
 * has ended or it was killed.
 */
#include "tools/testing/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace tooltest {
namespace {

// Close-on-exec matters: a copy of the input's write end left open in the program would keep it
// from seeing the end of its input. The dup2 copies do not inherit the flag.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
};

[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramOptions& options, const Pipe& in, const Pipe& out,
                       const Pipe& err) {
  dup2(in.read, STDIN_FILENO);
  dup2(out.write, STDOUT_FILENO);
  dup2(err.write, STDERR_FILENO);
  for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached when execv fails; _exit leaves the test's own buffers and exit handlers alone.
  _exit(127);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramOptions& options) {
  Pipe in, out, err;
  const pid_t pid = fork();
  if (pid == 0) Exec(program, arguments, options, in, out, err);
  // The output's end is seen once no write end is open, so the parent gives up its own.
  close(in.read);
  close(out.write);
  close(err.write);
  // Small inputs only: the pipe takes them whole before the program reads.
  if (!options.input.empty()) {
    [[maybe_unused]] const ssize_t written =
        write(in.write, options.input.data(), options.input.size());
  }
  close(in.write);

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.patience;
  std::array<pollfd, 2> streams = {pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  bool killed = false;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    // The time left is computed afresh in each round, so patience limits the whole run and not
    // each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        poll(streams.data(), streams.size(), static_cast<int>(left.count())) == 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    for (size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Quotes may sit inside a word, and '' gives an empty argument because `any` is set without a
// character.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

}  // namespace tooltest

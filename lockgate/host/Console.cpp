/*
 * Turns the command line into start options, adjusts environment variables ahead of Qt and
 * LockCore, and words the status lines. ParseStartOptions yields either an absolute, existing
 * state directory or an exit status that tells the caller to stop. The two environment functions
 * change the whole process, so they belong before the code that reads those variables and before
 * other threads start.
 */
#include "lockgate/host/Console.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/cli/cli.h"

namespace lockgate {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "lockgate";
constexpr int kDone = 0;
constexpr int kNoStateDirectory = 1;
constexpr const char* kLockCoreDirectoryVariable = "LOCKCORE_DIR";
constexpr const char* kPlatformVariable = "QT_QPA_PLATFORM";

constexpr const char* kUsage = R"(usage: lockgate [--state-dir DIR]

The door-lock gateway: serves the PMS's IssueCard, ReadCard and EraseCard requests on the TCP
port set in Option.ini (DoorlockPortNo, default 8886) and carries them out on the card encoder
through libLockCore.

  --state-dir DIR  keep Option.ini, Install.ini, the daily log (yyyymmdd.LOG) and Client.db in
                   DIR, and LockCore's LockCore.ini and card-number file as well unless
                   LOCKCORE_DIR names their directory (default: $LOCKGATE_STATE_DIR, or else the
                   directory of the program)
  --help           print this and exit
  --version        print the version and exit

Without a display (DISPLAY, WAYLAND_DISPLAY) and with no QT_QPA_PLATFORM the window is drawn
off screen. SIGTERM or SIGINT ends the gateway in order, without the password prompt.
)";

StartOptions Exit(int status) {
  StartOptions options;
  options.exitStatus = status;
  return options;
}

StartOptions UsageError(const std::string& problem) {
  return Exit(cli::UsageError(kProgram, problem, kUsage));
}

// An empty variable counts as unset, so DISPLAY="" is treated as no display.
bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

StartOptions ParseStartOptions(const std::vector<std::string>& arguments,
                               const char* stateDirectoryVariable,
                               const fs::path& programDirectory) {
  std::optional<fs::path> stateDirectory;
  // Words are taken left to right and the first that ends the program wins: an unknown word before
  // --help gives a usage error. A repeated --state-dir replaces the earlier one.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (cli::AnsweredStandardOption(word, kProgram, kUsage)) return Exit(kDone);
    if (word != "--state-dir") return UsageError(cli::NotTaken(word));
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
      return UsageError("--state-dir needs a directory");
    }
    // Stepping i here consumes the directory, so the loop does not read it as an option; whatever
    // follows --state-dir is taken as a path, even a word starting with dashes.
    stateDirectory = arguments[++i];
  }
  const fs::path chosen =
      ChooseStateDirectory(stateDirectory, stateDirectoryVariable, programDirectory);
  StartOptions options;
  std::error_code error;
  // Made absolute so that a later change of working directory cannot move the files. The
  // error_code overloads report failure through error instead of throwing, and a path that exists
  // but is not a directory is refused as well.
  options.stateDirectory = fs::absolute(chosen, error);
  if (error || !fs::is_directory(options.stateDirectory, error)) {
    std::cerr << kProgram << ": no such directory for the gateway's files: " << chosen.string()
              << std::endl;
    return Exit(kNoStateDirectory);
  }
  return options;
}

std::optional<std::string> DrawOffscreenWithoutDisplay() {
  if (Set(kPlatformVariable) || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return std::nullopt;
  // Overwriting (1) matters because the variable may exist but be empty, which Set() lets through
  // to here.
  setenv(kPlatformVariable, "offscreen", 1);
  return "lockgate: no display: the window is drawn off screen (QT_QPA_PLATFORM=offscreen)";
}

void KeepLockCoreFilesIn(const fs::path& stateDirectory) {
  // The 0 means no overwrite: a LOCKCORE_DIR already in the environment wins.
  setenv(kLockCoreDirectoryVariable, stateDirectory.c_str(), 0);
}

std::string ServingLine(uint16_t listenerPort, const std::string& encoderPort, bool encoderOpen,
                        const fs::path& logFile) {
  const std::string listening = listenerPort != 0
                                    ? "listening on port " + std::to_string(listenerPort)
                                    : "not listening (the listener did not start)";
  const std::string encoder = "encoder on " + encoderPort + (encoderOpen ? " open" : " not open");
  return "lockgate: " + listening + ", " + encoder + ", log " + logFile.string();
}

std::string StoppedLine(int exitStatus) {
  // Status 0 gives "lockgate: stopped"; status 3 gives "lockgate: stopped (exit status 3)".
  return "lockgate: stopped" +
         (exitStatus == 0 ? std::string() : " (exit status " + std::to_string(exitStatus) + ")");
}

}  // namespace lockgate

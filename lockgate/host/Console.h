// The gateway's side of the terminal or the service manager that starts it: its command line,
// what it settles in its environment before Qt starts, and the lines it prints when it serves
// and when it has stopped. Everything the gateway does beyond that is set in Option.ini.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lockgate/base/StateDirectory.h"

namespace lockgate {

struct StartOptions {
  // Where Option.ini, Install.ini, the daily log and Client.db live: --state-dir, else
  // $LOCKGATE_STATE_DIR, else the program's own directory. Absolute.
  std::filesystem::path stateDirectory;
  // Set when the program is to end at once with this status: it has answered --help or
  // --version, or said what is wrong with the command line or the state directory.
  std::optional<int> exitStatus;
};

// arguments: the command line without the program name. stateDirectoryVariable: the value of
// LOCKGATE_STATE_DIR, null when unset. Prints what ends the program at once.
StartOptions ParseStartOptions(const std::vector<std::string>& arguments,
                               const char* stateDirectoryVariable,
                               const std::filesystem::path& programDirectory);

// With no display to draw on and no platform chosen, Qt would abort; the window is drawn off
// screen instead, and the service runs all the same. Returns the notice to print when it chose
// so, nullopt when the environment already decides.
std::optional<std::string> DrawOffscreenWithoutDisplay();

// LockCore keeps LockCore.ini and its card-number file with the gateway's own files, unless
// LOCKCORE_DIR already says where. (Beside the program, where both look by default, this changes
// nothing.)
void KeepLockCoreFilesIn(const std::filesystem::path& stateDirectory);

// The line printed once the gateway serves: its TCP port (0 when the listener did not start),
// the encoder's port and whether it opened, and the log file.
std::string ServingLine(uint16_t listenerPort, const std::string& encoderPort, bool encoderOpen,
                        const std::filesystem::path& logFile);
// The line printed when the gateway has stopped, the encoder closed.
std::string StoppedLine(int exitStatus);

}  // namespace lockgate

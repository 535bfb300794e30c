// Where the gateway keeps its own files (Option.ini, Install.ini, the daily log, Client.db): the
// directory its command line names, else the one LOCKGATE_STATE_DIR names, else the directory of
// the program. The gateway and the tools that read its files find them the same way.
#pragma once

#include <filesystem>
#include <optional>

namespace lockgate {

inline constexpr const char* kStateDirectoryVariable = "LOCKGATE_STATE_DIR";

// variable: the value of LOCKGATE_STATE_DIR, null when unset (an empty value counts as unset).
inline std::filesystem::path ChooseStateDirectory(const std::optional<std::filesystem::path>& given,
                                                  const char* variable,
                                                  const std::filesystem::path& programDirectory) {
  if (given) return *given;
  if (variable != nullptr && *variable != '\0') return variable;
  return programDirectory;
}

}  // namespace lockgate

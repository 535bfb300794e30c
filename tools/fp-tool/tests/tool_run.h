// fp-tool run as a process, as the reader commands' process tests start it (FP_TOOL_PATH names
// the program).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/cli/testing/child_process.h"

namespace fptool::testing {

struct ToolRun {
  int status;
  std::string output;
  std::string errors;  // the first line on standard error
};

inline ToolRun FpTool(std::vector<std::string> arguments) {
  simtesting::ChildProcess tool(FP_TOOL_PATH, std::move(arguments));
  ToolRun run{-1, tool.ReadAll(), ""};
  run.status = tool.Wait();
  run.errors = tool.ReadErrorLine();
  return run;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace fptool::testing

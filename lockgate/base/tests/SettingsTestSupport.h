// A scratch directory per test and whole-file reads and writes, for the settings and log tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/textcodec/textcodec.h"

namespace lockgate::testing {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lockgate-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void Put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::filesystem::path dir_;
};

// Runs check as an ordinary user: root passes every permission test, so under root the check
// runs in a child process that has given up its privileges.
// The GBK converters are made first: once it has given up root, the child may not reach the
// system's conversion modules (a system whose root directory only root may enter).
template <typename Check>
bool AsUnprivilegedUser(Check check) {
  if (geteuid() != 0) return check();
  textcodec::Utf8ToGbk("");
  textcodec::GbkToUtf8("");
  pid_t child = fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    bool passed = false;
    try {
      passed = setgid(nobody) == 0 && setuid(nobody) == 0 && check();
    } catch (...) {
      // The child must never return into the test framework.
    }
    _exit(passed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace lockgate::testing

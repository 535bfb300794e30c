/*
 * Answers the standard command-line words and reports mistakes, with answers going to standard
 * output and complaints to standard error. The functions only print and return, so ending the
 * program is left to the caller.
 */
#include "platform/cli/cli.h"

#include <cstdio>

#include "frontdesk_version.h"

namespace cli {
namespace {

void Print(std::FILE* stream, std::string_view text) {
  // Written by length, because a string_view need not end in a zero.
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

bool AnsweredStandardOption(std::string_view word, std::string_view program,
                            std::string_view usage) {
  if (word == "--help" || word == "-h") {
    Print(stdout, usage);
  } else if (word == "--version") {
    Print(stdout, std::string(program) + " " FRONTDESK_VERSION "\n");
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

int UsageError(std::string_view program, std::string_view problem, std::string_view usage) {
  Print(stderr, std::string(program) + ": " + std::string(problem) + "\n");
  Print(stderr, usage);
  return kUsageError;
}

std::string NotTaken(std::string_view word) {
  return (word.starts_with("-") ? "unknown option " : "unexpected argument ") + std::string(word);
}

}  // namespace cli

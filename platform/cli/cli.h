// The command-line conventions every program of the project keeps: --help prints the usage on
// standard output and --version the program's name and release, and the program then ends with
// status 0; a mistake on the command line is named on standard error before the usage, and the
// program ends with status 2.
#pragma once

#include <string>
#include <string_view>

namespace cli {

inline constexpr int kUsageError = 2;

// Answers word when it is --help (or -h) or --version; true when it did.
bool AnsweredStandardOption(std::string_view word, std::string_view program,
                            std::string_view usage);

// Prints "<program>: <problem>" and then the usage on standard error; returns kUsageError.
int UsageError(std::string_view program, std::string_view problem, std::string_view usage);

// What is wrong with a word the program does not take: "unknown option --x" for an option,
// "unexpected argument x" for anything else.
std::string NotTaken(std::string_view word);

}  // namespace cli

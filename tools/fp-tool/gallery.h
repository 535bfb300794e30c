// A gallery of parsed templates and the search that ranks it against a probe on several threads.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dactyl/matcher/matcher.h"

namespace fptool {

struct Gallery {
  std::vector<std::string> names;
  std::vector<dactyl::matcher::ParsedTemplate> templates;
  std::vector<std::string> problems;  // files skipped, each with the reason
};

// Reads every regular file of the directory; a file that is not a readable 256-byte template is
// skipped and named in `problems`. Files are taken in name order.
Gallery LoadGallery(const std::filesystem::path& dir);

struct Ranked {
  int index;  // into the gallery
  int score;
};

// Scores the probe against every gallery entry on `threads` threads and orders the entries by
// score, highest first; equal scores keep gallery order.
std::vector<Ranked> Rank(const dactyl::matcher::ParsedTemplate& probe,
                         std::span<const dactyl::matcher::ParsedTemplate> gallery, int threads);

}  // namespace fptool

// A gallery of template files, decoded for searching.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dactyl/matcher/search.h"

namespace fptool {

struct Gallery {
  std::vector<std::string> names;
  std::vector<dactyl::search::Record> records;
  std::vector<std::string> problems;  // files skipped, each with the reason
};

// Reads every regular file of the directory; a file that is not a readable 256-byte template is
// skipped and named in `problems`. Files are taken in name order.
Gallery LoadGallery(const std::filesystem::path& dir);

}  // namespace fptool

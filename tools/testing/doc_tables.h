// Reading the tables of the project's documentation pages, for the tests that hold the pages to
// the code: a table's rows by column name, and the literal values in backticks.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

using TableRow = std::map<std::string, std::string>;

// The rows of the first table after the line `heading` (a markdown heading, whole), each cell by
// its column's name, blanks around it removed; no rows when there is no such heading or table.
std::vector<TableRow> TableAfter(const std::filesystem::path& page, const std::string& heading);

// The text of a cell that is one literal in backticks (`8886`); nullopt for any other cell, such
// as a description of a value.
std::optional<std::string> Literal(const std::string& cell);

}  // namespace tooltest

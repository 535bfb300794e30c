/*
 * Finds one table in a markdown page and turns its lines into maps from column name to cell text.
 * TableAfter reads the page in a single forward pass, and Cells and Trimmed cut up each line that
 * starts with a bar. A missing page or heading leaves the stream failed, so the later reads fail
 * too and no rows come back.
 */
#include "tools/testing/doc_tables.h"

#include <fstream>

namespace tooltest {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a table line "| a | b |".
std::vector<std::string> Cells(const std::string& line) {
  // An empty cell is kept as "", so later cells stay under their own columns.
  std::vector<std::string> cells;
  size_t start = 1;
  for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
    cells.push_back(Trimmed(line.substr(start, bar - start)));
  }
  return cells;
}

}  // namespace

std::vector<TableRow> TableAfter(const std::filesystem::path& page, const std::string& heading) {
  std::ifstream in(page);
  std::string line;
  while (std::getline(in, line) && line != heading) {
  }
  while (std::getline(in, line) && line.rfind('|', 0) != 0) {
  }
  const std::vector<std::string> columns = Cells(line);
  std::vector<TableRow> rows;
  std::getline(in, line);  // the line under the heading row
  while (std::getline(in, line) && line.rfind('|', 0) == 0) {
    const std::vector<std::string> cells = Cells(line);
    TableRow row;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> Literal(const std::string& cell) {
  // The second backtick must be the last character: "`a` or `b`" is refused, while "``" gives an
  // empty literal.
  if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`' ||
      cell.find('`', 1) != cell.size() - 1) {
    return std::nullopt;
  }
  return cell.substr(1, cell.size() - 2);
}

}  // namespace tooltest

// The issued-card records as lockgate-records prints them: an aligned table for a person, CSV for
// a spreadsheet, JSON for a program. Every format has the same fields in the same order, named
// as the store's columns; times are local "yyyy-mm-dd hh:nn:ss".
#pragma once

#include <string>
#include <vector>

#include "lockgate/lock/IssueCardHistoryUnit.h"

namespace lockgaterecords {

enum class Format { kTable, kCsv, kJson };

// The whole output, ending in a line end (the table and CSV keep their heading line also when
// there are no records; JSON is then an empty array).
std::string Render(const std::vector<lockgate::TIssuedCard>& records, Format format);

// The columns a text takes on a terminal: two for each wide (CJK) character.
std::size_t DisplayWidth(const std::string& utf8);

}  // namespace lockgaterecords

// What both soak runs of lock_soak share: the request its clients send and how it reports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

namespace locksoak {

// Each client issues cards for a room of its own.
inline std::string RoomOf(int client) { return std::to_string(100 + client); }

inline std::string IssueRequest(const std::string& registerId, int client, bool copy) {
  return "<Request type=\"IssueCard\"><Seq/><RegisterId>" + registerId +
         "</RegisterId><B>S</B><F>01</F><R>" + RoomOf(client) +
         "</R><G>Soak</G><D>2030-05-01</D><T>14:00:00</T><D>2030-05-03</D><T>12:00:00</T><C>" +
         (copy ? "1" : "0") + "</C></Request>";
}

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

inline bool Check(bool holds, const std::string& what) {
  std::cout << (holds ? "  ok    " : "  FAIL  ") << what << "\n";
  return holds;
}

}  // namespace locksoak

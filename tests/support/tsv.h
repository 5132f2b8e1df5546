// Test-only: a tab-separated table as rows of cells.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tsv {

// A blank line gives a row with no cells, and "a\t\tb" gives three cells, but "a\t" only one,
// because getline yields nothing after a final tab.
inline std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    std::string cell;
    while (std::getline(l, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace tsv

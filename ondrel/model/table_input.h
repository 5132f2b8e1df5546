// A data table as R and spreadsheets write it (--data=FILE): a header row
// of column names, then one row per species, its name in the first column,
// the fields separated by commas, tabs or blanks, quoted or not, NA (or an
// empty field) where a value is missing.  The table is turned into the
// data file's own form (names of any length, a header line of character
// names), which the data reader then reads as it reads any data file.
//
// The header may hold a name for the first column (write.csv writes "")
// or not (write.table writes one field fewer than each row).  A column of
// numbers only is a continuous character; any other column is a discrete
// one, its states in sorted order the states 0, 1, ... (ordered, when more
// than two), or in the order --levels gives.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ondrel {

struct TableLevels {
  std::string column;
  std::vector<std::string> levels;  // the first is state 0
};

struct TableData {
  std::string classic;       // the data file's own form
  long species = 0;
  std::vector<std::string> continuous, discrete;  // the columns, as read
  std::vector<std::string> notes;                  // for standard error
};

// The table `text` of the file `file`; `columns`, when not empty, chooses
// the columns and their order (within each kind: continuous characters
// always come first).  A table that cannot be read as one throws
// vornix::InputError naming the file, the row or column and the fault.
TableData read_table(const std::string& text, const std::string& file,
                     const std::vector<std::string>& columns,
                     const std::vector<TableLevels>& levels);

}  // namespace ondrel

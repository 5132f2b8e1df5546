/*
 * Turns a text table with a header row into the data file's own form, held as a string: a block of
 * continuous characters, then one of discrete characters, either left out when it has no columns.
 * The text is first split into cells and checked, then the wanted columns are picked, and each
 * column is classed by its cells and by any levels given for it. Discrete cells are recoded as
 * single digits, while continuous ones keep their text. Everything works on strings in memory, and
 * bad content leaves by an exception, so no partial result is returned. Remarks that do not stop
 * the run are gathered as notes in the result.
 */
#include "ondrel/model/table_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "vornix/error.h"

namespace ondrel {

namespace {

using vornix::format;

// Never returns, and the checks below rely on it: the code after a failed test goes on as if the
// condition held.
[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw vornix::InputError(
      format("\nERROR: the data table \"%s\": %s\n", file.c_str(), what.c_str()));
}

// Blank lines are dropped from the list but still counted, so the number in a message matches what
// an editor shows.
struct Line {
  long number = 0;  // from 1, in the file
  std::string text;
};

// The lines that hold more than blanks, without their line ends.
std::vector<Line> lines_of(const std::string& text) {
  std::vector<Line> lines;
  long number = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    // A last line without a line end runs to the end of the text; from then passes the size and
    // the loop stops. A text that does end in a line end gives no extra line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    number++;
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back({number, line});
    from = end + 1;
  }
  return lines;
}

// The separator of the header row and the first row: a comma or a tab
// outside quotes, else runs of blanks.
char separator_of(const std::string& header, const std::string& first) {
  // A comma decides at once, while a tab is only remembered, so a table with both is split at
  // commas. The first row is looked at as well because a header with a single name, such as "mass"
  // above "Aus,1.2", shows no separator.
  bool tab = false;
  for (const std::string* line : {&header, &first}) {
    bool quoted = false;
    for (char c : *line) {
      if (c == '"') quoted = !quoted;
      if (!quoted && c == ',') return ',';
      if (!quoted && c == '\t') tab = true;
    }
  }
  return tab ? '\t' : ' ';
}

// The fields of a line: between separators (runs of blanks and tabs for a
// blank), blanks around a field dropped, a quoted field's quotes dropped
// and a doubled quote inside it read as one.
std::vector<std::string> fields_of(const Line& line, char sep, const std::string& file) {
  std::vector<std::string> fields;
  const std::string& s = line.text;
  std::size_t k = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Blanks around a field; with blanks for separator, every run of them.
  auto padding = [&](char c) { return blank(c) && (sep == ' ' || c != sep); };
  for (;;) {
    while (k < s.size() && padding(s[k])) k++;
    // With blanks as separator, trailing ones end the line. With a comma or tab the loop goes on
    // and adds an empty field, so "a, " gives two fields.
    if (sep == ' ' && k >= s.size()) break;
    std::string field;
    if (k < s.size() && s[k] == '"') {
      for (k++;; k++) {
        if (k >= s.size()) fail(file, format("line %ld ends inside a quoted field", line.number));
        // The doubled quote has to be tested before the closing one: "a""b" in quotes would
        // otherwise end after a.
        if (s[k] == '"' && k + 1 < s.size() && s[k + 1] == '"') {
          field += '"';
          k++;
        } else if (s[k] == '"') {
          k++;
          break;
        } else {
          field += s[k];
        }
      }
      while (k < s.size() && padding(s[k]) && sep != ' ') k++;
    } else {
      while (k < s.size() && s[k] != sep && !(sep == ' ' && blank(s[k]))) field += s[k++];
      while (!field.empty() && blank(field.back())) field.pop_back();
    }
    fields.push_back(field);
    if (k >= s.size()) break;
    // Steps over one separator only, so "a,,b" gives a, an empty field and b. Further blanks of a
    // run are skipped at the top of the loop.
    if (s[k] == sep || (sep == ' ' && blank(s[k]))) k++;
    if (sep != ' ' && k >= s.size()) {
      fields.emplace_back();  // a separator at the end: an empty last field
      break;
    }
  }
  return fields;
}

// Quotes are already gone by now, so a quoted NA is missing as well. The match is exact: "na" is
// an ordinary cell.
bool missing(const std::string& cell) { return cell.empty() || cell == "NA"; }

// Infinities and NaN are refused, and so is a value too large for a double, such as 1e999; one
// such cell makes its whole column discrete.
bool number(const std::string& cell) {
  if (cell.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(cell.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

std::string quoted(const std::string& name, const std::string& file, const char* what) {
  if (name.find('"') != std::string::npos)
    fail(file, format("the %s \"%s\" holds a double quote", what, name.c_str()));
  return "\"" + name + "\"";
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The table's cells: the species' names, the columns' names, and per row
// the fields after its name.
struct Cells {
  std::vector<std::string> species, columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<long> lines;  // of each row in the file
};

Cells cells_of(const std::string& text, const std::string& file) {
  const std::vector<Line> lines = lines_of(text);
  if (lines.empty()) fail(file, "it holds no header row of column names");
  const char sep = separator_of(lines[0].text, lines.size() > 1 ? lines[1].text : "");
  const std::vector<std::string> header = fields_of(lines[0], sep, file);
  if (lines.size() < 2) fail(file, "it holds a header row but no species");
  Cells c;
  // The first species' row settles the layout: under the header "mass length", the row "Aus 1.2
  // 3.4" has 3 = 2 + 1 fields, so the header names only the characters. With equal widths the
  // header's first field is the heading of the species column and is dropped.
  const std::size_t width = fields_of(lines[1], sep, file).size();
  if (width == header.size() + 1)
    c.columns = header;  // no name for the column of the species' names
  else if (width == header.size())
    c.columns.assign(header.begin() + 1, header.end());
  else
    fail(file, format("the header row (line %ld) has %zu fields, but the first species' row "
                      "(line %ld) has %zu",
                      lines[0].number, header.size(), lines[1].number, width));
  if (c.columns.empty()) fail(file, "it has no column besides the species' names");
  std::map<std::string, long> seen;
  for (std::size_t r = 1; r < lines.size(); r++) {
    std::vector<std::string> f = fields_of(lines[r], sep, file);
    // Equal widths keep f[0] and every later rows[r][k] in range.
    if (f.size() != width)
      fail(file, format("line %ld has %zu fields, but the rows before it have %zu",
                        lines[r].number, f.size(), width));
    if (f[0].empty()) fail(file, format("line %ld has no species name", lines[r].number));
    // emplace leaves an existing entry alone, so on a duplicate at->second is still the line of
    // the earlier row.
    const auto [at, fresh] = seen.emplace(f[0], lines[r].number);
    if (!fresh)
      fail(file, format("the species \"%s\" has two rows, lines %ld and %ld", f[0].c_str(),
                        at->second, lines[r].number));
    c.species.push_back(f[0]);
    c.lines.push_back(lines[r].number);
    // The name is cut off, so that cell k of a row belongs to columns[k].
    c.rows.emplace_back(f.begin() + 1, f.end());
  }
  return c;
}

// The columns chosen, as indices into the table's.
std::vector<std::size_t> chosen(const Cells& c, const std::vector<std::string>& columns,
                                const std::string& file) {
  std::vector<std::size_t> at;
  if (columns.empty()) {
    for (std::size_t k = 0; k < c.columns.size(); k++) at.push_back(k);
    return at;
  }
  // The indices follow the order of the request, not of the table, and that order carries through
  // to the columns within each output block.
  for (const std::string& name : columns) {
    const auto it = std::find(c.columns.begin(), c.columns.end(), name);
    if (it == c.columns.end())
      fail(file, format("it has no column \"%s\" (--columns); its columns are %s", name.c_str(),
                        joined(c.columns).c_str()));
    const auto k = static_cast<std::size_t>(it - c.columns.begin());
    if (std::find(at.begin(), at.end(), k) != at.end())
      fail(file, format("--columns names \"%s\" twice", name.c_str()));
    at.push_back(k);
  }
  return at;
}

// A discrete column's states, '0', '1' or '?' per row.
std::string states_of(const Cells& c, std::size_t k, const TableLevels* given,
                      const std::string& file, std::vector<std::string>& notes) {
  const std::string& name = c.columns[k];
  std::vector<std::string> levels;
  // Levels that were given keep their order, which sets the digit of each state; otherwise the
  // distinct cells are collected and sorted.
  if (given != nullptr) {
    levels = given->levels;
  } else {
    for (const auto& row : c.rows)
      if (!missing(row[k]) && std::find(levels.begin(), levels.end(), row[k]) == levels.end())
        levels.push_back(row[k]);
    // The order is that of text, not of value: the cells "10", "2" and "x" become 0, 1 and 2. The
    // note tells the user about it once there are more than two states.
    std::sort(levels.begin(), levels.end());
    if (levels.size() > 2)
      notes.push_back(format("Note: the column \"%s\" of the data table has %zu states, read as "
                             "ordered in sorted order,\n      %s; --levels=%s:... gives their "
                             "order\n",
                             name.c_str(), levels.size(), joined(levels).c_str(), name.c_str()));
  }
  // A state is written as one character from '0' to '9', so an eleventh would have no digit.
  if (levels.size() > 10)
    fail(file, format("the column \"%s\" has %zu states (%s); a discrete column has at most 10 "
                      "(--columns leaves it out)",
                      name.c_str(), levels.size(), joined(levels).c_str()));
  std::string states;
  for (std::size_t r = 0; r < c.rows.size(); r++) {
    const std::string& cell = c.rows[r][k];
    // Tested before the lookup, so given levels need not list the missing mark.
    if (missing(cell)) {
      states += '?';
      continue;
    }
    const auto it = std::find(levels.begin(), levels.end(), cell);
    if (it == levels.end())
      fail(file, format("the column \"%s\" has the state \"%s\" (line %ld), which --levels does "
                        "not list (%s)",
                        name.c_str(), cell.c_str(), c.lines[r], joined(levels).c_str()));
    // The digit is the position in levels: with low, mid, high, the cell "mid" becomes '1'.
    states += static_cast<char>('0' + (it - levels.begin()));
  }
  return states;
}

// A block of the data file's own form: its counts line, the header line of
// its characters' names, and a row per species of its cells.
std::string block(const Cells& c, const std::vector<std::string>& names,
                  const std::vector<std::vector<std::string>>& cells, const std::string& file) {
  std::string s = format("%zu %zu\n", c.species.size(), names.size());
  for (std::size_t k = 0; k < names.size(); k++)
    s += (k > 0 ? " " : "") + quoted(names[k], file, "column name");
  s += "\n";
  for (std::size_t r = 0; r < c.species.size(); r++) {
    s += quoted(c.species[r], file, "species name");
    // The cells are held by column but written by row, so entry r of each column is taken in turn;
    // every column needs one entry per species.
    for (const auto& col : cells) s += " " + col[r];
    s += "\n";
  }
  return s;
}

}  // namespace

TableData read_table(const std::string& text, const std::string& file,
                     const std::vector<std::string>& columns,
                     const std::vector<TableLevels>& levels) {
  const Cells c = cells_of(text, file);
  const std::vector<std::size_t> at = chosen(c, columns, file);
  // Levels for a column left out of the run would have no effect, so they stop it instead. A
  // misspelt column name is caught here too.
  for (const TableLevels& l : levels)
    if (std::none_of(at.begin(), at.end(), [&](std::size_t k) { return c.columns[k] == l.column; }))
      fail(file, format("--levels names the column \"%s\", which the run does not read",
                        l.column.c_str()));
  TableData t;
  t.species = static_cast<long>(c.species.size());
  std::vector<std::vector<std::string>> values, states;
  for (std::size_t k : at) {
    const std::string& name = c.columns[k];
    // Points into the caller's list; when a column is listed more than once, the last entry
    // counts.
    const TableLevels* given = nullptr;
    for (const TableLevels& l : levels)
      if (l.column == name) given = &l;
    // Given levels make a column discrete even if all its cells are numbers.
    bool numeric = given == nullptr, any = false, binary = true;
    for (const auto& row : c.rows) {
      if (missing(row[k])) continue;
      any = true;
      numeric = numeric && number(row[k]);
      binary = binary && (row[k] == "0" || row[k] == "1");
    }
    // A column with nothing but missing cells has no number to show for itself and goes to the
    // discrete block, all '?'.
    if (numeric && any) {
      // A measurement not made is missing, as in the data file's own form.
      std::vector<std::string> col;
      // The number's text is passed on as written, so no digits are lost to a conversion.
      for (const auto& row : c.rows) col.push_back(missing(row[k]) ? "?" : row[k]);
      values.push_back(std::move(col));
      t.continuous.push_back(name);
      if (binary)
        t.notes.push_back(format("Note: the column \"%s\" of the data table holds only 0 and 1 "
                                 "and is read as continuous;\n      --levels=%s:0,1 reads it "
                                 "as a binary character\n",
                                 name.c_str(), name.c_str()));
    } else {
      const std::string s = states_of(c, k, given, file, t.notes);
      std::vector<std::string> col;
      // One string per state, so that block can take both kinds of column in the same form.
      for (char x : s) col.emplace_back(1, x);
      states.push_back(std::move(col));
      t.discrete.push_back(name);
    }
  }
  // Continuous goes first, the order DataReader expects when a data set holds both; each block has
  // its own counts line with the same number of species.
  if (!values.empty()) t.classic += block(c, t.continuous, values, file);
  if (!states.empty()) t.classic += block(c, t.discrete, states, file);
  return t;
}

}  // namespace ondrel

// Data tables as R and spreadsheets write them: every form of the same
// table gives the same data file, the columns' kinds and states, the
// columns chosen, and every refusal naming the file and the fault.
#include "ondrel/model/table_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornix/error.h"

namespace {

using ondrel::read_table;
using ondrel::TableData;
using ondrel::TableLevels;

// Two continuous columns and a factor, the factor's second level first.
const char* const kClassic =
    "3 2\n\"gape\" \"buccal\"\n\"Lepomis gibbosus\" 0.114 -0.009\n\"B\" -0.133 1e-3\n"
    "\"C\" 2 0\n"
    "3 1\n\"habit\"\n\"Lepomis gibbosus\" 1\n\"B\" 0\n\"C\" ?\n";

// All forms are held to one expected text, so a difference in quoting, separators, line ends or
// the header must leave no trace in the result. The states are numbered in sorted order, benthic 0
// and pisc 1, which is why the first species has 1 in the last block.
TEST(TableInput, EveryFormOfATableGivesTheSameData) {
  const struct {
    const char* form;
    // The header may have one field fewer than the rows, as in the second and third forms; the
    // species column then has no name. The third form also has an empty line between rows and a
    // doubled blank, neither of which makes a row or a field.
    const char* text;
  } forms[] = {
      {"write.csv", "\"\",\"gape\",\"buccal\",\"habit\"\n\"Lepomis gibbosus\",0.114,-0.009,\"pisc\"\n"
                    "\"B\",-0.133,1e-3,\"benthic\"\n\"C\",2,0,NA\n"},
      {"write.table with tabs, no name for the first column",
       "gape\tbuccal\thabit\nLepomis gibbosus\t0.114\t-0.009\tpisc\nB\t-0.133\t1e-3\tbenthic\n"
       "C\t2\t0\tNA\n"},
      {"write.table with blanks and quotes, Windows line ends",
       "\"gape\" \"buccal\" \"habit\"\r\n\"Lepomis gibbosus\" 0.114 -0.009 \"pisc\"\r\n\r\n"
       "\"B\"  -0.133 1e-3 \"benthic\"\r\n\"C\" 2 0 NA\r\n"},
      {"a spreadsheet's CSV: a named first column, blanks, an empty cell",
       "species, gape, buccal, habit\nLepomis gibbosus, 0.114, -0.009, pisc\n"
       "B, -0.133, 1e-3, benthic\nC, 2, 0,\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    // With no columns chosen and no levels given, every column is read and its kind comes from its
    // values: numbers are continuous, words discrete.
    const TableData t = read_table(f.text, "t.csv", {}, {});
    // The comparison is of the exact text, so numbers must keep their spelling: 1e-3 stays 1e-3.
    // NA and the empty cell both become "?".
    EXPECT_EQ(t.classic, kClassic);
    EXPECT_EQ(t.species, 3);
    EXPECT_EQ(t.continuous, (std::vector<std::string>{"gape", "buccal"}));
    EXPECT_EQ(t.discrete, (std::vector<std::string>{"habit"}));
    // Two states given as words raise no note, unlike the 0 and 1 column and the three states in
    // the next test.
    EXPECT_TRUE(t.notes.empty());
  }
}

TEST(TableInput, ColumnsLevelsAndKinds) {
  const std::string text =
      "sp,code,habit,size,wing\na,1,pisc,3.5,no\nb,0,benthic,2,yes\nc,1,pisc,NA,no\n";
  // Chosen and ordered: the continuous columns first, each kind in the
  // order given; a column of 0 and 1 is continuous, with a note.
  TableData t = read_table(text, "t.csv", {"wing", "code", "habit"}, {});
  EXPECT_EQ(t.continuous, (std::vector<std::string>{"code"}));
  // The order is the one asked for, not that of the file, where habit comes before wing.
  EXPECT_EQ(t.discrete, (std::vector<std::string>{"wing", "habit"}));
  // Each kind has its own block, opened by the number of species and of columns. Species a has
  // wing "no", the first of no and yes, and habit "pisc", the second of benthic and pisc, hence 0
  // 1. The column size was not chosen and does not appear.
  EXPECT_EQ(t.classic,
            "3 1\n\"code\"\n\"a\" 1\n\"b\" 0\n\"c\" 1\n"
            "3 2\n\"wing\" \"habit\"\n\"a\" 0 1\n\"b\" 1 0\n\"c\" 0 1\n");
  // An ASSERT, because the next line reads notes[0], which must exist.
  ASSERT_EQ(t.notes.size(), 1u);
  EXPECT_NE(t.notes[0].find("--levels=code:0,1"), std::string::npos) << t.notes[0];
  // --levels orders the states, and makes a column of numbers binary.
  t = read_table(text, "t.csv", {"code", "habit"},
                 {TableLevels{"habit", {"pisc", "benthic"}}, TableLevels{"code", {"1", "0"}}});
  EXPECT_TRUE(t.continuous.empty());
  // A state's number is its place in the list: for code, "1" becomes 0 and "0" becomes 1, so
  // species b, with 0 and benthic, is written as 1 1.
  EXPECT_EQ(t.classic, "3 2\n\"code\" \"habit\"\n\"a\" 0 0\n\"b\" 1 1\n\"c\" 0 0\n");
  // A measurement not made, NA or an empty field, is missing.
  t = read_table("sp,size,h\na,3.5,x\nb,NA,y\nc,,x\nd,2,y\n", "t.csv", {"size"}, {});
  // Missing values do not turn a column of numbers into a discrete one, and their species keep
  // their rows.
  EXPECT_EQ(t.classic, "4 1\n\"size\"\n\"a\" 3.5\n\"b\" ?\n\"c\" ?\n\"d\" 2\n");
  // More than two states: ordered, in sorted order with a note, or as
  // --levels orders them.
  const std::string three = "sp,size\na,small\nb,large\nc,medium\nd,NA\n";
  t = read_table(three, "t.csv", {}, {});
  // Sorted, the states are large 0, medium 1 and small 2. NA is not counted as a state, so the
  // note speaks of 3.
  EXPECT_EQ(t.classic, "4 1\n\"size\"\n\"a\" 2\n\"b\" 0\n\"c\" 1\n\"d\" ?\n");
  ASSERT_EQ(t.notes.size(), 1u);
  EXPECT_NE(t.notes[0].find("3 states, read as ordered in sorted order,\n      large, medium, "
                            "small; --levels=size:... gives their order"),
            std::string::npos)
      << t.notes[0];
  t = read_table(three, "t.csv", {}, {TableLevels{"size", {"small", "medium", "large"}}});
  EXPECT_EQ(t.classic, "4 1\n\"size\"\n\"a\" 0\n\"b\" 2\n\"c\" 1\n\"d\" ?\n");
  // The order was given, so there is nothing left to note.
  EXPECT_TRUE(t.notes.empty());
}

TEST(TableInput, EveryFaultIsNamed) {
  // Used where the fault lies in the columns or levels asked for and not in the table itself.
  const std::string good = "sp,x,h\na,1,p\nb,2,q\n";
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> columns;
    std::vector<TableLevels> levels;
    const char* message;
  } cases[] = {
      {"empty", "\n \n", {}, {}, "it holds no header row of column names"},
      {"no species", "sp,x\n", {}, {}, "it holds a header row but no species"},
      {"a short header", "x\na,1,2\n", {}, {},
       "the header row (line 1) has 1 fields, but the first species' row (line 2) has 3"},
      {"a short row", "sp,x,h\na,1,p\nb,2\n", {}, {},
       "line 3 has 2 fields, but the rows before it have 3"},
      {"a species twice", "sp,x,h\na,1,p\nb,2,q\na,3,p\n", {}, {},
       "the species \"a\" has two rows, lines 2 and 4"},
      {"eleven states", "sp,h\na,0\nb,1\nc,2\nd,3\ne,4\nf,5\ng,6\nh,7\ni,8\nj,9\nk,x\n", {}, {},
       "the column \"h\" has 11 states (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, x); a discrete column has "
       "at most 10"},
      {"an unknown column", good, {"x", "y"}, {}, "it has no column \"y\" (--columns); its "
                                                  "columns are x, h"},
      {"a column twice", good, {"x", "x"}, {}, "--columns names \"x\" twice"},
      {"a state --levels leaves out", good, {}, {TableLevels{"h", {"p", "z"}}},
       "the column \"h\" has the state \"q\" (line 3), which --levels does not list (p, z)"},
      {"--levels of a column not read", good, {"x"}, {TableLevels{"h", {"p", "q"}}},
       "--levels names the column \"h\", which the run does not read"},
      {"an open quote", "sp,x\n\"a,1\n", {}, {}, "line 2 ends inside a quoted field"},
      {"a name with a quote", "sp,x\n\"a\"\"b\",1\nc,2\n", {}, {},
       "the species name \"a\"b\" holds a double quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      read_table(c.text, "t.csv", c.columns, c.levels);
      // This records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const vornix::InputError& e) {
      // Position 0 is required here: the message must open with the table's name, while the fault
      // itself may stand anywhere after it.
      EXPECT_EQ(e.text().find("\nERROR: the data table \"t.csv\": "), 0u) << e.text();
      EXPECT_NE(e.text().find(c.message), std::string::npos) << e.text();
    }
  }
}

}  // namespace

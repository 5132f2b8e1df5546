// The data-set reader, in process, on temporary files: the data sets it
// returns, its echo and its refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/cells.h"
#include "support/e2e.h"
#include "ondrel/model/dataset.h"
#include "ondrel/model/dataset_reader.h"
#include "vornix/types.h"
#include "support/stops.h"

namespace {

using ondrel::blockbytes;
using ondrel::Dataset;
using ondrel::DatasetView;

// The text with every line feed replaced by the line end given.
std::string withends(const std::string& text, const std::string& end) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n')
      out += end;
    else
      out += ch;
  }
  return out;
}

FILE* filewith(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

class ReadData : public ::testing::Test {
 protected:
  void SetUp() override { out = tmpfile(); }
  void TearDown() override {
    if (in) fclose(in);
    if (out) fclose(out);
  }
  void feed(const std::string& text) {
    if (in) fclose(in);
    in = filewith(text);
  }
  std::string echo() {
    fflush(out);
    rewind(out);
    std::string text;
    int ch;
    while ((ch = getc(out)) != EOF) text += static_cast<char>(ch);
    return text;
  }
  // The states of species s as the file gives them, from their intervals.
  static std::string symbols(const Dataset& d, long s) {
    const DatasetView& v = d.view();
    std::string out;
    for (long k = v.chars1; k < v.chars(); k++) out += support::state_symbol(v.cell(s, k));
    return out;
  }
  FILE* in = nullptr;
  FILE* out = nullptr;  // the echo
};

// ---- Whole data sets, in every line-end style --------------------------

struct DataCase {
  const char* fixture;  // tests/data/data/<fixture>.infile and .echo
  boolean continuous, discrete;
  long spp, chars1, chars2;
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;
  std::vector<std::string> symbols;
};

const DataCase kDataCases[] = {
    {"continuous", 1, 0, 3, 8, 0,
     {"Alpha     ", "Beta      ", "Gamma_long"},
     {{1.5, 2, 3, 4, 5, 6, 7, 8},
      {-1.25, 25, 0.5, 0, 1, 2, 3, 4},
      {9, 8, 7, 6, 5, 4, 3, 2}},
     {}},
    {"discrete", 0, 1, 3, 0, 61,
     {"Alpha     ", "Beta      ", "Gamma_long"},
     {},
     {"0101010101010101010101010101010101010101010101010101010101010",
      "?????00000111110000011111000001111100000111110000011111000001",
      "0?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10?10"}},
    // The discrete rows come in another order and are stored by name.
    {"both", 1, 1, 3, 6, 4,
     {"Alpha     ", "Beta      ", "Gamma     "},
     {{1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}, {0.125, 0, 0, 0, 0, 1e-3}},
     {"0001", "????", "11?0"}},
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.fixture; }

const char* const kLineEnds[] = {"\n", "\r\n", "\r"};

class DataSets
    : public ReadData,
      public ::testing::WithParamInterface<std::tuple<DataCase, const char*>> {};

TEST_P(DataSets, ReadsAndEchoesTheSameInEveryLineEndStyle) {
  const DataCase& c = std::get<0>(GetParam());
  std::string text = e2e::fixture(std::string("data/") + c.fixture + ".infile");
  ASSERT_FALSE(text.empty());
  feed(withends(text, std::get<1>(GetParam())));
  ondrel::DataReader reader(in, c.continuous, c.discrete);

  const Dataset d = reader.read(1, out);

  const DatasetView& v = d.view();
  EXPECT_EQ(v.species, c.spp);
  EXPECT_EQ(v.chars1, c.chars1);
  EXPECT_EQ(v.chars2, c.chars2);
  EXPECT_EQ(v.chars(), c.chars1 + c.chars2);
  EXPECT_EQ(d.names(), c.names);
  for (long s = 0; s < c.spp; s++) {
    for (long k = 0; k < c.chars1; k++) {
      EXPECT_EQ(v.value(s, k), c.values[s][k]) << "species " << s + 1;
      EXPECT_EQ(v.cell(s, k).upper, c.values[s][k]) << "species " << s + 1;
    }
    if (c.discrete) {
      EXPECT_EQ(symbols(d, s), c.symbols[s]) << "species " << s + 1;
    }
  }
  EXPECT_EQ(echo(), e2e::fixture(std::string("data/") + c.fixture + ".echo"));
}

std::string datasetname(const ::testing::TestParamInfo<DataSets::ParamType>& info) {
  const char* end = std::get<1>(info.param);
  const char* style = end[0] == '\n' ? "LF" : end[1] == '\n' ? "CRLF" : "CR";
  return std::string(std::get<0>(info.param).fixture) + "_" + style;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DataSets,
                         ::testing::Combine(::testing::ValuesIn(kDataCases),
                                            ::testing::ValuesIn(kLineEnds)),
                         datasetname);

// ---- Several data sets ----------------------------------------------------

// Each data set is a value of its own: reading the next leaves the one
// before as it was.
TEST_F(ReadData, LaterDataSetsAreValuesOfTheirOwn) {
  feed("2 2\nAlpha     1 2\nBeta      3 4\n2 3\nAlpha     011\nBeta      1?0\n"
       "2 2\nBeta      5 6\nAlpha     7 8\n2 3\nBeta      000\nAlpha     111\n");
  ondrel::DataReader reader(in, true, true);
  const Dataset first = reader.read(1, nullptr);
  const Dataset second = reader.read(2, nullptr);
  EXPECT_EQ(first.view().value(0, 0), 1.0);
  EXPECT_EQ(symbols(first, 1), "1?0");
  EXPECT_EQ(second.names(),
            (std::vector<std::string>{"Beta      ", "Alpha     "}));
  EXPECT_EQ(second.view().value(0, 0), 5.0);
  EXPECT_EQ(second.view().value(1, 1), 8.0);
  EXPECT_EQ(symbols(second, 0), "000");
  EXPECT_EQ(symbols(second, 1), "111");
  EXPECT_EQ(second.view().chars(), 5);
}

// A tab ends a discrete row's name in a data set with continuous characters,
// as it ends every other name; the field is blank after it.
TEST_F(ReadData, ATabEndsTheNameOfADiscreteRow) {
  feed("3 1\nAlpha     1\nM.coosae  2\nBeta      3\n"
       "3 2\nM.coosae\t1 0\nBeta\t\t01\nAlpha     11\n");
  ondrel::DataReader reader(in, true, true);
  const Dataset d = reader.read(1, nullptr);
  EXPECT_EQ(symbols(d, 0), "11");
  EXPECT_EQ(symbols(d, 1), "10");
  EXPECT_EQ(symbols(d, 2), "01");
}

// The discrete rows of a large data set with continuous characters are found
// by name, here in the opposite order to the continuous rows.
TEST_F(ReadData, ALargeDataSetOfBothKindsReads) {
  const long n = 200000;
  auto name = [](long s) {
    std::string field = "s" + std::to_string(s);
    field.resize(NMLNGTH, ' ');
    return field;
  };
  auto pattern = [](long s) {
    return std::string(1, "01?"[s % 3]) + std::string(1, "10"[s / 3 % 2]);
  };
  std::string text = std::to_string(n) + " 1\n";
  for (long s = 0; s < n; s++)
    text += name(s) + std::to_string(s % 7) + "\n";
  text += std::to_string(n) + " 2\n";
  for (long s = n - 1; s >= 0; s--) text += name(s) + pattern(s) + "\n";
  feed(text);
  ondrel::DataReader reader(in, true, true);
  const Dataset d = reader.read(1, nullptr);
  ASSERT_EQ(d.view().species, n);
  bool ok = true;
  for (long s = 0; s < n; s++)
    ok = ok && d.names()[s] == name(s) &&
         d.view().value(s, 0) == static_cast<double>(s % 7) &&
         symbols(d, s) == pattern(s);
  EXPECT_TRUE(ok);
}

// ---- Missing measurements --------------------------------------------------

// `?` and NA in any case, standing alone, are missing; NaN stays the number
// the C library reads; the echo shows a missing value as `?`.
TEST_F(ReadData, MissingMeasurementsAreQuestionMarksOrNa) {
  feed("4 3\nAlpha     ? NA 1.5\nBeta      nA 2 nan\nGamma     1 na 4\n"
       "Delta     2 3 -1\n");
  ondrel::DataReader reader(in, true, false);
  const Dataset d = reader.read(1, out);
  const DatasetView& v = d.view();
  const char* const missing[4] = {"110", "100", "010", "000"};
  for (long s = 0; s < 4; s++)
    for (long i = 0; i < 3; i++)
      EXPECT_EQ(v.missing(s, i), missing[s][i] == '1') << "species " << s + 1 << " value " << i + 1;
  EXPECT_EQ(v.value(0, 2), 1.5);
  EXPECT_TRUE(std::isnan(v.value(1, 2)));
  EXPECT_EQ(ondrel::missing_counts(v), (std::vector<long>{2, 2, 0}));
  EXPECT_NE(echo().find("Alpha                ?         ?   1.50000"), std::string::npos) << echo();
}

// ---- Values that were never read: unreadable numbers, a file that ends early

// A value that is not a number stops the run rather than leave its entry, and
// the rest of its row, as they were.
// A header line's character names must be printable UTF-8, as those of a
// names file must.
TEST_F(ReadData, AHeaderNameThatIsNotPrintableStopsTheRun) {
  feed("2 2\n\"gape\" \"\x1b[0m\"\nAlpha 1 2\nBeta 3 4\n");
  ondrel::DataReader reader(in, true, false, true);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { reader.read(1, nullptr); },
      "\nERROR: the header line of the continuous characters: the name \"\\x1B[0m\" holds a "
      "control character;\n"
      "       give names of printable UTF-8 characters, which the pictures, the\n"
      "       results file and the terminal can show\n\n"));
}

TEST_F(ReadData, AnUnreadableNumberStopsTheRun) {
  feed("3 3\nAlpha     1.0 abc 3.0\nBeta      4 5 6\nGamma     - 8 9\n");
  ondrel::DataReader reader(in, true, false);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { reader.read(1, nullptr); },
      "\n\nERROR: Value at position 2 of species 1 is not a number\n\n"));
}

// A file that ends before the last row is complete is cut short: the run
// stops rather than analyse values or symbols that were never read.
const char* const EOF_TEXT = "\n\nERROR: Unexpected end-of-file.\n\n";

TEST_F(ReadData, AFileEndingInsideTheLastContinuousRowStopsTheRun) {
  feed("2 3\nAlpha     1 2 3\nBeta      4\n");
  ondrel::DataReader reader(in, true, false);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { reader.read(1, nullptr); }, EOF_TEXT));
}

TEST_F(ReadData, AFileEndingInsideTheLastDiscreteRowStopsTheRun) {
  feed("2 4\nAlpha     0101\nBeta      01 ");
  ondrel::DataReader reader(in, false, true);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { reader.read(1, nullptr); }, EOF_TEXT));
}

// The last value or symbol may end the file without a line end.
TEST_F(ReadData, TheLastRowMayEndTheFileWithoutALineEnd) {
  feed("2 2\nAlpha     1 2\nBeta      3 4\n2 3\nAlpha     011\nBeta      1?0");
  ondrel::DataReader reader(in, true, true);
  const Dataset d = reader.read(1, nullptr);
  EXPECT_EQ(d.view().value(1, 1), 4.0);
  EXPECT_EQ(symbols(d, 1), "1?0");
}

TEST_F(ReadData, ByteCountsOfAbsurdSizesAreNotWrapped) {
  EXPECT_EQ(blockbytes(3, 20), 60);
  EXPECT_EQ(blockbytes(50000000, 20), 1000000000);
  EXPECT_EQ(blockbytes(LONG_MAX / 20 + 1, 20), LONG_MAX);
  EXPECT_EQ(blockbytes(LONG_MAX, 8), LONG_MAX);
  EXPECT_EQ(blockbytes(LONG_MAX, 1), LONG_MAX);
}

// ---- Refused data sets --------------------------------------------------

struct BadCase {
  const char* what;
  boolean continuous;
  const char* text;  // the data sets; every one but the last is read fine
  long sets;
  const char* message;
};

const BadCase kBadCases[] = {
    {"bad_symbol", 0, "2 4\nAlpha     0101\nBeta      0 1 x 0\n", 1,
     "\n\nERROR: Bad symbol: x at position 3 of species 2\n\n"},
    // A character of more than two states must show every state up to its
    // highest.
    {"state_skipped", 0, "4 2\nAlpha     03\nBeta      11\nGamma     20\nDelta     01\n", 1,
     "\n\nERROR: discrete character 2 has the states 0, 1, 3 but not 2:\n"
     "       a character of 4 states must show each of the states 0 ... 3\n\n"},
    {"state_zero_skipped", 1,
     "2 1\nAlpha     1\nBeta      2\n2 1\nAlpha     1\nBeta      2\n", 1,
     "\n\nERROR: discrete character 1 (character 2) has the states 1, 2 but not 0:\n"
     "       a character of 3 states must show each of the states 0 ... 2\n\n"},
    {"bad_symbol_on_continuation_line", 0, "2 4\nAlpha     01\n0a\nBeta      0000\n", 1,
     "\n\nERROR: Bad symbol: a at position 4 of species 1\n\n"},
    {"next_row_taken_as_continuation", 0, "2 4\nAlpha     01\nBeta      0000\n", 1,
     "\n\nERROR: Bad symbol: B at position 3 of species 1\n\n"},
    {"name_not_found", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nZeta      10\n", 1,
     "ERROR: Name:  Zeta       not found in the discrete characters data set\n\n"},
    // A tab ends the name: the field is blank after it.
    {"tab_ended_discrete_name_not_found", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nZeta\t10\n", 1,
     "ERROR: Name:  Zeta       not found in the discrete characters data "
     "set\n\n"},
    {"tab_ended_discrete_name_cut_by_the_line_end", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nBeta\t\n10\n", 1,
     "\n\nERROR: end-of-line or end-of-file in the middle of species name\n\n"},
    {"species_twice", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nAlpha     10\n", 1,
     "\nERROR: species Alpha appears twice in the discrete characters data set\n"},
    // A species whose continuous row comes twice (another species' row
    // is missing) is named, not the species of the discrete row after it.
    {"continuous_species_twice", 1,
     "3 1\nAlpha     1\nBeta      2\nAlpha     3\n3 1\nAlpha     0\nBeta      1\nGamma     0\n",
     1, "\nERROR: species Alpha appears twice in the continuous characters data set (rows 1 and 3)\n"},
    {"discrete_only_species_twice", 0, "3 1\nAlpha     0\nBeta      1\nBeta      0\n", 1,
     "\nERROR: species Beta appears twice in the discrete characters data set (rows 2 and 3)\n"},
    {"discrete_name_too_short", 1, "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nBeta\n",
     1, "\n\nERROR: end-of-line or end-of-file in the middle of species name\n\n"},
    {"discrete_name_forbidden", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAl[ha     01\n", 1,
     "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
     "       In name of this species there is character [\n\n"},
    {"species_count_mismatch", 1,
     "4 1\nA         1\nB         2\nC         3\nD         4\n5 1\n", 1,
     "PROBLEM: number of species in the continuous data set\n"
     " does not match the number in the discrete data set.\n\n"},
    {"continuous_chars_differ", 1,
     "2 1\nA         1\nB         2\n2 1\nA         0\nB         1\n"
     "2 2\nA         1 1\nB         2 2\n",
     2,
     "\nERROR: number of characters in continuous data set 2 is not the same\n"
     "       as in all the previous data sets\n\n"},
    {"continuous_both_counts_differ", 1,
     "2 1\nA         1\nB         2\n2 1\nA         0\nB         1\n3 2\n", 2,
     "\nERROR: number of species in data set 2 is not the same\n"
     "       as in all the previous data sets\n"
     "\nERROR: number of characters in continuous data set 2 is not the same\n"
     "       as in all the previous data sets\n\n"},
    {"discrete_chars_differ", 0, "2 1\nA         1\nB         0\n2 3\n", 2,
     "\nERROR: number of characters in discrete data set 2 is not the same\n"
     "       as in all the previous data sets\n\n"},
    {"discrete_species_differ", 0, "2 1\nA         1\nB         0\n3 1\n", 2,
     "\nERROR: number of species in data set 2 is not the same\n"
     "       as in all the previous data sets\n\n"},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class BadDataSets : public ReadData,
                    public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDataSets, StopTheRunWithTheirMessage) {
  const BadCase& c = GetParam();
  feed(c.text);
  ondrel::DataReader reader(in, c.continuous, true);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] {
        for (long i = 1; i <= c.sets; i++) reader.read(i, nullptr);
      },
      c.message));
}

INSTANTIATE_TEST_SUITE_P(Messages, BadDataSets, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.what);
                         });

// When a data file is read again from its start, its first data set must
// still have the counts of the first data set of the run.
TEST_F(ReadData, AFileReadAgainMustStillHaveTheFirstCounts) {
  feed("2 3\nAlpha     011\nBeta      1?0\n");
  ondrel::DataReader reader(in, false, true);
  reader.read(1, nullptr);
  feed("3 3\nAlpha     011\nBeta      1?0\nGamma     000\n");
  reader.restart(in);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { reader.read(1, nullptr); },
      "\nERROR: number of species in data set 1 is not the same\n"
      "       as in all the previous data sets\n\n"));
}

}  // namespace

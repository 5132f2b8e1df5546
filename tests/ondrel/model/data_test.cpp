// The data-set reader, in process: infile and outfile point at temporary
// files, the settings are set directly, and the arrays and the echo are
// checked after readdata.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"
#include "ondrel/ondrel.h"
#include "support/stops.h"

namespace {

using namespace ondrel;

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

class DataReader : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = {continuous, discrete, printdata};
    continuous = 0;
    discrete = 1;
    printdata = 0;
    ith = 1;
    forget();
    outfile = tmpfile();
  }
  void TearDown() override {
    release();
    forget();
    if (infile) fclose(infile);
    if (outfile) fclose(outfile);
    infile = outfile = nullptr;
    std::tie(continuous, discrete, printdata) = saved;
    ith = 0;
  }
  // The storage of the data sets is made once per run; each test starts a
  // run of its own.
  static void forget() { forgetdata(); }
  // The arrays have the species count of the first data set: sppwas once it
  // is read, the counts read so far when the first one was refused.
  static void release() {
    const long xrows = sppwas > 0 ? sppwas : spp1;
    const long yyrows = sppwas > 0 ? sppwas : spp;
    for (long s = 0; x && s < xrows; s++) free(x[s]);
    for (long s = 0; yy && s < yyrows; s++) free(yy[s]);
    free(x);
    free(yy);
    free(nayme);
  }
  void feed(const std::string& text) {
    if (infile) fclose(infile);
    infile = filewith(text);
  }
  static std::string echo() {
    fflush(outfile);
    rewind(outfile);
    std::string out;
    int ch;
    while ((ch = getc(outfile)) != EOF) out += static_cast<char>(ch);
    return out;
  }
  static std::string name(long s) { return std::string(nayme[s], NMLNGTH); }
  static std::string symbols(long s) { return std::string(yy[s], chars2); }

  std::tuple<boolean, boolean, boolean> saved;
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
    : public DataReader,
      public ::testing::WithParamInterface<std::tuple<DataCase, const char*>> {};

TEST_P(DataSets, ReadsAndEchoesTheSameInEveryLineEndStyle) {
  const DataCase& c = std::get<0>(GetParam());
  std::string text = e2e::fixture(std::string("data/") + c.fixture + ".infile");
  ASSERT_FALSE(text.empty());
  feed(withends(text, std::get<1>(GetParam())));
  continuous = c.continuous;
  discrete = c.discrete;
  printdata = 1;

  readdata();

  EXPECT_EQ(spp, c.spp);
  EXPECT_EQ(chars1, c.chars1);
  EXPECT_EQ(chars2, c.chars2);
  EXPECT_EQ(chars, c.chars1 + c.chars2);
  EXPECT_EQ(nonodes, 2 * c.spp - 1);
  EXPECT_EQ(sppwas, c.spp);
  for (long s = 0; s < c.spp; s++) {
    EXPECT_EQ(name(s), c.names[s]) << "species " << s + 1;
    for (long j = NMLNGTH; j < MAXNCH; j++) EXPECT_EQ(nayme[s][j], 0);
    if (c.continuous) {
      for (long k = 0; k < c.chars1; k++)
        EXPECT_EQ(x[s][k], c.values[s][k]) << "species " << s + 1;
    }
    if (c.discrete) {
      EXPECT_EQ(symbols(s), c.symbols[s]) << "species " << s + 1;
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

// ---- Several data sets, one storage ------------------------------------

TEST_F(DataReader, LaterDataSetsFillTheSameStorage) {
  continuous = 1;
  feed("2 2\nAlpha     1 2\nBeta      3 4\n2 3\nAlpha     011\nBeta      1?0\n"
       "2 2\nAlpha     5 6\nBeta      7 8\n2 3\nBeta      000\nAlpha     111\n");
  readdata();
  naym* names = nayme;
  double** rows = x;
  double* row0 = x[0];
  sequence sym = yy;
  char* sym1 = yy[1];
  ith = 2;
  readdata();
  EXPECT_EQ(nayme, names);
  EXPECT_EQ(x, rows);
  EXPECT_EQ(x[0], row0);
  EXPECT_EQ(yy, sym);
  EXPECT_EQ(yy[1], sym1);
  EXPECT_EQ(x[0][0], 5.0);
  EXPECT_EQ(x[1][1], 8.0);
  EXPECT_EQ(symbols(0), "111");
  EXPECT_EQ(symbols(1), "000");
  EXPECT_EQ(chars, 5);
}

// ---- Values that were never read: unreadable numbers, a file that ends early

// A value that is not a number stops the run rather than leave its entry, and
// the rest of its row, as they were.
TEST_F(DataReader, AnUnreadableNumberStopsTheRun) {
  continuous = 1;
  discrete = 0;
  feed("3 3\nAlpha     1.0 abc 3.0\nBeta      4 5 6\nGamma     - 8 9\n");
  EXPECT_TRUE(support::stops<vornix::InputError>(
      readdata,
      "\n\nERROR: Value at position 2 of species 1 is not a number\n\n"));
}

// A file that ends before the last row is complete is cut short: the run
// stops rather than analyse values or symbols that were never read.
const char* const EOF_TEXT = "\n\nERROR: Unexpected end-of-file.\n\n";

TEST_F(DataReader, AFileEndingInsideTheLastContinuousRowStopsTheRun) {
  continuous = 1;
  discrete = 0;
  feed("2 3\nAlpha     1 2 3\nBeta      4\n");
  EXPECT_TRUE(support::stops<vornix::InputError>(readdata, EOF_TEXT));
}

TEST_F(DataReader, AFileEndingInsideTheLastDiscreteRowStopsTheRun) {
  feed("2 4\nAlpha     0101\nBeta      01 ");
  EXPECT_TRUE(support::stops<vornix::InputError>(readdata, EOF_TEXT));
}

// The last value or symbol may end the file without a line end.
TEST_F(DataReader, TheLastRowMayEndTheFileWithoutALineEnd) {
  continuous = 1;
  feed("2 2\nAlpha     1 2\nBeta      3 4\n2 3\nAlpha     011\nBeta      1?0");
  readdata();
  EXPECT_EQ(x[1][1], 4.0);
  EXPECT_EQ(symbols(1), "1?0");
}

TEST_F(DataReader, ByteCountsOfAbsurdSizesAreNotWrapped) {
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
    {"bad_symbol", 0, "2 4\nAlpha     0101\nBeta      0 1 2 0\n", 1,
     "\n\nERROR: Bad symbol: 2 at position 3 of species 2\n\n"},
    {"bad_symbol_on_continuation_line", 0, "2 4\nAlpha     01\n0a\nBeta      0000\n", 1,
     "\n\nERROR: Bad symbol: a at position 4 of species 1\n\n"},
    {"next_row_taken_as_continuation", 0, "2 4\nAlpha     01\nBeta      0000\n", 1,
     "\n\nERROR: Bad symbol: B at position 3 of species 1\n\n"},
    {"name_not_found", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nZeta      10\n", 1,
     "ERROR: Name:  Zeta       not found in the discrete characters data set\n\n"},
    // With continuous data a tab is an ordinary character of the name.
    {"tab_in_discrete_name", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nBeta\t     10\n", 1,
     "ERROR: Name:  Beta\t      not found in the discrete characters data "
     "set\n\n"},
    {"species_twice", 1,
     "2 1\nAlpha     1\nBeta      2\n2 2\nAlpha     01\nAlpha     10\n", 1,
     "\nERROR: species Alpha appears twice in the discrete characters data set\n"},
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

class BadDataSets : public DataReader,
                    public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDataSets, StopTheRunWithTheirMessage) {
  const BadCase& c = GetParam();
  continuous = c.continuous;
  feed(c.text);
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] {
        for (ith = 1; ith <= c.sets; ith++) readdata();
      },
      c.message));
}

INSTANTIATE_TEST_SUITE_P(Messages, BadDataSets, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.what);
                         });

// When a data file is read again from its start (ith back to 1), its first
// data set must still fit the storage made by the first data set of the run.
TEST_F(DataReader, AFileReadAgainMustStillFitTheStorage) {
  feed("2 3\nAlpha     011\nBeta      1?0\n");
  readdata();
  feed("3 3\nAlpha     011\nBeta      1?0\nGamma     000\n");
  ith = 1;
  EXPECT_TRUE(support::stops<vornix::InputError>(
      readdata,
      "\nERROR: number of species in data set 1 is not the same\n"
      "       as in all the previous data sets\n\n"));
}

}  // namespace

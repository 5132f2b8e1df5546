// Degenerate data run end to end with every kind of pass: each run ends
// with status 0 and a WARNING (on standard error and in the results file)
// or with status 255 and an ERROR naming the data and what to do; none
// aborts, and none runs on (every run is given 60 seconds).  The default
// passes keep their report and terminal text: the warnings about the data
// go only to standard error and the results file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// Eight species with two continuous characters (rows) and one binary one.
const char* const kNames[] = {"Aa", "Bb", "Cc", "Dd", "Ee", "Ff", "Gg", "Hh"};
const double kValues[8][2] = {{1.20, 0.31},  {0.90, 0.12},  {1.75, 0.40}, {-0.20, -0.55},
                              {0.05, -0.41}, {-0.60, -0.90}, {2.10, 0.95}, {1.40, 0.20}};
const char kStates[] = "10100110";

// A data value as the data file writes it; `edit` may replace it.
using Edit = std::string (*)(int species, int character, double value);

std::string plain(int, int, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string infile(Edit edit, bool discrete) {
  std::string text = "8 2\n";
  for (int s = 0; s < 8; s++) {
    char name[16];
    std::snprintf(name, sizeof name, "%-10s", kNames[s]);
    text += name;
    for (int c = 0; c < 2; c++) text += " " + edit(s, c, kValues[s][c]);
    text += "\n";
  }
  if (!discrete) return text;
  text += "8 1\n";
  for (int s = 0; s < 8; s++) {
    char row[32];
    std::snprintf(row, sizeof row, "%-10s%c\n", kNames[s], kStates[s]);
    text += row;
  }
  return text;
}

// The tree with every branch length written as `length` ("" for the
// tree's own).
std::string intree(const std::string& length) {
  const char* lengths[] = {"0.2", "0.3", "0.1", "0.5", "0.2", "0.1", "0.15", "0.3",
                           "0.4", "0.25", "0.1", "0.3", "0.35", "0.6"};
  const char* shape = "((((Aa:#,Bb:#):#,Cc:#):#,((Dd:#,Ee:#):#,Ff:#):#):#,(Gg:#,Hh:#):#);\n";
  std::string out;
  int k = 0;
  for (const char* p = shape; *p != '\0'; p++) {
    if (*p == '#')
      out += length.empty() ? lengths[k++] : length;
    else
      out += *p;
  }
  return out;
}

struct Degenerate {
  const char* name;
  Edit edit;
  const char* length;
  bool discrete;
  const char* fault;  // what the warning and the error say
};

const Degenerate kCases[] = {
    {"Constant", [](int, int c, double v) { return c == 0 ? std::string("0.50") : plain(0, c, v); },
     "", true, "continuous character 1 has the same value, 0.5, in every species"},
    {"Identical", [](int s, int, double) { return plain(s, 0, kValues[s][0]); }, "", false,
     "continuous characters 1 and 2 have the same value in every species"},
    {"ZeroLengths", plain, "0", true, "the tree has no branch of positive length"},
    {"Lengths1e308", plain, "1e308", false, "the tree has a branch of length 1e+308"},
    {"Lengths1e300", plain, "1e300", true, "the tree has a branch of length 1e+300"},
    {"LengthsTiny", plain, "1e-300", true, "every branch of the tree is shorter than 1e-100"},
    {"Values1e160", [](int, int, double v) { return plain(0, 0, v) + "e160"; }, "", false,
     "continuous character 1 changes by a variance per unit branch length too large to hold"},
    {"NotANumber", [](int s, int c, double v) { return s == 1 && c == 0 ? "nan" : plain(s, c, v); },
     "", true, "the value of continuous character 1 of species Bb is nan"},
    {"Infinite", [](int s, int c, double v) { return s == 1 && c == 0 ? "inf" : plain(s, c, v); },
     "", false, "the value of continuous character 1 of species Bb is inf"},
    {"FarFromTheLiabilities", [](int, int c, double v) { return plain(0, c, v) + "e6"; }, "",
     true, "too far from the variance of 1 of the discrete characters' liabilities"},
};

struct Mode {
  const char* name;
  std::vector<std::string> args;
  bool fits;  // the maximum-likelihood fits: the run is refused
};

const Mode kModes[] = {
    {"default", {}, false},
    {"test", {"--test", "--lrt-nodes=2", "--lrt-sweeps=200"}, false},
    {"errors", {"--errors"}, false},
    {"threads", {"--threads=2", "--test", "--lrt-nodes=2", "--lrt-sweeps=200"}, false},
    {"converge", {"--converge"}, true},
    {"convergetest", {"--converge", "--test", "--lrt-nodes=2", "--lrt-sweeps=200"}, true},
    {"bootstrap", {"--bootstrap=2"}, true},
    {"convergethreads", {"--converge", "--threads=2"}, true},
};

void PrintTo(const Degenerate& d, std::ostream* os) { *os << d.name; }

// The first line of text that holds `part` ("" when none does).
std::string line_with(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const std::size_t from = text.rfind('\n', at);
  const std::size_t begin = from == std::string::npos ? 0 : from + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

// An error message with its lines joined again.
std::string unwrapped(std::string text) {
  for (std::size_t at; (at = text.find("\n       ")) != std::string::npos;)
    text.replace(at, 8, " ");
  return text;
}

class DegenerateData : public ::testing::TestWithParam<Degenerate> {};

TEST_P(DegenerateData, WarnedOrRefusedNeverAbortedOrHung) {
  const Degenerate& d = GetParam();
  const e2e::Files files = {{"infile", infile(d.edit, d.discrete)},
                            {"intree", intree(d.length)},
                            {"weights", d.discrete ? "001\n" : "01\n"}};
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> args = {"60",       ONDREL_BINARY,     "--yes",
                                     "--seed=5", "--continuous",    "-B", "20", "-N", "2",
                                     "-S",       "100",             "-F", "100",
                                     "--no-progress", "--results=results.json",
                                     "--max-sweeps=20000"};
    if (!d.discrete) args.push_back("--no-discrete");
    args.insert(args.end(), m.args.begin(), m.args.end());
    const e2e::Result r = e2e::run(files, args, "", e2e::Stdin::devnull, "/usr/bin/timeout");
    const std::string err = r.file(".stderr");
    if (m.fits) {
      EXPECT_EQ(r.status, 255) << r.out << err;
      EXPECT_EQ(line_with(unwrapped(r.out), d.fault).rfind("ERROR: case 1 (data set 1 on tree 1): ", 0),
                0u)
          << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out << err;
    EXPECT_EQ(line_with(err, d.fault).rfind("WARNING: ", 0), 0u) << err;
    EXPECT_NE(r.file("results.json").find(d.fault), std::string::npos);
    EXPECT_EQ(r.out.find(d.fault), std::string::npos);
    EXPECT_EQ(r.outfile.find(d.fault), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DegenerateData, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound data of the same shape get none of these warnings, in any mode.
TEST(SoundData, NotFlaggedAsDegenerate) {
  const e2e::Files files = {{"infile", infile(plain, true)},
                            {"intree", intree("")},
                            {"weights", "001\n"}};
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> args = {"-y", "--seed=5", "--continuous", "-B20", "-N2", "-S100",
                                     "-F100", "--no-progress", "--max-sweeps=20000"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    const e2e::Result r = e2e::run(files, args, "", e2e::Stdin::devnull);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const Degenerate& d : kCases)
      EXPECT_EQ(r.file(".stderr").find(d.fault), std::string::npos) << d.name;
  }
}

}  // namespace

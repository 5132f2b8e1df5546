// Bad and hostile input files and answers, end to end: every one ends the run
// with its message on standard output and exit status 255 -- never a crash,
// never a run that goes on as if nothing were wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using namespace std::string_literals;

// The head line gives 3 species and 2 characters. Each name is padded to ten columns and the
// symbols start right after it, so a changed row must keep the padding or a message that names a
// position will no longer match.
const std::string INFILE =
    "3 2\n"
    "Alpha     01\n"
    "Beta      10\n"
    "Gamma     11\n";
// The tree ends in its own line end, so INTREE + INTREE is a file of two trees.
const std::string INTREE = "((Alpha:1,Beta:1):1,Gamma:1);\n";
// Short chains and no progress table; the answers to the counts (if any)
// come before the seed.
const std::string SHORT = "B\n0\nN\n2\nS\n20\n2\n";
// Settings go in before the Y and counts after it, because the program asks for them in that
// order. For example answers("M\n", "3\n") ends in the lines M, Y, 3, 13. A row that puts a count
// among the settings would shift every later answer by one question.
std::string answers(const std::string& settings = "",
                    const std::string& counts = "") {
  return SHORT + settings + "Y\n" + counts + "13\n";
}

// Bytes of every value, NUL and line ends included, in a fixed jumble.
std::string garbage(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps without undefined behaviour, so a given seed yields the same bytes
    // on each run and a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // The shift and the cast together keep bits 23 to 30 of the state. The low bits of such a
    // generator repeat after very few steps and would make a poor jumble.
    s += static_cast<char>(seed >> 23);
  }
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// nested(2) is ((Alpha,Beta)); with a line end. The parentheses balance at any depth, so what is
// wrong with the tree is the pairs that enclose a single item, not a missing bracket.
std::string nested(long depth) {
  return std::string(depth, '(') + "Alpha,Beta" + std::string(depth, ')') +
         ";\n";
}

struct BadInput {
  const char* name;
  e2e::Files files;
  std::string input;    // standard input
  // Looked for as a substring, so a row may give only the part that is certain; plain "ERROR"
  // accepts any error text. It is a std::string because some messages contain a NUL.
  std::string message;  // must stand on standard output
};

// GoogleTest finds this by argument lookup when it prints a parameter. Printing the name alone
// keeps inputs of up to a million bytes out of the test log.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

const std::string COUNTS =
    "ERROR: Unable to read the number of species or characters in data set\n"
    "The input file is incorrect (perhaps it was not saved text only).\n";
// Stops before the amount, which the rows leave open.
const std::string REFUSAL =
    "ERROR: a function asked for an inappropriate amount of memory:  ";
const std::string END = "\n\nERROR: Unexpected end-of-file.\n\n";

std::vector<BadInput> cases() {
  const std::string longname(100000, 'x');
  return {
      // Empty files and files of binary garbage.
      {"EmptyDataFile", {{"infile", ""}, {"intree", INTREE}}, answers(), COUNTS},
      {"EmptyTreeFile",
       {{"infile", INFILE}, {"intree", ""}},
       answers(),
       "\nERROR: the tree file holds fewer trees than the number asked for; "
       "it has no tree 1\n"},
      {"EmptyWeightsFile",
       {{"infile", INFILE}, {"intree", INTREE}, {"weights", ""}},
       answers("T\n"),
       END},
      {"GarbageDataFile",
       {{"infile", "\x89PNG\r\n\x1a\n" + garbage(3000, 1)}, {"intree", INTREE}},
       answers(),
       COUNTS},
      {"GarbageTreeFile",
       {{"infile", INFILE}, {"intree", "\x7f" "ELF" + garbage(3000, 2)}},
       answers(),
       "\n\nERROR: Cannot find species: "},
      {"GarbageAfterTheCounts",
       {{"infile", "3 2\n" + garbage(3000, 3)}, {"intree", INTREE}},
       answers(),
       "ERROR"},
      {"GarbageContinuousValues",
       {{"infile", "3 2\nAlpha     \x01\xfe\nBeta      1 2\nGamma     3 4\n"},
        {"intree", INTREE}},
       answers("D\nC\n"),
       "\n\nERROR: Value at position 1 of species 1 is not a number\n\n"},
      {"GarbageAnswers", {{"infile", INFILE}, {"intree", INTREE}},
       garbage(3000, 4), "ERROR"},

      // NUL bytes.
      {"NulInTheCounts", {{"infile", "3\0 2\n"s + INFILE}, {"intree", INTREE}},
       answers(), COUNTS},
      {"NulAmongTheSymbols",
       {{"infile", "3 2\nAlpha     0\0\nBeta      10\nGamma     11\n"s},
        {"intree", INTREE}},
       answers(),
       "\n\nERROR: Bad symbol: \0 at position 2 of species 1\n\n"s},
      {"NulInATreeName",
       {{"infile", INFILE}, {"intree", "((Alpha:1,Be\0ta:1):1,Gamma:1);\n"s}},
       answers(),
       "\n\nERROR: Cannot find species: Be in data file\n\n"},
      {"NulInTheWeights",
       {{"infile", INFILE}, {"intree", INTREE}, {"weights", "0\0"s}},
       answers("T\n"),
       "\n\nERROR: Bad weight character: \0\n\n"s},
      {"NulsInTheAnswers",
       {{"infile", INFILE}, {"intree", INTREE}, {"outfile", "old\n"}},
       repeat("\0R\n"s, 40),
       "\nERROR: Made 10 attempts to read input in loop. Aborting run.\n"},

      // Deep nesting.
      {"NestingDeeperThanTheSpecies",
       {{"infile", INFILE}, {"intree", nested(100000)}},
       answers(),
       "ERROR in input tree file: Attempting to allocate too\n"
       "many nodes. This is usually caused by a unifurcation.\n"},
      {"ManyExtraClosingParentheses",
       {{"infile", INFILE},
        {"intree", "((Alpha,Beta),Gamma)" + std::string(100000, ')') + ";\n"}},
       answers(),
       "\n\nERROR in tree file: unmatched parentheses\n\n"},
      {"TreeFileEndsAfterItsParentheses",
       {{"infile", INFILE}, {"intree", "(("}},
       answers(),
       END},

      // Huge counts: refused by the allocator, never attempted.  In the
      // 32-bit build 10^12 does not fit a long and is read as its largest
      // value, which is refused just the same.
      {"HugeSpeciesCount",
       {{"infile", "1000000000000 2\nAlpha     01\n"}, {"intree", INTREE}},
       answers(),
       REFUSAL},
      {"HugeCharacterCount",
       {{"infile", "3 1000000000000\nAlpha     01\n"}, {"intree", INTREE}},
       answers(),
       REFUSAL},
      {"HugeContinuousCounts",
       {{"infile", "1000000000000 1000000000000\n"}, {"intree", INTREE}},
       answers("D\nC\n"),
       REFUSAL},
      {"CountsBeyondAnyLong",
       {{"infile", "99999999999999999999999999 2\n"}, {"intree", INTREE}},
       answers(),
       REFUSAL},
      {"HugeNumberOfTrees",
       {{"infile", INFILE}, {"intree", INTREE}},
       answers("M\n", "2000000000\n"),
       "\nERROR: the tree file holds fewer trees than the number asked for; "
       "it has no tree 2\n"},

      // A count a 32-bit long cannot hold is refused as it is read.
      {"HugeCrossedCounts",
       {{"infile", INFILE}, {"intree", INTREE}},
       answers("M\nM\nM\n", "4294967296\n4294967296\n"),
       sizeof(long) == 8 ? "ERROR: In this case, the number of data sets times the number of "
                           "trees\n       is too large: there are "
                         : "ERROR: the number of trees is too large\n"},

      // Very long names and lines.
      {"VeryLongTreeName",
       {{"infile", INFILE},
        {"intree", "((" + longname + ":1,Beta:1):1,Gamma:1);\n"}},
       answers(),
       "\n\nERROR: Cannot find species: xxxxxxxxxxxxxxxxxxxx in data file\n\n"},
      {"VeryLongDataLine",
       {{"infile", "3 2\nAlpha     " + std::string(1000000, 'x') + "\n"},
        {"intree", INTREE}},
       answers(),
       "\n\nERROR: Bad symbol: x at position 1 of species 1\n\n"},
      {"VeryLongAnswer",
       {{"infile", INFILE}, {"intree", INTREE}},
       std::string(1000000, 'x') + "\n",
       "Not a possible option!\n"},
      {"VeryLongFileName",
       {{"intree", INTREE}},
       std::string(100000, 'n') + "\n",
       END},

      // Files that end too early.
      {"DataFileEndsInsideARow",
       {{"infile", "3 2\nAlpha     01\nBeta      1"}, {"intree", INTREE}},
       answers(),
       END},
      {"DataFileEndsInsideAName",
       {{"infile", "3 2\nAlpha     01\nBet"}, {"intree", INTREE}},
       answers(),
       "\n\nERROR: end-of-line or end-of-file in the middle of species name "
       "for species 2\n\n"},
      {"TreeFileEndsInsideATree",
       {{"infile", INFILE}, {"intree", "((Alpha:1,Beta:1):1,Gam"}},
       answers(),
       END},
      {"TreeFileEndsInsideALength",
       {{"infile", INFILE}, {"intree", "((Alpha:1,Beta:1):1,Gamma:0.2"}},
       answers(),
       END},

      // Trees that do not hold every species exactly once.
      {"TreeNamesASpeciesTwice",
       {{"infile", INFILE}, {"intree", "((Alpha:1,Alpha:1):1,Gamma:1);\n"}},
       answers(),
       "\nERROR: species Alpha appears more than once in the tree\n"},
      {"TreeLeavesASpeciesOut",
       {{"infile", INFILE}, {"intree", "(Alpha:1,Gamma:1);\n"}},
       answers(),
       "\nERROR: species Beta is not in the tree\n"},

      // Fewer trees or data sets than the counts given.
      {"FewerTreesThanAskedFor",
       {{"infile", INFILE}, {"intree", INTREE + INTREE}},
       answers("M\n", "3\n"),
       "\nERROR: the tree file holds fewer trees than the number asked for; "
       "it has no tree 3\n"},
      {"FewerDataSetsThanAskedFor",
       {{"infile", INFILE + INFILE}, {"intree", INTREE}},
       answers("M\nM\n", "3\n"),
       COUNTS},
  };
}

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndWithTheirMessageAndStatus255) {
  const BadInput& c = GetParam();
  // A run ended by a signal comes back as 128 plus the signal number, 139 for a segmentation
  // fault, so the check for 255 tells a reported error from a crash.
  e2e::Result r = e2e::run(c.files, c.input);
  // Failures show the last 2000 characters: an output of 2500 is printed from position 500. The
  // size is compared first because the subtraction is unsigned; for a shorter output it would wrap
  // to a huge position and substr would throw.
  EXPECT_EQ(r.status, 255) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_NE(r.out.find(c.message), std::string::npos)
      << "expected on stdout: " << c.message << "\nlast of stdout:\n"
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputs, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BadInput>& info) {
                           // Becomes part of the test's name, so a row's name must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A file cut short anywhere ends the run with a message: only the whole file
// (with or without its last line end) makes a run.  Each file is cut at every
// byte in turn, the other files whole.
struct Truncated {
  const char* name;
  // Must be a key of the map in the test below, since at() throws for any other name.
  const char* file;  // the file that is cut
  std::string settings;
};

void PrintTo(const Truncated& c, std::ostream* os) { *os << c.name; }

class CutShort : public testing::TestWithParam<Truncated> {};

TEST_P(CutShort, AnywhereEndsWithAMessage) {
  const Truncated& c = GetParam();
  const e2e::Files whole = {
      {"infile", INFILE}, {"intree", INTREE}, {"weights", "01\n"}};
  const std::string full = whole.at(c.file);
  // The last cut tried is two bytes short of the whole. For the weights "01\n" that means 0 and 1
  // bytes; the 2 byte cut loses only the line end and is checked after the loop. Writing n + 1 <
  // size avoids the wrap that size - 1 would have on an empty string. Each cut is a separate run
  // of the program, so the whole files have to stay small.
  for (std::size_t n = 0; n + 1 < full.size(); n++) {
    e2e::Files files = whole;
    // A cut to 0 bytes still creates the file, so the first round tests an empty file and not an
    // absent one.
    files[c.file] = full.substr(0, n);
    e2e::Result r = e2e::run(files, answers(c.settings));
    EXPECT_EQ(r.status, 255) << c.file << " cut to " << n << " bytes\n" << r.out;
    EXPECT_NE(r.out.find("ERROR"), std::string::npos)
        << c.file << " cut to " << n << " bytes\n" << r.out;
  }
  // The counterpart of the loop: without it, a setup that failed for some other reason would pass
  // every cut.
  e2e::Files files = whole;
  files[c.file] = full.substr(0, full.size() - 1);
  EXPECT_EQ(e2e::run(files, answers(c.settings)).status, 0);
}

// The weights case also answers T, as the rows of cases() with a weights file do.
INSTANTIATE_TEST_SUITE_P(Files, CutShort,
                         testing::Values(Truncated{"DataFile", "infile", ""},
                                         Truncated{"TreeFile", "intree", ""},
                                         Truncated{"WeightsFile", "weights",
                                                   "T\n"}),
                         [](const testing::TestParamInfo<Truncated>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

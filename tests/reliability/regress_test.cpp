// Inputs found by fuzzing the readers, run through the whole program: each
// ends with its message and status 255, at once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/e2e.h"

namespace {

const std::string INFILE =
    "3 2\nAlpha     01\nBeta      10\nGamma     11\n";
const std::string INTREE = "((Alpha:1,Beta:1):1,Gamma:1);\n";

// The fields are filled by position in the rows below, so their order matters.
struct Finding {
  const char* name;
  e2e::Files files;
  std::string input;
  std::string message;
};

// Failure reports name the finding instead of dumping its files.
void PrintTo(const Finding& c, std::ostream* os) { *os << c.name; }

class Findings : public testing::TestWithParam<Finding> {};

TEST_P(Findings, EndWithTheirMessage) {
  const Finding& c = GetParam();
  e2e::Result r = e2e::run(c.files, c.input);
  // A crash would give 128 plus the signal number here, not 255.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

// Inputs with bytes that are awkward to write in source come from fixtures. fixture() returns an
// empty string for a file it cannot open, so a misplaced fixture is not reported as such: the row
// merely runs with empty input.
INSTANTIATE_TEST_SUITE_P(
    Regress, Findings,
    testing::Values(
        Finding{"UnreadableValuesWithAHugeCount",
                {{"infile",
                  e2e::fixture("regress/data/unreadable_values_huge_count.infile")},
                 {"intree", INTREE}},
                "C\n1\nY\n13\n",
                "\n\nERROR: Value at position 2 of species 1 is not a number\n\n"},
        Finding{"NulAnswers",
                {{"infile", INFILE}, {"intree", INTREE}, {"outfile", "old\n"}},
                e2e::fixture("regress/dialogue/nul_answers.stdin"),
                "\nERROR: Made 10 attempts to read input in loop. Aborting run.\n"}),
    [](const testing::TestParamInfo<Finding>& info) {
      return std::string(info.param.name);
    });

}  // namespace

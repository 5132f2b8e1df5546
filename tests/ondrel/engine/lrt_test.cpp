/*
 * Pins the text that report_test writes for a likelihood ratio test. Each test turns one label per
 * character into a TestResult, has it written to a scratch file and compares what is read back
 * with literal text, so a change of wording or spacing fails here. A non-finite statistic must
 * also put its warning on standard output, which the ordinary cases require to stay empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ondrel/engine/engine_helper.h"
#include "ondrel/out/report.h"

using testutil::Engine;
using testutil::Square;

namespace {

const char* const head =
    "\n Likelihood Ratio Test:\n\n"
    "   Testing whether these sets of characters evolve independently\n\n"
    "    Set          consists of characters:\n"
    "   -----         -----------------------\n";

// The test block of the report for a statistic and the sets (set[i] is
// 0, 1, or another label: in neither set); df counts the pairs in different
// sets.
std::string testblock(Engine& e, double statistic,
                      const std::vector<long>& sets) {
  ondrel::TestResult t;
  t.statistic = statistic;
  // The report numbers characters from 1, so index i is stored as i + 1.
  for (long i = 0; i < (long)sets.size(); i++) {
    if (sets[i] == 0) t.set1.push_back(i + 1);
    if (sets[i] == 1) t.set2.push_back(i + 1);
    // Each unordered pair is visited once: labels 1, 0, 1, 0 differ in pairs (1,2), (1,4), (2,3)
    // and (3,4), giving df = 4.
    for (long j = i + 1; j < (long)sets.size(); j++)
      if (sets[i] != sets[j]) t.df++;
  }
  ondrel::report_test(e.out, t);
  return e.output();
}

}  // namespace

TEST(Lrttest, Blocks) {
  struct Case {
    std::vector<long> weights;
    double statistic;
    const char* sets;  // the two set lines and the statistic
  } cases[] = {
      {{0, 0, 1}, -2 - 2 * std::log(2.0),
       "     1              1   2\n"
       "     2              3\n\n"
       "   2 times log Likelihood Ratio = -3.386294,  df = 2\n\n"},
      // character 3 has weight 2: in neither set, but counted in df
      {{0, 1, 2}, 0.0,
       "     1              1\n"
       "     2              2\n\n"
       "   2 times log Likelihood Ratio = 0.000000,  df = 3\n\n"},
      // an empty set 2
      {{0, 0}, 3.0,
       "     1              1   2\n"
       "     2           \n\n"
       "   2 times log Likelihood Ratio = 3.000000,  df = 0\n\n"},
      {{1, 0, 1, 0}, 2.0,
       "     1              2   4\n"
       "     2              1   3\n\n"
       "   2 times log Likelihood Ratio = 2.000000,  df = 4\n\n"},
  };
  for (const Case& c : cases) {
    // A new scratch file per case, because output() returns everything written since the file was
    // opened.
    Engine e((long)c.weights.size());
    testing::internal::CaptureStdout();
    std::string out = testblock(e, c.statistic, c.weights);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out, std::string(head) + c.sets);
  }
}

// Numbers of four digits must still be separated by a space. Characters 1 to 999 are in set 1 and
// two are in set 2, so df = 999 * 2 = 1998.
TEST(Lrttest, WideCharacterNumbers) {
  Engine e(1001);
  std::vector<long> sets(1001, 0);
  sets[999] = 1;
  sets[1000] = 1;
  std::string out = testblock(e, 0.0, sets);
  EXPECT_NE(out.find(" 998 999\n     2           "
                     " 1000 1001\n\n   2 times log Likelihood Ratio = 0.000000,"
                     "  df = 1998\n\n"),
            std::string::npos);
}

TEST(Lrttest, NonFiniteStatisticIsFlagged) {
  struct Case { double statistic; const char* stat; } cases[] = {
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    Engine e(2);
    testing::internal::CaptureStdout();
    std::string out = testblock(e, c.statistic, {0, 1});
    std::string term = testing::internal::GetCapturedStdout();
    std::string block = std::string(head) +
                        "     1              1\n"
                        "     2              2\n\n"
                        "   2 times log Likelihood Ratio = ";
    // Stopping here on a mismatch also guarantees that the text is long enough for the substr of
    // its last two characters below.
    ASSERT_EQ(out.substr(0, block.size()), block);
    // The search starts at the value's last letters, so a NaN printed with a sign matches too.
    EXPECT_NE(out.find(std::string(c.stat) + ",  df = 1\n\n\nWARNING: the test "
                       "statistic is not finite"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    EXPECT_NE(term.find("\nWARNING: the test statistic is not finite"),
              std::string::npos);
  }
}

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ondrel/engine/engine_helper.h"
#include "ondrel/engine/lrt.h"
#include "ondrel/out/report.h"

using testutil::Engine;
using testutil::Square;

namespace {

const char* const head =
    "\n Likelihood Ratio Test:\n\n"
    "   Testing whether these sets of characters evolve independently\n\n"
    "    Set          consists of characters:\n"
    "   -----         -----------------------\n";

// The test block of the report for the sums t on spp species.
std::string testblock(Engine& e, const ondrel::LrtSums& t, long spp,
                      const std::vector<long>& sets) {
  ondrel::report_test(e.out, ondrel::finish_test(t, spp, sets));
  return e.output();
}

}  // namespace

TEST(PrepareTest, InvertsBothAndFormsTheDifference) {
  ondrel::LrtSums t(2);
  ondrel::prepare_test(t, Square{{4, 2}, {2, 3}}, Square{{2, 0}, {0, 4}});
  EXPECT_DOUBLE_EQ(t.logdet1, std::log(8.0));
  EXPECT_DOUBLE_EQ(t.logdet0, std::log(8.0));
  // inverse of the first (0.375, -0.25; -0.25, 0.5) minus the second's
  // (0.5, 0; 0, 0.25)
  EXPECT_DOUBLE_EQ(t.F[0][0], -0.125);
  EXPECT_DOUBLE_EQ(t.F[0][1], -0.25);
  EXPECT_DOUBLE_EQ(t.F[1][0], -0.25);
  EXPECT_DOUBLE_EQ(t.F[1][1], 0.25);
}

TEST(Lrttest, Blocks) {
  struct Case {
    std::vector<long> weights;
    long spp;
    double logdet1, logdet0, sumlrt;
    long sumsteps;
    const char* sets;  // the two set lines and the statistic
  } cases[] = {
      // (5 - 1) * -0.5 * 0.5 + ln 2 - ln 4 = -1 - ln 2
      {{0, 0, 1}, 5, 1.0, 0.5, 2.0, 4,
       "     1              1   2\n"
       "     2              3\n\n"
       "   2 times log Likelihood Ratio = -3.386294,  df = 2\n\n"},
      // character 3 has weight 2: in neither set, but counted in df
      {{0, 1, 2}, 3, 0.25, 0.25, 10.0, 10,
       "     1              1\n"
       "     2              2\n\n"
       "   2 times log Likelihood Ratio = 0.000000,  df = 3\n\n"},
      // an empty set 2
      {{0, 0}, 4, -1.0, 0.0, 1.0, 1,
       "     1              1   2\n"
       "     2           \n\n"
       "   2 times log Likelihood Ratio = 3.000000,  df = 0\n\n"},
      {{1, 0, 1, 0}, 2, 0.0, 0.0, std::exp(1.0), 1,
       "     1              2   4\n"
       "     2              1   3\n\n"
       "   2 times log Likelihood Ratio = 2.000000,  df = 4\n\n"},
  };
  for (const Case& c : cases) {
    const long n = (long)c.weights.size();
    Engine e(n);
    ondrel::LrtSums t(n);
    t.logdet1 = c.logdet1;
    t.logdet0 = c.logdet0;
    t.sumlrt = c.sumlrt;
    t.sumsteps = c.sumsteps;
    testing::internal::CaptureStdout();
    std::string out = testblock(e, t, c.spp, c.weights);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out, std::string(head) + c.sets);
  }
}

TEST(Lrttest, WideCharacterNumbers) {
  Engine e(1001);
  std::vector<long> sets(1001, 0);
  sets[999] = 1;
  sets[1000] = 1;
  ondrel::LrtSums t(1);
  t.sumlrt = 1.0;
  t.sumsteps = 1;
  std::string out = testblock(e, t, 3, sets);
  EXPECT_NE(out.find(" 998 999\n     2           "
                     " 1000 1001\n\n   2 times log Likelihood Ratio = 0.000000,"
                     "  df = 1998\n\n"),
            std::string::npos);
}

TEST(Lrttest, NonFiniteStatisticIsFlagged) {
  struct Case { double sumlrt; long sumsteps; const char* stat; } cases[] = {
      {0.0, 5, "-inf"},  // every term underflowed
      {0.0, 0, "nan"},   // no terms at all
  };
  for (const Case& c : cases) {
    Engine e(2);
    ondrel::LrtSums t(2);
    t.sumlrt = c.sumlrt;
    t.sumsteps = c.sumsteps;
    testing::internal::CaptureStdout();
    std::string out = testblock(e, t, 4, {0, 1});
    std::string term = testing::internal::GetCapturedStdout();
    std::string block = std::string(head) +
                        "     1              1\n"
                        "     2              2\n\n"
                        "   2 times log Likelihood Ratio = ";
    ASSERT_EQ(out.substr(0, block.size()), block);
    EXPECT_NE(out.find(std::string(c.stat) + ",  df = 1\n\n\nWARNING: the test "
                       "statistic is not finite"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    EXPECT_NE(term.find("\nWARNING: the test statistic is not finite"),
              std::string::npos);
  }
}

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ondrel/engine/engine_helper.h"

using testutil::Engine;
using testutil::Square;

namespace {

const char* const head =
    "\n Likelihood Ratio Test:\n\n"
    "   Testing whether these sets of characters evolve independently\n\n"
    "    Set          consists of characters:\n"
    "   -----         -----------------------\n";

struct Saved {
  Saved() : spp(::spp), sumsteps(ondrel::sumsteps) {}
  ~Saved() {
    ::spp = spp;
    ondrel::sumsteps = sumsteps;
  }
  long spp, sumsteps;
};

}  // namespace

TEST(Inversesandlogdets, InvertsBothAndFormsTheDifference) {
  Engine e(2);
  Square mm1{{4, 2}, {2, 3}};
  Square mm0{{2, 0}, {0, 4}};
  for (long i = 0; i < 2; i++)
    for (long j = 0; j < 2; j++) {
      e.MM1[i][j] = mm1[i][j];
      e.MM0[i][j] = mm0[i][j];
    }
  ondrel::inversesandlogdets();
  EXPECT_DOUBLE_EQ(ondrel::logdetMM1, std::log(8.0));
  EXPECT_DOUBLE_EQ(ondrel::logdetMM0, std::log(8.0));
  EXPECT_DOUBLE_EQ(e.MM1[0][0], 0.375);
  EXPECT_DOUBLE_EQ(e.MM0[1][1], 0.25);
  EXPECT_DOUBLE_EQ(e.FF[0][0], -0.125);
  EXPECT_DOUBLE_EQ(e.FF[0][1], -0.25);
  EXPECT_DOUBLE_EQ(e.FF[1][0], -0.25);
  EXPECT_DOUBLE_EQ(e.FF[1][1], 0.25);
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
  Saved saved;
  for (const Case& c : cases) {
    Engine e((long)c.weights.size());
    for (size_t i = 0; i < c.weights.size(); i++) e.weights[i] = c.weights[i];
    ::spp = c.spp;
    ondrel::logdetMM1 = c.logdet1;
    ondrel::logdetMM0 = c.logdet0;
    ondrel::sumlrt = c.sumlrt;
    ondrel::sumsteps = c.sumsteps;
    testing::internal::CaptureStdout();
    ondrel::lrttest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(e.output(), std::string(head) + c.sets);
  }
}

TEST(Lrttest, WideCharacterNumbers) {
  Saved saved;
  Engine e(1001);
  e.weights[999] = 1;
  e.weights[1000] = 1;
  ::spp = 3;
  ondrel::logdetMM1 = ondrel::logdetMM0 = 0.0;
  ondrel::sumlrt = 1.0;
  ondrel::sumsteps = 1;
  ondrel::lrttest();
  std::string out = e.output();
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
  Saved saved;
  for (const Case& c : cases) {
    Engine e(2);
    e.weights[1] = 1;
    ::spp = 4;
    ondrel::logdetMM1 = ondrel::logdetMM0 = 0.0;
    ondrel::sumlrt = c.sumlrt;
    ondrel::sumsteps = c.sumsteps;
    testing::internal::CaptureStdout();
    ondrel::lrttest();
    std::string term = testing::internal::GetCapturedStdout();
    std::string out = e.output();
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

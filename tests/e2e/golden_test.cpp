// Whole runs compared in full with reviewed expected output: standard
// output, outfile and exit status.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace {

struct golden {
  const char* name;
  bool weights;
};

const golden cases[] = {
    {"sunfish_short", false},     // continuous and discrete, progress shown
    {"sunfish_test", true},       // the test of independence
    {"discrete_edge", false},     // zero-length branches, multifurcations,
                                  // unknown states, data echo
    {"continuous_only", false},   // continuous characters only
    {"datasets_x_trees", false},  // two data sets crossed with two trees
    {"discrete_test", true},      // test with discrete characters only
};

class Golden : public ::testing::TestWithParam<golden> {};

void check(const golden& g, const std::string& binary) {
  const std::string dir = std::string("golden/") + g.name + "/";
  e2e::Files files = {{"infile", e2e::fixture(dir + "infile")},
                      {"intree", e2e::fixture(dir + "intree")}};
  if (g.weights) files["weights"] = e2e::fixture(dir + "weights");
  e2e::Result r = e2e::run(files, e2e::fixture(dir + "stdin"), binary);
  EXPECT_EQ(std::to_string(r.status) + "\n",
            e2e::fixture(dir + "expected.status"));
  EXPECT_EQ(r.out, e2e::fixture(dir + "expected.stdout"));
  EXPECT_EQ(r.outfile, e2e::fixture(dir + "expected.outfile"));
}

TEST_P(Golden, Program) { check(GetParam(), ONDREL_BINARY); }

INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

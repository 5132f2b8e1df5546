// Covariances are per unit branch length: multiplying every branch length
// of the tree by 10 divides the covariances of continuous characters by 10
// and leaves the maximum-likelihood correlations as they are (within their
// Monte Carlo error).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>
#include <string>

#include "support/e2e.h"

namespace {

// The tree with every branch length times `factor`.
std::string scaled(const std::string& tree, double factor) {
  std::string out;
  std::regex length(":([0-9.eE+-]+)");
  auto it = std::sregex_iterator(tree.begin(), tree.end(), length);
  std::size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    out += tree.substr(last, it->position() - last);
    char buf[64];
    std::snprintf(buf, sizeof buf, ":%.10g", std::stod((*it)[1]) * factor);
    out += buf;
    last = it->position() + it->length();
  }
  return out + tree.substr(last);
}

nlohmann::json unconstrained(const std::string& tree) {
  const e2e::Files files = {{"infile", e2e::fixture("golden/continuous_only/infile")},
                            {"intree", tree}};
  e2e::Result r = e2e::run(files,
                           {"--yes", "--seed=12345", "--continuous", "--no-discrete",
                            "--converge", "--no-progress", "--terminal=none",
                            "--results=results.json"},
                           "", e2e::Stdin::devnull);
  EXPECT_EQ(r.status, 0) << r.out;
  return nlohmann::json::parse(r.file("results.json"))["cases"][0]["unconstrained"];
}

TEST(BranchLengths, TenTimesLongerDivideTheCovariancesAndKeepTheCorrelations) {
  const std::string tree = e2e::fixture("golden/continuous_only/intree");
  const nlohmann::json once = unconstrained(tree), ten = unconstrained(scaled(tree, 10));
  const std::size_t n = once["covariance"].size();
  ASSERT_EQ(n, 3u);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      const double c1 = once["covariance"][i][j], c10 = ten["covariance"][i][j];
      EXPECT_NEAR(c10 * 10 / c1, 1.0, 0.01) << i << " " << j;
      const double r1 = once["correlation"][i][j], r10 = ten["correlation"][i][j];
      EXPECT_NEAR(r10, r1, 0.005) << i << " " << j;
    }
}

}  // namespace

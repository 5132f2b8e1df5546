// The maximum-likelihood fit after the fixed chains, end to end: standard
// output and the report are those of a run without it (--no-ml), standard
// error shows the fit with its intervals and how far the chains' estimate
// is from it, and the results file holds it as a member of each pass; the
// same with threads whatever their number; none on degenerate data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

using Json = nlohmann::json;

e2e::Files golden_inputs(const std::string& name, bool weights) {
  const std::string dir = "golden/" + name + "/";
  e2e::Files f = {{"infile", e2e::fixture(dir + "infile")},
                  {"intree", e2e::fixture(dir + "intree")}};
  if (weights) f["weights"] = e2e::fixture(dir + "weights");
  return f;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The largest difference of a correlation between two correlation
// matrices of the results file.
double largest_difference(const Json& a, const Json& b) {
  double d = 0.0;
  for (std::size_t i = 1; i < a.size(); i++)
    for (std::size_t j = 0; j < i; j++)
      d = std::max(d, std::fabs(a[i][j].get<double>() - b[i][j].get<double>()));
  return d;
}

// The classic run through the menu: the terminal and the report are the
// same as without the fit; standard error has the fit's table and the
// warning that the chains' estimate is far from it, where without the fit
// it has the warning about the chains' convergence.
TEST(Maximum, TheClassicRunKeepsItsOutputAndAddsTheFit) {
  const e2e::Files f = golden_inputs("sunfish_short", false);
  const std::string input = e2e::fixture("golden/sunfish_short/stdin");
  const e2e::Result with = e2e::run(f, {}, input, e2e::Stdin::text);
  const e2e::Result without = e2e::run(f, {"--no-ml"}, input, e2e::Stdin::text);
  ASSERT_EQ(with.status, 0) << with.out;
  ASSERT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(with.out, e2e::fixture("golden/sunfish_short/expected.stdout"));
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.outfile, without.outfile);
  const std::string err = with.file(".stderr"), plain = without.file(".stderr");
  EXPECT_TRUE(has(err, "Case 1, unconstrained pass (maximum likelihood): correlations with "
                       "standard errors and 95% intervals\n")) << err;
  EXPECT_TRUE(has(err, "  Fitted from the chains' final estimate: converged")) << err;
  EXPECT_TRUE(has(err, "WARNING: the estimate is ")) << err;
  EXPECT_TRUE(has(err, " from the maximum-likelihood estimate on a correlation")) << err;
  EXPECT_FALSE(has(err, "from the limit of the iteration")) << err;
  EXPECT_FALSE(has(plain, "maximum likelihood")) << plain;
  EXPECT_TRUE(has(plain, "WARNING: too few chains to judge")) << plain;
}

// With the test: each pass has its fit in the results file, with its
// errors and chains, and the distance from the pass's estimate that its
// warning tells.
TEST(Maximum, EachPassHasItsFitInTheResultsFile) {
  const e2e::Files f = golden_inputs("sunfish_test", true);
  const e2e::Result r = e2e::run(f,
                                 {"-y", "--seed=777", "--continuous", "--test", "-N3", "-S200",
                                  "-F1000", "--no-progress", "--results=r.json"},
                                 "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const Json doc = Json::parse(r.file("r.json"));
  const Json& c = doc.at("cases")[0];
  for (const char* name : {"unconstrained", "constrained"}) {
    SCOPED_TRACE(name);
    const Json& pass = c.at(name);
    const Json& ml = pass.at("maximum_likelihood");
    const Json& m = ml.at("fit");
    EXPECT_TRUE(ml.at("made").get<bool>());
    EXPECT_FALSE(ml.at("closed_form").get<bool>());
    EXPECT_NEAR(ml.at("distance_from_estimate").get<double>(),
                largest_difference(pass.at("correlation"), m.at("correlation")), 1e-12);
    const Json& d = ml.at("largest_difference");
    const long i = d.at("i").get<long>() - 1, j = d.at("j").get<long>() - 1;
    EXPECT_EQ(d.at("estimate").get<double>(), pass.at("correlation")[i][j].get<double>());
    EXPECT_EQ(d.at("fit").get<double>(), m.at("correlation")[i][j].get<double>());
    EXPECT_EQ(m.at("errors").at("entries").size(), 6u);
    EXPECT_GE(m.at("errors").at("sweeps").get<long>(), 20000);
    EXPECT_FALSE(m.at("chains").empty());
    EXPECT_GT(m.at("sweeps").get<long>(), 0);
    EXPECT_TRUE(m.at("finite").get<bool>());
    // The liability's variance is 1 in the fit, as in the pass.
    EXPECT_EQ(m.at("covariance")[2][2].get<double>(), 1.0);
    // The pass's warning names the distance, the one of its convergence is gone.
    const std::string warnings = pass.at("warnings").dump();
    if (ml.at("distance_from_estimate").get<double>() > 0.01) {
      EXPECT_TRUE(has(warnings, "from the maximum-likelihood estimate")) << warnings;
    }
    EXPECT_FALSE(has(warnings, "too few chains")) << warnings;
  }
  // Under independence the fit keeps the covariances between the sets at 0.
  const Json& m0 = c.at("constrained").at("maximum_likelihood").at("fit").at("covariance");
  EXPECT_EQ(m0[2][0].get<double>(), 0.0);
  EXPECT_EQ(m0[2][1].get<double>(), 0.0);
}

// With every character continuous the fit is the contrasts' closed form:
// exact, without sweeps or Monte Carlo error.
TEST(Maximum, ContinuousCharactersHaveTheClosedForm) {
  const e2e::Files f = golden_inputs("continuous_only", false);
  const e2e::Result r = e2e::run(
      f, {"-y", "--seed=5", "--continuous", "--no-discrete", "-N10", "-S200", "--no-progress",
          "--results=r.json"},
      "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const Json ml = Json::parse(r.file("r.json")).at("cases")[0].at("unconstrained").at(
      "maximum_likelihood");
  EXPECT_TRUE(ml.at("closed_form").get<bool>());
  const Json& m = ml.at("fit");
  EXPECT_EQ(m.at("sweeps").get<long>(), 0);
  EXPECT_EQ(m.at("mc_error").get<double>(), 0.0);
  EXPECT_TRUE(m.at("chains").empty());
  for (const Json& e : m.at("errors").at("entries")) EXPECT_EQ(e.at("mc_se").get<double>(), 0.0);
  EXPECT_TRUE(has(r.file(".stderr"), "The maximum in closed form")) << r.file(".stderr");
}

// On threads the fits come from each case's own stream: the same results
// and standard error for one thread and for three.
TEST(Maximum, TheSameOnAnyNumberOfThreads) {
  const e2e::Files f = {{"infile", e2e::fixture("schedule/infile")},
                        {"intree", e2e::fixture("schedule/intree")}};
  auto run = [&](const char* threads) {
    return e2e::run(f,
                    {"-y", "--seed=5", "-N8", "-S100", "--schedule=datasets", "--datasets=3",
                     "--no-progress", "--results=r.json", threads},
                    "", e2e::Stdin::devnull);
  };
  const e2e::Result one = run("--threads=1"), three = run("--threads=3");
  ASSERT_EQ(one.status, 0) << one.out << one.file(".stderr");
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_EQ(one.file(".stderr"), three.file(".stderr"));
  EXPECT_EQ(one.file("r.json"), three.file("r.json"));
  const Json doc = Json::parse(one.file("r.json"));
  ASSERT_EQ(doc.at("cases").size(), 3u);
  for (const Json& c : doc.at("cases"))
    EXPECT_TRUE(c.at("unconstrained").contains("maximum_likelihood"));
}

// On data no fit can stand on (every branch of length 0) the passes run
// warned as without the fit, which is not tried: the pass keeps the
// warnings about its convergence and has no member for the fit.
TEST(Maximum, DegenerateDataHaveNoFit) {
  e2e::Files f = {{"infile", e2e::fixture("schedule/infile")},
                  {"intree", "((Alpha:0,Beta:0):0,(Gamma:0,(Delta:0,Epsilon:0):0):0);\n"}};
  const std::vector<std::string> args = {"-y", "--seed=5", "-B0", "-N2", "-S20",
                                         "--no-progress", "--results=r.json"};
  const e2e::Result r = e2e::run(f, args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> without = args;
  without.push_back("--no-ml");
  const e2e::Result plain = e2e::run(f, without, "", e2e::Stdin::devnull);
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::string err = r.file(".stderr");
  EXPECT_EQ(err, plain.file(".stderr"));
  EXPECT_TRUE(has(err, "WARNING: too few chains to judge")) << err;
  EXPECT_FALSE(has(err, "maximum likelihood)")) << err;
  const Json p = Json::parse(r.file("r.json")).at("cases")[0].at("unconstrained");
  EXPECT_FALSE(p.contains("maximum_likelihood"));
}

}  // namespace

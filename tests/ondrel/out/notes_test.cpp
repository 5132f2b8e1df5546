// The warnings a pass gets about estimates at the edge of what can be
// told: a correlation of about 1, a variance lost beside the largest,
// standard errors that are not known, and the warnings about its data; and
// those of a pass that the maximum-likelihood fit follows: instead of those
// about the chains' own convergence, how far the estimate is from the fit
// (none within the tolerance), while a failed fit says why and leaves the
// pass its warnings about convergence.
#include "ondrel/out/notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

ondrel::PassResult pass_with(const std::vector<std::vector<double>>& m) {
  ondrel::PassResult p;
  const long c = static_cast<long>(m.size());
  p.covariance = ondrel::Matrix(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) p.covariance[i][j] = m[i][j];
  double trace = 0.0;
  for (long i = 0; i < c; i++) trace += m[i][i];
  p.variances = {trace};  // the decomposition adds up
  p.convergence.known = true;
  p.convergence.converged = true;
  return p;
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(PassWarnings, EdgesOfTheEstimate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<std::vector<double>> m;
    double se;          // of the one free covariance
    const char* want;   // "" for no warning of these kinds
  };
  const Case cases[] = {
      {"sound", {{1.0, 0.9}, {0.9, 1.0}}, 0.1, ""},
      {"lockstep", {{1.0, 0.9999999}, {0.9999999, 1.0}}, 0.1,
       "WARNING: characters 1 and 2 have a correlation of 0.9999999: they change in lockstep"},
      {"against lockstep", {{2.0, -1.9999998}, {-1.9999998, 2.0}}, 0.1,
       "have a correlation of -0.9999999"},
      {"lost variance", {{1.49e-12, 0.0}, {0.0, 1.0}}, 0.1,
       "WARNING: the variance of character 1, 1.49e-12, is less than 1e-10 times the largest"},
      {"unknown errors", {{1.0, 0.2}, {0.2, 1.0}}, nan,
       "WARNING: the standard errors are not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ondrel::PassResult p = pass_with(c.m);
    ondrel::EntryError e;
    e.i = 1;
    e.j = 0;
    e.free = true;
    e.se = c.se;
    e.correlation_se = c.se;
    p.errors.push_back(e);
    // A variance's correlation is not a number, and says nothing.
    ondrel::EntryError d;
    d.free = true;
    d.se = 0.1;
    d.correlation_se = nan;
    p.errors.push_back(d);
    const std::vector<std::string> w = ondrel::pass_warnings(p);
    if (std::string(c.want).empty())
      EXPECT_TRUE(w.empty()) << w.front();
    else
      EXPECT_TRUE(has(w, c.want)) << (w.empty() ? "no warning" : w.front());
  }
}

TEST(PassWarnings, TheDataComeFirst) {
  ondrel::PassResult p = pass_with({{1.0, 0.9999999}, {0.9999999, 1.0}});
  p.warnings = {"WARNING: about the data"};
  const std::vector<std::string> w = ondrel::pass_warnings(p);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "WARNING: about the data");
}

}  // namespace

namespace {

// Chains that took no proposal of the liabilities at all are warned; a fit
// (whose chains tune their own proposals) and chains that took some are not.
TEST(PassWarnings, NoProposalTaken) {
  struct Case {
    const char* label;
    std::vector<double> rates;
    bool fitted, warned;
  };
  const Case cases[] = {
      {"none taken", {0.0, 0.0, 0.0}, false, true},
      {"one chain took some", {0.0, 0.01, 0.0}, false, false},
      {"a fit", {0.0, 0.0}, true, false},
      {"no tips proposed", {std::numeric_limits<double>::quiet_NaN()}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ondrel::PassResult p = pass_with({{1.0, 0.2}, {0.2, 1.0}});
    p.convergence.fitted = c.fitted;
    for (double a : c.rates) {
      ondrel::ChainRecord r;
      r.acceptance = a;
      p.chains.push_back(r);
    }
    EXPECT_EQ(has(ondrel::pass_warnings(p), "WARNING: no chain took a single proposal"),
              c.warned);
  }
}

}  // namespace

namespace {

using ondrel::PassConvergence;
using ondrel::PassMaximum;

PassConvergence unknown() {
  PassConvergence v;
  v.known = false;
  v.distance = INFINITY;
  v.maximum = true;
  return v;
}

PassMaximum made(double distance, bool discrete) {
  PassMaximum m;
  m.made = true;
  m.discrete = discrete;
  m.distance = distance;
  m.i = 2;
  m.j = 1;
  m.pass_correlation = 0.553;
  m.fit_correlation = 0.553 + distance;
  return m;
}

struct Case {
  const char* name;
  PassConvergence v;
  PassMaximum m;
  std::vector<std::string> want;
};

const char* const kTooFew =
    "WARNING: too few chains to judge whether the estimate has converged; --converge gives "
    "the converged maximum-likelihood estimate";

TEST(MaximumWarnings, SayHowFarTheEstimateIsFromTheFit) {
  PassMaximum failed;
  failed.failure = "no branch of positive length";
  PassConvergence far = unknown();
  far.known = true;
  far.distance = 0.3;
  far.rate = NAN;
  const std::vector<Case> cases = {
      {"discrete, far", unknown(), made(0.209, true),
       {"WARNING: the estimate is 0.209 from the maximum-likelihood estimate on a correlation "
        "(characters 2 and 3: 0.553 against 0.762): with discrete characters the chains' "
        "iteration does not lead to the maximum of the likelihood; the maximum-likelihood fit "
        "gives the estimate to use"}},
      {"continuous, far", far, made(0.05, false),
       {"WARNING: the estimate is 0.050 from the maximum-likelihood estimate on a correlation "
        "(characters 2 and 3: 0.553 against 0.603): the chains have not converged to it; the "
        "maximum-likelihood estimate is the one to use"}},
      // Within the tolerance nothing is said, even of chains too few to judge.
      {"within the tolerance", unknown(), made(0.01, true), {}},
      {"failed", unknown(), failed,
       {"WARNING: the maximum-likelihood fit after the chains failed (no branch of positive "
        "length): how far the estimate is from the maximum is not known",
        kTooFew}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ondrel::maximum_warnings(c.v, c.m), c.want);
    // The pass's own warnings end with them, or, while its fit is not
    // known, leave out those about convergence.
    ondrel::PassResult pass;
    pass.convergence = c.v;
    EXPECT_EQ(ondrel::pass_warnings(pass, &c.m), c.want);
    EXPECT_TRUE(ondrel::pass_warnings(pass).empty());
    pass.convergence.maximum = false;
    EXPECT_EQ(ondrel::pass_warnings(pass), ondrel::convergence_warnings(c.v));
  }
}


}  // namespace

namespace {

// What a file written by the notes holds.
std::string written(FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// The test's sets numbered as the results file numbers them (label 0 is
// set 1), their characters by name, or by number without names.
TEST(TerminalNotes, SetsAreNumberedFromOneWithNamesOrNumbers) {
  const struct {
    std::vector<std::string> names;
    const char* line;
  } cases[] = {
      {{"gape", "buccal", "piscivory"}, "  sets: 1 = gape, buccal; 2 = piscivory\n"},
      {{}, "  sets: 1 = 1, 2; 2 = 3\n"},
  };
  for (const auto& c : cases) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ondrel::TerminalNotes notes(f);
    notes.set_names(c.names, {0, 0, 1});
    ondrel::TestResult t;
    t.statistic = 1.0;
    t.df = 2;
    notes.test_finished(t);
    EXPECT_NE(written(f).find(c.line), std::string::npos) << written(f);
    std::fclose(f);
  }
}

// A threshold of a character of more than two states is told with the
// character's number and its name.
TEST(ErrorSummary, AThresholdNamesItsCharacter) {
  ondrel::PassResult p = pass_with({{1.0, 0.2}, {0.2, 1.0}});
  ondrel::EntryError e;
  e.free = true;
  p.errors = {e, e, e};
  p.errors[1].i = 1;
  p.thresholds = {{0.0, 0.8}};
  p.thresholds_se = {{0.0, 0.1}};
  EXPECT_NE(ondrel::error_summary(1, p, {"gape", "size"}).find("threshold 2 of character 2 (size): 0.8000"),
            std::string::npos);
  EXPECT_NE(ondrel::error_summary(1, p).find("threshold 2 of character 2: 0.8000"),
            std::string::npos);
}

}  // namespace

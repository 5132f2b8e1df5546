#include "ondrel/out/notes.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

std::vector<std::string> pass_warnings(const PassResult& pass) {
  std::vector<std::string> w;
  if (!pass.finite)
    w.push_back(
        "WARNING: the estimates are not finite (a character may never change,"
        " or two may change in lockstep); these results cannot be used");
  // The variances of the independent variables add up to the trace of the
  // covariance matrix; when they do not, the decomposition failed (values
  // of very different orders of magnitude).
  if (pass.finite && !pass.all_zero) {
    double trace = 0.0, sum = 0.0, scale = 0.0;
    for (long i = 0; i < pass.covariance.n(); i++) {
      trace += pass.covariance[i][i];
      scale = std::max(scale, std::fabs(pass.covariance[i][i]));
    }
    for (double v : pass.variances) sum += v;
    if (std::fabs(sum - trace) > 1e-6 * scale)
      w.push_back(
          "WARNING: the variances of the independent variables do not add up"
          " to the variances of the characters: the decomposition failed,"
          " probably because the characters' values differ by many orders of"
          " magnitude (rescale them)");
  }
  if (pass.all_zero)
    w.push_back(
        "WARNING: every covariance of the estimate is 0: no character changed"
        " along any branch (are all branch lengths 0?); these results cannot"
        " be used");
  return w;
}

void TerminalNotes::pass_finished(const PassResult& pass) {
  // The warning for non-finite estimates is on the terminal already.
  for (const std::string& line : pass_warnings(pass)) {
    if (!pass.finite && line.rfind("WARNING: the estimates are not finite", 0) == 0)
      continue;
    std::fprintf(to_, "%s (case %ld, %s pass)\n", line.c_str(), case_,
                 pass.constrained ? "constrained" : "unconstrained");
  }
  std::fflush(to_);
}

void TerminalNotes::test_finished(const TestResult& test) {
  if (test.sampled)
    std::fprintf(to_,
                 "Test of independence (case %ld): 2 log LR = %.4f (Monte Carlo"
                 " standard error %.4f), df = %ld, p = %.4g\n",
                 case_, test.statistic, test.mc_error, test.df, test.p_value);
  else
    std::fprintf(to_,
                 "Test of independence (case %ld): 2 log LR = %.4f (exact),"
                 " df = %ld, p = %.4g\n",
                 case_, test.statistic, test.df, test.p_value);
  if (!names_.empty() && sets_.size() == names_.size()) {
    // Each set by its label, with the names of its characters.
    std::vector<long> labels(sets_);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string text;
    for (long l : labels) {
      text += text.empty() ? "  sets:" : ";";
      text += " " + std::to_string(l) + " =";
      bool first = true;
      for (std::size_t i = 0; i < sets_.size(); i++)
        if (sets_[i] == l) {
          text += (first ? " " : ", ") + names_[i];
          first = false;
        }
    }
    std::fprintf(to_, "%s\n", text.c_str());
  }
  for (const std::string& line : test.warnings)
    std::fprintf(to_, "%s (case %ld)\n", line.c_str(), case_);
  std::fflush(to_);
}

}  // namespace ondrel

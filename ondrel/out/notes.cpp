#include "ondrel/out/notes.h"

namespace ondrel {

std::vector<std::string> pass_warnings(const PassResult& pass) {
  std::vector<std::string> w;
  if (pass.all_zero)
    w.push_back(
        "WARNING: every covariance of the estimate is 0: no character changed"
        " along any branch (are all branch lengths 0?); these results cannot"
        " be used");
  return w;
}

void TerminalNotes::pass_finished(const PassResult& pass) {
  for (const std::string& line : pass_warnings(pass))
    std::fprintf(to_, "%s (case %ld, %s pass)\n", line.c_str(), case_,
                 pass.constrained ? "constrained" : "unconstrained");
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
  for (const std::string& line : test.warnings)
    std::fprintf(to_, "%s (case %ld)\n", line.c_str(), case_);
  std::fflush(to_);
}

}  // namespace ondrel

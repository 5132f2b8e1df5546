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

}  // namespace ondrel

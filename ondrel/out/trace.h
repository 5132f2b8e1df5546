// The chain trace: a tab-separated file with a header and one row per chain
// (the state, the case, the pass, the chain, the lower triangle of the
// covariance matrix after the chain, the acceptance rate and the norm of
// change), numbers round-trip exact (%.17g; NaN, Inf, -Inf), flushed row by
// row so that it can be watched during the run.
#pragma once

#include <string>
#include <vector>

#include "vornix/safefile.h"

namespace ondrel {

struct tracerow {
  long long state = 0;  // sweeps of the pass at the end of the chain, burn-in in
  long kase = 0;        // the case, from 1
  int pass = 1;         // 1 unconstrained, 2 constrained
  long chain = 0;       // the chain within the pass, from 1
  long n = 0;           // characters
  std::vector<double> covariance;  // n x n, row by row; the lower triangle is written
  double rate = 0.0, norm = 0.0;
};

// The header row, with its line end, for n characters.
std::string trace_header(long n);

class chaintrace {
 public:
  // Creates the file (empty); vornix::WriteError when it cannot.
  explicit chaintrace(const std::string& path);
  // Keeps the first `keep` bytes of the file and continues it (negative:
  // creates it empty, as above).
  chaintrace(const std::string& path, long long keep);
  // Continues the file open in `out` from where it stands; `continued`: it
  // holds rows already, and so its header.
  chaintrace(vornix::OutputFile out, bool continued);
  int fd() const { return out_.is_open() ? fileno(out_.get()) : -1; }
  // The length of the file with every row so far, flushed.
  long long bytes();
  // The header comes with the first row, its columns from the row's n.
  void row(const tracerow& r);
  // Ends the file: a trace of no rows still gets the header (without
  // covariance columns), then the file is closed.  Every write is checked:
  // a failure throws vornix::WriteError naming the file.
  void finish();

 private:
  void number(double v);
  vornix::OutputFile out_;
  bool header_ = false;
};

}  // namespace ondrel

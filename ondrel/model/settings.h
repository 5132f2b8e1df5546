// What a run was asked to do: the analysis settings (from the menu or the
// command line), fixed before the first case and read-only afterwards.
#pragma once

namespace ondrel {

struct Settings {
  bool discrete = true;     // the data hold discrete characters
  bool continuous = false;  // the data hold continuous characters
  long burnin = 1000;       // sweeps before the first chain of a pass
  long cycles = 20;         // chains in each pass
  long steps = 100000;      // sweeps in each chain
  long fsteps = 1000000;    // sweeps of the final chain of a pass with the test
  double stepsize = 0.1;    // spread of a tip's Metropolis proposal
  bool testing = false;     // test the independence of two character sets
  long lrt_nodes = 8;       // the test's path: Gauss-Legendre nodes
  long lrt_sweeps = 100000; // and sweeps at each
  long calibration = 100;   // replicates of the test's small-sample
                            // calibration with liabilities (0: none)
  bool printdata = false;   // echo the data to the report
  bool progress = true;     // show the progress of each chain
  // Instead of the fixed count of chains, each pass is the maximum-likelihood
  // fit run until its correlations are within `tolerance` of the limit.
  bool converge = false;
  double tolerance = 0.01;
  long max_sweeps = 2000000;  // of each fit at most
  bool errors = false;        // standard errors and intervals of each pass
  // After the fixed count of chains, the maximum-likelihood fit from each
  // pass's final matrix (the fixed iteration's limit is not the maximum
  // with discrete characters).
  bool maximum = true;
  // Replicates of the parametric bootstrap of each fit (0: none), run on
  // this many threads within the case.
  long bootstrap = 0;
  long bootstrap_threads = 1;
};

}  // namespace ondrel

// Analysis outputs for scripts: the results file (JSON: settings, seed, and
// for every case its estimates, the chains' acceptance rates and norms, and
// the test with its p-value; see results_json.h) and the chain trace
// (tab-separated, one row per chain; see trace.h).  The engine calls the
// hooks below only while `recording` is set, so a run without these files
// does nothing more than test one flag per chain and per report.  A file that
// cannot be written ends the run with vornix::WriteError.
#pragma once

#include "ondrel/ondrel.h"

namespace ondrel {

// A results file or a trace was asked for (set by the option parser).
extern boolean recording;

// After the settings, the seed and the files are fixed, before the first
// case: writes the results file with the settings and no case yet, and
// creates the trace.
void recordstart();
// At the end of the transform correction of every chain, with its norm of
// change: the chain's acceptance rate and norm, and a row of the trace with
// the covariance matrix MM after the correction.
void recordchain(double norm);
// At the start of the report of a pass: the covariance matrix MM and the
// transform BB, before the eigen decomposition destroys MM.
void recordreportstart(boolean constrained);
// At the end of the report: the eigenvalues (largest first) and the
// transform to the independent variables, as printed.
void recordreportend(boolean constrained);
// After the test: twice the log likelihood ratio and its degrees of freedom.
void recordtest(double statistic, long df);
// At the end of the run: writes the results file marked complete and closes
// the trace.
void recordfinish();

}  // namespace ondrel

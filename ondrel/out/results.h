// Analysis outputs for scripts: the results file (JSON: settings, seed, and
// for every case its estimates, the chains' acceptance rates and norms, and
// the test with its p-value; built by results::document, results_json.h) and
// the chain trace (tab-separated, one row per chain; chaintrace, trace.h).
// The engine calls the hooks below only while `recording` is set, so a run
// without these files does nothing more than test one flag per chain and per
// report.  A file that cannot be written ends the run with vornix::WriteError.
#pragma once

#include "ondrel/engine/result.h"
#include "ondrel/ondrel.h"
#include "ondrel/out/results_json.h"

namespace ondrel {

// A results file or a trace was asked for (set by the option parser).
extern boolean recording;

// After the settings, the seed and the files are fixed, before the first
// case: writes the results file with the settings, the kind of random
// stream the cases draw from, and no case yet, and creates the trace.
void recordstart(results::streamkind stream);
// Before the first chain of every case.
void recordcase(const CaseInfo& info);
// After every chain: its acceptance rate and norm, and a row of the trace
// with the covariance estimate after the chain.
void recordchain(const ChainRecord& rec);
// After every pass: its estimates and their decomposition.
void recordpass(const PassResult& pass);
// After the test: twice the log likelihood ratio, its degrees of freedom
// and the sets.
void recordtest(const TestResult& test);

// The results file and the trace as an observer of the engine.
class ResultsRecorder : public EngineObserver {
 public:
  void case_started(const CaseInfo& info) { recordcase(info); }
  void chain_finished(const ChainRecord& rec) override { recordchain(rec); }
  void pass_finished(const PassResult& pass) override { recordpass(pass); }
  void test_finished(const TestResult& test) override { recordtest(test); }
};

// At the end of the run: writes the results file marked complete and closes
// the trace.
void recordfinish();

}  // namespace ondrel

// Analysis outputs for scripts: the results file (JSON: settings, seed, and
// for every case its estimates, the chains' acceptance rates and norms, and
// the test with its p-value; built by results::document, results_json.h) and
// the chain trace (tab-separated, one row per chain; chaintrace, trace.h),
// as an observer of the engine.  A file that cannot be written ends the run
// with vornix::WriteError.
#pragma once

#include <optional>
#include <string>

#include "ondrel/engine/result.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/trace.h"

namespace ondrel {

class ResultsRecorder : public EngineObserver {
 public:
  // Writes the results file (when `results` is not empty) with the header
  // and no case yet, and creates the trace (when `trace` is not empty).
  // With the test, a case is written once its test is done.
  ResultsRecorder(const std::string& results, const std::string& trace,
                  const results::header& header, bool testing);
  bool active() const { return doc_.has_value() || trace_.has_value(); }

  void case_started(const CaseInfo& info);
  void chain_finished(const ChainRecord& rec) override;
  void pass_finished(const PassResult& pass) override;
  void test_finished(const TestResult& test) override;
  // At the end of the run: the results file marked complete, the trace closed.
  void finish();

 private:
  void writecase();
  void write();

  std::string path_;
  bool testing_;
  std::optional<results::document> doc_;
  std::optional<chaintrace> trace_;
  results::caserecord current_;  // the running case
  results::pass passes_[2];      // its unconstrained and constrained pass
  bool reported_[2] = {false, false};
};

}  // namespace ondrel

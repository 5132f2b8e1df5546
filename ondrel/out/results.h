// Analysis outputs for scripts: the results file (JSON: settings, seed, and
// for every case its estimates, the chains' acceptance rates and norms, and
// the test with its p-value; built by results::document, results_json.h) and
// the chain trace (tab-separated, one row per chain; chaintrace, trace.h),
// as an observer of the engine.  A file that cannot be written ends the run
// with vornix::WriteError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/trace.h"
#include "vornix/safefile.h"

namespace ondrel {

class ResultsRecorder : public EngineObserver {
 public:
  // A run that records a checkpoint after every case (see checkpoint()):
  // `cases` are the cases done already (an array, empty for a new run) and
  // `point` the checkpoint the file starts with.
  struct Continuation {
    nlohmann::ordered_json cases = nlohmann::ordered_json::array();
    nlohmann::ordered_json point;
  };
  // The results file `results` (none when empty) with the header and the
  // cases of `from`, not yet written: text() is its content, for the run to
  // put in place with its other outputs (placed()).  With the test, a case
  // is written once its test is done.
  ResultsRecorder(const std::string& results, const results::header& header,
                  bool testing, const Continuation* from = nullptr);
  bool active() const { return doc_.has_value() || trace_.has_value(); }

  // The content of the results file as it stands.
  std::string text() const;
  // The file holds text() now; every change from here on replaces it whole,
  // with `lock` (may be null) following it to its new content.
  void placed(vornix::RunLock* lock);
  // The trace, open and positioned after the rows it keeps (`continued`:
  // it holds rows already, and so its header).
  void trace_to(vornix::OutputFile out, bool continued);
  // The length of the trace with every row so far (0 without a trace), and
  // its descriptor (-1 without).
  long long trace_bytes();
  int trace_fd() const;
  // With checkpoints, a finished case is written to the file together with
  // the checkpoint that follows it, once its every output is on disk.
  void checkpoint(const nlohmann::ordered_json& point);

  // The characters' names into the results file.
  void set_names(const std::vector<std::string>& names);
  void case_started(const CaseInfo& info) override;
  void chain_finished(const ChainRecord& rec) override;
  void pass_finished(const PassResult& pass) override;
  void test_finished(const TestResult& test) override;
  void maximum_finished(const PassMaximum& m) override;
  // At the end of the run: the results file marked complete, the trace closed.
  void finish();

 private:
  void writecase();
  void write();

  std::string path_;
  bool testing_;
  bool checkpoints_ = false;
  bool placed_ = false;
  vornix::RunLock* lock_ = nullptr;
  std::optional<results::document> doc_;
  std::optional<chaintrace> trace_;
  CaseInfo info_;       // the running case
  CaseResult current_;  // what it has reported so far
  bool awaiting_ = false;  // a maximum-likelihood fit follows its passes
};

}  // namespace ondrel

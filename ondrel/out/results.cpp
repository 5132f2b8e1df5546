// The engine's records become the plain values of the results document and
// the trace.
#include "ondrel/out/results.h"

#include "ondrel/out/notes.h"
#include "vornix/safefile.h"

namespace ondrel {

// An empty path leaves the matching optional empty, and later calls skip that output. The results
// file is written before the trace is created, so a failure there leaves the trace untouched.
ResultsRecorder::ResultsRecorder(const std::string& results,
                                 const std::string& trace,
                                 const results::header& header, bool testing)
    : path_(results), testing_(testing) {
  if (!results.empty()) {
    doc_.emplace(header);
    write();
  }
  if (!trace.empty()) trace_.emplace(trace);
}

// This form makes a document whatever the path, so the caller must give one. The earlier cases and
// the resume point go in before the first write, so the new file never appears without them.
ResultsRecorder::ResultsRecorder(const std::string& results,
                                 const std::string& trace,
                                 const results::header& header, bool testing,
                                 const Continuation& from)
    : path_(results), testing_(testing), checkpoints_(true) {
  doc_.emplace(header);
  for (const nlohmann::ordered_json& c : from.cases) doc_->addcase(c);
  doc_->setmember("resume", from.point);
  write();
  if (!trace.empty()) trace_.emplace(trace, from.trace_bytes);
}

long long ResultsRecorder::trace_bytes() { return trace_ ? trace_->bytes() : 0; }

// The point replaces the one before it, and the same write carries the case that writecase() left
// in memory. Written separately, a run stopped between the two would leave cases and resume point
// that disagree.
void ResultsRecorder::checkpoint(const nlohmann::ordered_json& point) {
  if (!doc_) return;
  doc_->setmember("resume", point);
  write();
}

// The file is written whole after every change, and replaces the last one
// in a single step, so that it is valid JSON at every moment.
void ResultsRecorder::write() { vornix::atomic_replace(path_, doc_->text()); }

// The running case is done: into the document, and the file written anew.
void ResultsRecorder::writecase() {
  if (!doc_) return;
  results::caserecord c = current_;
  c.unconstrained = passes_[0];
  // passes_[1] is blank until a constrained pass reports, so the flag decides whether the case has
  // one at all.
  if (reported_[1]) c.constrained = passes_[1];
  doc_->addcase(c);
  // With checkpoints the case waits in doc_ until checkpoint() writes it.
  if (!checkpoints_) write();
}

void ResultsRecorder::set_names(const std::vector<std::string>& names) {
  if (!doc_) return;
  doc_->setnames(names);
  write();
}

// Has to come before the chains and passes of a case. It runs even without a document, because the
// trace rows take their case number from current_.
void ResultsRecorder::case_started(const CaseInfo& info) {
  results::caserecord& c = current_;
  // Assigning through the reference also clears the previous case's test, which would otherwise be
  // carried over.
  c = results::caserecord();
  c.kth = info.number;
  c.dataset = info.dataset;
  c.tree = info.tree;
  c.species = info.species;
  c.nchars1 = info.chars1;
  c.nchars2 = info.chars2;
  passes_[0] = results::pass();
  passes_[1] = results::pass();
  reported_[0] = reported_[1] = false;
}

// Chains are added in the order they finish. The document keeps only rate and norm, while the
// trace row also takes the covariance, so rec.covariance must point to a matrix whenever there is
// a trace.
void ResultsRecorder::chain_finished(const ChainRecord& rec) {
  const int k = rec.constrained ? 1 : 0;
  results::chain c;
  c.index = rec.chain;
  c.steps = rec.sweeps;
  c.state = rec.state;
  c.rate = rec.acceptance;
  c.norm = rec.norm;
  passes_[k].chains.push_back(c);
  if (trace_) {
    tracerow r;
    r.state = rec.state;
    r.kase = current_.kth;
    r.pass = k + 1;
    r.chain = rec.chain;
    r.n = rec.covariance->n();
    r.covariance = rec.covariance->values();
    r.rate = rec.acceptance;
    r.norm = rec.norm;
    trace_->row(r);
  }
}

// Fills the same record that chain_finished has been adding chains to, so those are left alone
// here.
void ResultsRecorder::pass_finished(const PassResult& pass) {
  const int k = pass.constrained ? 1 : 0;
  results::pass& p = passes_[k];
  p.covariance = pass.covariance.values();
  p.transform = pass.transform.values();
  p.eigenvalues = pass.variances;
  p.eigenvectors = pass.eigenvectors.values();
  const PassConvergence& v = pass.convergence;
  p.converged = v.converged;
  p.distance = v.distance;
  p.rate = v.rate;
  p.fitted = v.fitted;
  p.mc_error = v.mc_error;
  p.sweeps = v.sweeps;
  p.errors.clear();
  for (const EntryError& e : pass.errors) {
    // The engine counts rows and columns from 0, the document from 1: its entry (2, 0) becomes (3,
    // 1).
    results::entryerror x;
    x.i = e.i + 1;
    x.j = e.j + 1;
    x.free = e.free;
    x.value = e.value;
    x.se = e.se;
    x.mc_se = e.mc_se;
    x.lo = e.lo;
    x.hi = e.hi;
    x.correlation = e.correlation;
    x.correlation_se = e.correlation_se;
    x.correlation_mc_se = e.correlation_mc_se;
    x.correlation_lo = e.correlation_lo;
    x.correlation_hi = e.correlation_hi;
    p.errors.push_back(x);
  }
  p.errors_ok = pass.errors_ok;
  p.error_sweeps = pass.error_sweeps;
  p.bootstrap.reset();
  // Zero replicates asked for means no bootstrap, and the member stays absent.
  if (pass.bootstrap.asked > 0) {
    const PassBootstrap& b = pass.bootstrap;
    results::passboot x;
    x.replicates = b.asked;
    x.used = b.used;
    x.failed = b.failed;
    x.not_converged = b.unconverged;
    for (const BootEntry& e : b.entries) {
      results::bootentry y;
      y.i = e.i + 1;
      y.j = e.j + 1;
      y.lower = e.lower;
      y.upper = e.upper;
      y.correlation_lower = e.correlation_lower;
      y.correlation_upper = e.correlation_upper;
      x.entries.push_back(y);
    }
    p.bootstrap = x;
  }
  p.warnings = pass_warnings(pass);
  reported_[k] = true;
  // Without the test, a finished pass completes the case. With it, writing here as well would add
  // the same case again for each pass.
  if (!testing_) writecase();
}

void ResultsRecorder::test_finished(const TestResult& test) {
  results::testrecord t;
  t.set1 = test.set1;
  t.set2 = test.set2;
  t.statistic = test.statistic;
  t.df = test.df;
  t.mc_error = test.mc_error;
  t.sampled = test.sampled;
  t.warnings = test.warnings;
  if (test.bootstrap.asked > 0) {
    const TestBootstrap& b = test.bootstrap;
    results::testboot x;
    x.replicates = b.asked;
    x.used = b.used;
    x.failed = b.failed;
    x.exceeding = b.exceeding;
    x.p_value = b.p_value;
    x.statistics = b.statistics;
    t.bootstrap = x;
  }
  // The test must be in current_ before writecase() copies it.
  current_.test = t;
  writecase();
}

// Resetting both optionals makes active() false and a second call harmless.
void ResultsRecorder::finish() {
  if (doc_) {
    doc_->markcomplete();
    write();
    doc_.reset();
  }
  if (trace_) {
    trace_->finish();
    trace_.reset();
  }
}

}  // namespace ondrel

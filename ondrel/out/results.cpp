// The engine's records into the results document and the trace.
#include "ondrel/out/results.h"

#include "vornix/safefile.h"

namespace ondrel {

ResultsRecorder::ResultsRecorder(const std::string& results,
                                 const results::header& header, bool testing,
                                 const Continuation* from)
    : path_(results), testing_(testing), checkpoints_(from != nullptr) {
  if (results.empty()) return;
  doc_.emplace(header);
  if (from == nullptr) return;
  for (const nlohmann::ordered_json& c : from->cases) doc_->addcase(c);
  doc_->setmember("resume", from->point);
}

std::string ResultsRecorder::text() const {
  if (!doc_) return std::string();
  return checkpoints_ ? results::sealed(doc_->text()) : doc_->text();
}

void ResultsRecorder::placed(vornix::RunLock* lock) {
  placed_ = true;
  lock_ = lock;
}

void ResultsRecorder::trace_to(vornix::OutputFile out, bool continued) {
  trace_.emplace(std::move(out), continued);
}

long long ResultsRecorder::trace_bytes() { return trace_ ? trace_->bytes() : 0; }

int ResultsRecorder::trace_fd() const { return trace_ ? trace_->fd() : -1; }

// The point replaces the one before it, and the same write carries the case that writecase() left
// in memory. Written separately, a run stopped between the two would leave cases and resume point
// that disagree.
void ResultsRecorder::checkpoint(const nlohmann::ordered_json& point) {
  if (!doc_) return;
  doc_->setmember("resume", point);
  write();
}

// The file is written whole after every change, and replaces the last one
// in a single step, so that it is valid JSON at every moment.  Until the
// run has put it in place, the changes wait for it.
void ResultsRecorder::write() {
  if (placed_) vornix::atomic_replace(path_, text(), lock_);
}

// The running case is done: into the document, and the file written anew.
void ResultsRecorder::writecase() {
  if (!doc_) return;
  doc_->addcase(info_, current_);
  if (!checkpoints_) write();
}

void ResultsRecorder::set_names(const std::vector<std::string>& names) {
  if (!doc_) return;
  doc_->setnames(names);
  write();
}

void ResultsRecorder::case_started(const CaseInfo& info) {
  info_ = info;
  current_ = CaseResult();
  awaiting_ = false;
}

void ResultsRecorder::chain_finished(const ChainRecord& rec) {
  if (!trace_) return;
  tracerow r;
  r.state = rec.state;
  r.kase = info_.number;
  r.pass = rec.constrained ? 2 : 1;
  r.chain = rec.chain;
  r.n = rec.covariance->n();
  r.covariance = rec.covariance->values();
  r.rate = rec.acceptance;
  r.norm = rec.norm;
  trace_->row(r);
}

// A case whose passes a maximum-likelihood fit follows is written after
// the last fit.
void ResultsRecorder::pass_finished(const PassResult& pass) {
  if (!doc_) return;
  if (pass.constrained)
    current_.constrained = pass;
  else
    current_.unconstrained = pass;
  awaiting_ = pass.convergence.maximum;
  if (!testing_ && !awaiting_) writecase();
}

void ResultsRecorder::test_finished(const TestResult& test) {
  if (!doc_) return;
  current_.test = test;
  if (!awaiting_) writecase();
}

void ResultsRecorder::maximum_finished(const PassMaximum& m) {
  if (!doc_) return;
  if (m.constrained)
    current_.constrained_maximum = m;
  else
    current_.unconstrained_maximum = m;
  if (m.constrained || !testing_) writecase();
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

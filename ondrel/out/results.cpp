// The hooks through which the run hands the results file and the chain trace
// what they record.  The document is built by results::document and the
// trace written by chaintrace; here the engine's records become their plain
// values.
#include "ondrel/out/results.h"

#include <optional>
#include <string>
#include <vector>

#include "ondrel/app/options.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/trace.h"
#include "vornix/safefile.h"

namespace ondrel {

boolean recording = 0;

namespace {

// The state of the records of the run.  The hooks are plain functions (the
// run starts and ends the records by name, and more than one
// ResultsRecorder hands them cases), so it lives here, in this one object,
// until the recorder owns it.
struct recorder {
  std::optional<results::document> doc;
  std::optional<chaintrace> trace;
  results::caserecord current;  // the running case
  results::pass passes[2];      // its unconstrained and constrained pass
  bool reported[2] = {false, false};
};

recorder state;

// The file is written whole after every change, and replaces the last one
// in a single step, so that it is valid JSON at every moment.
void writeresults() { vornix::atomic_replace(options.results, state.doc->text()); }

// The seed the run started from: the one given, else the digits the prompt
// filled (before any number has been drawn).
long long startseed() {
  if (options.seed) return *options.seed;
  long long v = 0;
  for (int i = 5; i >= 0; i--) v = v * 64 + seed[i];
  return v;
}

results::header runheader(results::streamkind stream) {
  results::header h;
  h.version = VERSION;
  results::settings& s = h.settings;
  s.discrete = discrete;
  s.continuous = continuous;
  s.burnin = burnin;
  s.chains = cycles;
  s.steps = steps;
  s.final_steps = fsteps;
  s.proposal = stepsize;
  s.test = testing;
  s.schedule = schedulename();
  s.trees = numtrees;
  s.datasets = ndatas;
  s.print_data = printdata;
  s.progress = progress;
  s.terminal = terminalname();
  h.seed = startseed();
  h.stream = stream;
  h.files.infile = infilename;
  h.files.intree = intreename;
  if (testing) h.files.weights = std::string(weightfilename);
  h.files.outfile = outfilename;
  return h;
}

// The running case is done: into the document, and the file written anew.
void writecase() {
  if (!state.doc) return;
  results::caserecord c = state.current;
  c.unconstrained = state.passes[0];
  if (state.reported[1]) c.constrained = state.passes[1];
  state.doc->addcase(c);
  writeresults();
}

}  // namespace

void recordstart(results::streamkind stream) {
  state = recorder();
  if (!options.results.empty()) {
    state.doc.emplace(runheader(stream));
    writeresults();
  }
  if (!options.trace.empty()) state.trace.emplace(options.trace);
}

void recordcase(const CaseInfo& info) {
  results::caserecord& c = state.current;
  c = results::caserecord();
  c.kth = info.number;
  c.dataset = info.dataset;
  c.tree = info.tree;
  c.species = info.species;
  c.nchars1 = info.chars1;
  c.nchars2 = info.chars2;
  state.passes[0] = results::pass();
  state.passes[1] = results::pass();
  state.reported[0] = state.reported[1] = false;
}

void recordchain(const ChainRecord& rec) {
  const int k = rec.constrained ? 1 : 0;
  results::chain c;
  c.index = rec.chain;
  c.steps = rec.sweeps;
  c.state = rec.state;
  c.rate = rec.acceptance;
  c.norm = rec.norm;
  state.passes[k].chains.push_back(c);
  if (state.trace) {
    tracerow r;
    r.state = rec.state;
    r.kase = state.current.kth;
    r.pass = k + 1;
    r.chain = rec.chain;
    r.n = rec.covariance->n();
    r.covariance = rec.covariance->values();
    r.rate = rec.acceptance;
    r.norm = rec.norm;
    state.trace->row(r);
  }
}

void recordpass(const PassResult& pass) {
  const int k = pass.constrained ? 1 : 0;
  results::pass& p = state.passes[k];
  p.covariance = pass.covariance.values();
  p.transform = pass.transform.values();
  p.eigenvalues = pass.variances;
  p.eigenvectors = pass.eigenvectors.values();
  state.reported[k] = true;
  if (!testing) writecase();
}

void recordtest(const TestResult& test) {
  state.current.test = results::testrecord{test.set1, test.set2, test.statistic, test.df};
  writecase();
}

void recordfinish() {
  if (state.doc) {
    state.doc->markcomplete();
    writeresults();
    state.doc.reset();
  }
  if (state.trace) {
    state.trace->finish();
    state.trace.reset();
  }
}

}  // namespace ondrel

// The hooks through which the engine hands the results file and the chain
// trace what they record.  The document itself is built by
// results::document and the trace written by chaintrace; here the values are
// taken from the run's state when the hooks are called.
#include "ondrel/out/results.h"

#include <optional>
#include <string>
#include <vector>

#include "ondrel/app/options.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/trace.h"

namespace ondrel {

boolean recording = 0;

namespace {

// The state of the records of the run.  The hooks are plain functions called
// from the engine, so it lives here, in this one object, until the records
// become observers of the run that own it.
struct recorder {
  std::optional<results::document> doc;
  std::optional<chaintrace> trace;
  // The running case, begun at its first chain.
  bool begun = false;
  results::caserecord current;
  results::pass passes[2];  // unconstrained, constrained
  bool reported[2] = {false, false};
};

recorder state;

void writeresults() {
  results::replacefile(options.results, state.doc->text(), "results file");
}

std::vector<double> copymatrix(matrix QQ) {
  std::vector<double> m(static_cast<std::size_t>(chars * chars));
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) m[i * chars + j] = QQ[i][j];
  return m;
}

// The seed the run started from: the one given, else the digits the prompt
// filled (before any number has been drawn).
long long startseed() {
  if (options.seed) return *options.seed;
  long long v = 0;
  for (int i = 5; i >= 0; i--) v = v * 64 + seed[i];
  return v;
}

results::header runheader() {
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
  h.files.infile = infilename;
  h.files.intree = intreename;
  if (testing) h.files.weights = std::string(weightfilename);
  h.files.outfile = outfilename;
  return h;
}

// The record of the running case, begun at its first chain.
recorder& thiscase() {
  if (!state.begun || state.current.kth != kth) {
    state.begun = true;
    state.current = results::caserecord();
    state.current.kth = kth;
    state.current.dataset = ith;
    state.current.tree = jth;
    state.current.species = spp;
    state.current.nchars1 = chars1;
    state.current.nchars2 = chars2;
    state.passes[0] = results::pass();
    state.passes[1] = results::pass();
    state.reported[0] = state.reported[1] = false;
  }
  return state;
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

void recordstart() {
  state = recorder();
  if (!options.results.empty()) {
    state.doc.emplace(runheader());
    writeresults();
  }
  if (!options.trace.empty()) state.trace.emplace(options.trace);
}

void recordchain(double norm) {
  const int pass = nullchains ? 2 : 1;
  results::pass& p = thiscase().passes[pass - 1];
  results::chain c;
  c.index = static_cast<long>(p.chains.size()) + 1;
  c.steps = (testing && lasttime) ? fsteps : steps;
  c.state = (p.chains.empty() ? static_cast<long long>(burnin)
                              : p.chains.back().state) +
            c.steps;
  c.rate = discrete ? static_cast<double>(accepted) / proposed : 1.0;
  c.norm = norm;
  p.chains.push_back(c);
  if (state.trace) {
    tracerow r;
    r.state = c.state;
    r.kase = kth;
    r.pass = pass;
    r.chain = c.index;
    r.n = chars;
    r.covariance = copymatrix(MM);
    r.rate = c.rate;
    r.norm = c.norm;
    state.trace->row(r);
  }
}

void recordreportstart(boolean constrained) {
  results::pass& p = thiscase().passes[constrained ? 1 : 0];
  p.covariance = copymatrix(MM);
  p.transform = copymatrix(BB);
}

void recordreportend(boolean constrained) {
  const int k = constrained ? 1 : 0;
  results::pass& p = thiscase().passes[k];
  p.eigenvalues.resize(static_cast<std::size_t>(chars));
  for (long e = 1; e <= chars; e++) p.eigenvalues[e - 1] = eig[chars - e];
  p.eigenvectors = copymatrix(eigvecs);
  state.reported[k] = true;
  if (!testing) writecase();
}

void recordtest(double statistic, long df) {
  thiscase();
  results::testrecord t;
  t.statistic = statistic;
  t.df = df;
  for (long i = 0; i < chars; i++) {
    if (weightarray[i] == 0) t.set1.push_back(i + 1);
    if (weightarray[i] == 1) t.set2.push_back(i + 1);
  }
  state.current.test = t;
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

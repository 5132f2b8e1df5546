#include "ondrel/app/embedded.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ondrel/app/case_job.h"
#include "ondrel/app/case_pool.h"
#include "ondrel/engine/converge.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/tree_reader.h"
#include "ondrel/model/tree_source.h"
#include "ondrel/out/notes.h"
#include "ondrel/out/report.h"
#include "vornix/memory_file.h"
#include "vornix/random.h"
#include "vornix/stream.h"

namespace ondrel {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The case's result as its observers are told it: a pass with its
// standard errors is told with them, and the maximum-likelihood fit that
// follows a pass is told after it.
class ResultKeeper : public EngineObserver {
 public:
  explicit ResultKeeper(CaseResult& into) : into_(into) {}
  void pass_finished(const PassResult& pass) override {
    if (pass.constrained)
      into_.constrained = pass;
    else
      into_.unconstrained = pass;
  }
  void test_finished(const TestResult& test) override { into_.test = test; }
  void maximum_finished(const PassMaximum& m) override {
    if (m.constrained)
      into_.constrained_maximum = m;
    else
      into_.unconstrained_maximum = m;
  }

 private:
  CaseResult& into_;
};

// One case, on `rng`, told to `extra` and to the notes and report that the
// program would show and write.
template <class Rng>
EmbeddedCase runone(const EmbeddedRun& run, const Settings& settings, const Dataset& data,
                    const FlatTree& tree, const CaseInfo& info, std::uint64_t seed, Rng& rng,
                    const Observers& extra) {
  EmbeddedCase c;
  c.info = info;
  vornix::MemoryFile notes, report, terminal;
  TerminalNotes noter(notes.get());
  noter.set_names(run.names, run.sets);
  ReportWriter writer(report.get(), settings, data.view(), terminal.get());
  ResultKeeper keeper(c.result);
  Observers observers{&noter, &writer, &keeper};
  observers.insert(observers.end(), extra.begin(), extra.end());
  for (EngineObserver* o : observers) o->case_started(info);
  const CaseInput input{settings, data.view(), tree, run.sets, seed, info.number};
  run_naming_failure(info, [&] {
    run_case_as_set(input, rng, fit_stream(seed, info.number), observers);
  });
  for (EngineObserver* o : observers) o->case_finished(info);
  c.notes = notes.text();
  c.report = report.text();
  return c;
}

}  // namespace

EmbeddedResults run_embedded(const EmbeddedRun& run, EngineObserver* watch) {
  Settings settings = run.settings;
  const Seed seed = seed_of(run.seed);
  const std::uint64_t seedvalue = static_cast<std::uint64_t>(seed.value());
  File datafile(text_file(run.data)), treefile(text_file(run.trees));
  DataReader datareader(datafile.get(), settings.continuous, settings.discrete, true);
  const Dataset data = datareader.read(1, nullptr);
  TreeReader treereader(treefile.get(), true);
  EmbeddedResults out;
  std::vector<FlatTree> trees;
  std::vector<CaseInfo> infos;
  for (long k = 1; k <= run.ntrees; k++) {
    const FlatTree read = treereader.read(k, data.names());
    for (const std::string& w : treereader.warnings()) out.warnings.push_back(w);
    trees.push_back(bind_tips(read, data.names(), true));
    CaseInfo info;
    info.number = k;
    info.dataset = 1;
    info.tree = k;
    info.species = data.view().species;
    info.chars1 = data.view().chars1;
    info.chars2 = data.view().chars2;
    infos.push_back(info);
  }
  Observers extra;
  if (watch != nullptr) extra.push_back(watch);
  const std::size_t ncases = trees.size();
  if (run.threads == 0) {
    rngstate rng = seed.state;
    for (std::size_t k = 0; k < ncases; k++)
      out.cases.push_back(runone(run, settings, data, trees[k], infos[k], seedvalue, rng, extra));
    return out;
  }
  // The cases on the threads, each on its own stream, and the bootstrap's
  // replicates on the threads the cases leave idle, as the program shares
  // them out; a failed case ends the others at their next sweep.
  const long t = static_cast<long>(run.threads);
  settings.bootstrap_threads = std::max(1L, t / std::max(1L, std::min(t, run.ntrees)));
  out.cases.resize(ncases);
  CasePool pool(run.threads);
  extra.push_back(pool.canceller());
  for (std::size_t k = 0; k < ncases; k++)
    pool.submit(
        [&, k](unsigned) {
          vornix::Stream stream = vornix::case_stream(seedvalue, static_cast<std::uint64_t>(k + 1));
          out.cases[k] = runone(run, settings, data, trees[k], infos[k], seedvalue, stream, extra);
        },
        [] {});
  pool.drain();
  return out;
}

}  // namespace ondrel

#include "ondrel/app/executor.h"

#include <cstdio>
#include <memory>

#include "ondrel/app/case_job.h"
#include "ondrel/app/case_pool.h"
#include "ondrel/app/cluster.h"
#include "ondrel/engine/converge.h"
#include "ondrel/out/progress.h"
#include "ondrel/out/report.h"
#include "vornix/error.h"

namespace ondrel {

namespace {

// The outputs told one case: `events` tells them what the case told its
// observers.
template <class Events>
void tell(const Observers& outputs, const CaseInfo& info, Events events) {
  for (EngineObserver* o : outputs) o->case_started(info);
  events();
  for (EngineObserver* o : outputs) o->case_finished(info);
}

// The cases one after another on the run's one stream, each telling the
// outputs as it goes.
class SerialExecutor : public Executor {
 public:
  SerialExecutor(RunPlan& plan, const std::vector<long>& sets) : plan_(plan), sets_(sets) {}

  void run(ReadCase c, const Observers& outputs) override {
    if (c.redraw) return redraw(c, outputs);
    FILE* out = plan_.files.out;
    writeall(out, c.report_head);
    writeall(stdout, c.terminal_head);
    const Settings& st = plan_.settings();
    const DatasetView& data = c.data.view();
    const std::uint64_t seed = plan_.seed_value();
    const CaseInput input{st, data, c.tree, sets_, seed, c.info.number};
    ProgressTable progress(st);
    ReportWriter report(out, st, data);
    Observers observers;
    if (st.progress) observers.push_back(&progress);
    observers.push_back(&report);
    observers.insert(observers.end(), outputs.begin(), outputs.end());
    tell(outputs, c.info, [&] {
      run_naming_failure(c.info, [&] {
        run_case_as_set(input, plan_.rng, fit_stream(seed, c.info.number), observers);
      });
      checkreport(out, plan_.outfile);
    });
  }

 private:
  // A case done already, run again from its own start for its pictures
  // alone; the run's stream goes on as it was.
  void redraw(const ReadCase& c, const Observers& outputs) {
    const std::uint64_t seed = plan_.seed_value();
    const CaseInput input{plan_.settings(), c.data.view(), c.tree, sets_, seed, c.info.number};
    rngstate rng = plan_.rng;
    rng.s = c.start;
    tell(outputs, c.info, [&] {
      run_naming_failure(c.info, [&] {
        run_case_as_set(input, rng, fit_stream(seed, c.info.number), outputs);
      });
    });
  }

  RunPlan& plan_;
  const std::vector<long>& sets_;
};

// The cases on worker threads, each on a stream of its own, handed over in
// case order; with a cluster job, workers from `threads` on stand for the
// threads of the other processes: they send the case there and wait for
// its outputs.
class PoolExecutor : public Executor {
 public:
  PoolExecutor(RunPlan& plan, const std::vector<long>& sets, Cluster& cluster)
      : plan_(plan),
        sets_(sets),
        cluster_(cluster),
        pool_(plan.threads * static_cast<unsigned>(cluster.size())),
        progress_(plan.cases.ncases, pool_.threads()) {
    const std::string warning = binding_warning(plan.threads);
    if (!warning.empty()) std::fputs(warning.c_str(), stderr);
    showprogress_ = plan.settings().progress && progress_.on_terminal();
  }

  void run(ReadCase c, const Observers& outputs) override {
    auto job = std::make_shared<CaseJob>();
    job->in = std::move(c);
    const Settings& settings = plan_.settings();
    const std::uint64_t seed = plan_.seed_value();
    const unsigned threads = plan_.threads;
    if (!started_ && cluster_.spread())
      cluster_.start(ClusterSetup{settings, sets_, seed, threads});
    started_ = true;
    EngineObserver* cancel = pool_.canceller();
    Cluster& cluster = cluster_;
    const std::vector<long>& sets = sets_;
    RunProgress& progress = progress_;
    // With more than one case, a line of progress says whose it is.
    const std::string label =
        plan_.cases.ncases > 1 ? vornix::format("Case %ld: ", job->in.info.number) : "";
    auto work = [job, &settings, &sets, cancel, seed, threads, &cluster, &progress,
                 label](unsigned worker) {
      if (worker < threads) {
        ProgressLines lines(settings, [&progress](const std::string& l) { progress.note(l); },
                            label);
        run_job(*job, settings, sets, seed, cancel, settings.progress ? &lines : nullptr);
        return;
      }
      const unsigned remote = worker - threads;
      unpack_outputs(cluster.run_remote(1 + static_cast<int>(remote / threads),
                                        remote % threads, pack_inputs(*job)),
                     *job);
    };
    auto commit = [this, job, &outputs] { handover(*job, outputs); };
    pool_.commit_ready(2 * pool_.threads());
    pool_.submit(work, commit);
    if (showprogress_) progress_.show();
  }

  void drain() override { pool_.drain(); }

  void finish() override {
    pool_.drain();
    if (showprogress_) progress_.finish();
  }

 private:
  void handover(const CaseJob& j, const Observers& outputs) {
    if (j.in.redraw) {
      // Its pictures alone.
      tell(outputs, j.in.info, [&] { j.events.replay(outputs); });
      return;
    }
    if (showprogress_) progress_.clear();
    FILE* out = plan_.files.out;
    writeall(out, j.in.report_head);
    writeall(out, j.report);
    checkreport(out, plan_.outfile);
    writeall(stdout, j.in.terminal_head);
    writeall(stdout, j.terminal);
    tell(outputs, j.in.info, [&] { j.events.replay(outputs); });
    if (showprogress_) progress_.case_done();
    std::fflush(stdout);
  }

  RunPlan& plan_;
  const std::vector<long>& sets_;
  Cluster& cluster_;
  CasePool pool_;
  RunProgress progress_;
  bool showprogress_ = false;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Executor> make_executor(RunPlan& plan, const std::vector<long>& sets,
                                        Cluster& cluster) {
  if (plan.threads == 0) return std::make_unique<SerialExecutor>(plan, sets);
  return std::make_unique<PoolExecutor>(plan, sets, cluster);
}

}  // namespace ondrel

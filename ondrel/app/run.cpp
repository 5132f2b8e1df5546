// The whole life of a run: start-up, the settings, the cases (one data set
// analysed on one tree each), and the end of the run.
#include <climits>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/app/case_job.h"
#include "ondrel/app/case_pool.h"
#include "ondrel/app/cluster.h"
#include "ondrel/app/options.h"
#include "ondrel/engine/case.h"
#include "ondrel/engine/recorder.h"
#include "ondrel/model/dataset.h"
#include "vornix/memory_file.h"
#include "ondrel/ondrel.h"
#include "ondrel/out/notes.h"
#include "ondrel/out/progress.h"
#include "ondrel/out/report.h"
#include "ondrel/out/results.h"

namespace ondrel {

char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
    weightfilename[FNMLNGTH];
long ith = 0, jth = 0, kth = 0, ithwas = 0, jthwas = 0;
boolean firsttree = 0;

namespace {

// Which data set and which tree make up each case, from the schedule flags
// and the counts of trees and data sets.
struct caseschedule {
  long ncases;
  long treesper;     // cases per data set
  long datasper;     // cases per tree
  boolean datafirst;   // a data set is read in every case
  boolean treesfirst;  // a tree is read in every case
};

caseschedule makeschedule() {
  caseschedule s;
  s.ncases = numtrees > ndatas ? numtrees : ndatas;
  if (cross) {
    // Every data set on every tree: a product too large for a count would
    // wrap round and leave a schedule of no cases, or of nonsense.
    if (numtrees > LONG_MAX / ndatas)
      throw vornix::DialogueError(vornix::format(
          "ERROR: In this case, the number of data sets times the number of "
          "trees\n"
          "       is too large: there are %ld data sets and %ld trees\n",
          ndatas, numtrees));
    s.ncases = ndatas * numtrees;
  }
  s.datafirst = muldata && !treeswithin;
  s.treesfirst = multrees && !datawithin;
  s.treesper = s.ncases / ndatas;
  s.datasper = s.ncases / numtrees;
  return s;
}

void dataheader(FILE* out, FILE* term) {
  std::fprintf(out, "\nData set # %ld:\n\n", ith);
  std::fprintf(term, "\n\nData set # %ld:\n", ith);
}

void treeheader(FILE* out, FILE* term) {
  std::fprintf(out, "\nTree # %ld:\n\n", jth);
  std::fprintf(term, "\n\nTree # %ld:\n", jth);
}

// The settings as the menu or the options left them.
Settings runsettings() {
  Settings st;
  st.discrete = discrete;
  st.continuous = continuous;
  st.burnin = burnin;
  st.cycles = cycles;
  st.steps = steps;
  st.fsteps = fsteps;
  st.stepsize = stepsize;
  st.testing = testing;
  st.printdata = printdata;
  st.progress = progress;
  return st;
}

// The data set just read.
DatasetView dataview() {
  DatasetView d;
  d.species = spp;
  d.chars1 = chars1;
  d.chars2 = chars2;
  d.values = x;
  d.states = yy;
  return d;
}

// The case being read or run.
CaseInfo caseinfo() {
  CaseInfo c;
  c.number = kth;
  c.dataset = ith;
  c.tree = jth;
  c.species = spp;
  c.chars1 = chars1;
  c.chars2 = chars2;
  return c;
}

// One case on the data set and the tree just read, with the report, the
// progress table and the results file as its observers.
void runcase(const Settings& st, const std::vector<long>& sets) {
  const DatasetView data = dataview();
  const FlatTree tree = flatten(root);
  const CaseInput input{st, data, tree, sets};
  ProgressTable progresstable(st);
  ReportWriter report(outfile, st, data);
  ResultsRecorder recorder;
  TerminalNotes notes;
  notes.case_started(caseinfo());
  Observers observers;
  if (st.progress) observers.push_back(&progresstable);
  observers.push_back(&report);
  observers.push_back(&notes);
  if (recording) {
    recorder.case_started(caseinfo());
    observers.push_back(&recorder);
  }
  run_case(input, rng, observers);
}

using vornix::MemoryFile;

// While it lives, what the readers write to the report goes to memory.
class CaptureReport {
 public:
  explicit CaptureReport(FILE* to) : saved_(outfile) { outfile = to; }
  ~CaptureReport() { outfile = saved_; }
  CaptureReport(const CaptureReport&) = delete;
  CaptureReport& operator=(const CaptureReport&) = delete;

 private:
  FILE* saved_;
};

void writeall(FILE* f, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

void closefile(FILE** fp) {
  if (*fp != nullptr) std::fclose(*fp);
  *fp = nullptr;
}

}  // namespace

int ondrel_run(int argc, char** argv, Cluster& cluster) {
  // Command-line options; with no arguments nothing changes.
  parseoptions(argc, argv);
  const char* infilename0 = optionfilename(options.infile, "infile");
  const char* intreename0 = optionfilename(options.intree, "intree");

  // The library builds every tree record with a value vector.
  initdata funcs{};
  funcs.new_node = cont_node_new;
  // A run that shows no menu has no screen to clear.
  if (options.yes) startup_clear = 0;
  if (options.terminal) {
    startup_ibmpc = (*options.terminal == 0);
    startup_ansi = (*options.terminal == 1);
  }
  init(argc, argv, &funcs);

  openfile(&infile, infilename0, "input file", "r", argv[0], infilename);
  openfile(&outfile, optionfilename(options.outfile, "outfile"), "output file",
           "w", argv[0], outfilename);
  openfile(&intree, intreename0, "input tree file", "rb", argv[0], intreename);
  ibmpc = 0;
  ansi = 1;
  firsttree = 1;
  doinit();
  // The test compares the last unconstrained estimate with the estimate of
  // the next-to-last constrained chain, so a pass needs two chains.
  if (testing && cycles < 2)
    throw vornix::DialogueError(vornix::format(
        "\nERROR: the test of independence needs at least two chains"
        " in each pass,\n       but %ld chain was asked for\n\n",
        cycles));
  if (testing)
    openfile(&weightfile, optionfilename(options.weights, "weights"),
             "weights file", "rb", argv[0], weightfilename);
  // With threads, every case draws from a stream of its own and runs on a
  // worker; the main thread reads the cases in order and writes their
  // outputs in order.  Without, one stream runs on from case to case.
  // A cluster job spreads the cases over its processes, each with as many
  // threads as asked for (one when not asked).
  unsigned threads = options.threads ? *options.threads : 0;
  if (cluster.spread() && threads == 0) threads = 1;
  if (recording)
    recordstart(threads > 0 ? results::streamkind::per_case
                            : results::streamkind::single);

  const Settings settings = runsettings();
  std::vector<long> sets;
  const caseschedule sched = makeschedule();
  std::unique_ptr<CasePool> pool;
  if (threads > 0)
    pool = std::make_unique<CasePool>(threads * static_cast<unsigned>(cluster.size()));
  ResultsRecorder recorder;
  TerminalNotes notes;
  if (threads > 0) {
    const std::string warning = binding_warning(threads);
    if (!warning.empty()) std::fputs(warning.c_str(), stderr);
  }
  RunProgress runprogress(sched.ncases, pool ? pool->threads() : 1);
  const bool showprogress = pool && settings.progress && runprogress.on_terminal();
  Dataset current;
  ith = 0;
  jth = 0;
  for (kth = 1; kth <= sched.ncases; kth++) {
    ithwas = ith;
    jthwas = jth;
    std::unique_ptr<CaseJob> job;
    std::unique_ptr<MemoryFile> head, termhead;
    std::unique_ptr<CaptureReport> capture;
    if (pool) {
      job = std::make_unique<CaseJob>();
      job->number = kth;
      head = std::make_unique<MemoryFile>();
      termhead = std::make_unique<MemoryFile>();
      capture = std::make_unique<CaptureReport>(head->get());
    }
    FILE* term = pool ? termhead->get() : stdout;
    try {
      if (sched.datafirst || jth % sched.treesper == 0) {
        ith++;
        readdata();
        if (kth == 1) {
          allocthings();
          if (testing) {
            sets.assign(chars, 0);
            inputweights(chars, sets.data(), &testing);
          }
        }
        if (pool) current = Dataset(spp, chars1, chars2, x, yy);
      }
      if (sched.treesfirst || ithwas % sched.datasper == 0) {
        jth++;
        readthetree();
      }
    } catch (...) {
      // Every earlier case is written before the error ends the run, then
      // what the reading wrote.
      if (pool) {
        capture.reset();
        pool->drain();
        writeall(outfile, head->text());
      }
      throw;
    }

    if (sched.treesfirst && ith > ithwas && ndatas > 1) dataheader(outfile, term);
    if (numtrees > 1 && jth > jthwas) treeheader(outfile, term);
    if (!sched.treesfirst && ndatas > 1) dataheader(outfile, term);

    if (!pool) {
      runcase(settings, sets);
      std::fflush(outfile);
    } else {
      capture.reset();
      job->data = current;
      job->info = caseinfo();
      job->tree = flatten(root);
      job->report_head = head->text();
      job->terminal_head = termhead->text();
      std::shared_ptr<CaseJob> shared(job.release());
      EngineObserver* cancel = pool->canceller();
      const std::uint64_t seed = static_cast<std::uint64_t>(inseed);
      if (kth == 1 && cluster.spread())
        cluster.start(ClusterSetup{settings, sets, seed, threads});
      // Workers from `threads` on stand for the threads of the other
      // processes: they send the case there and wait for its outputs.
      auto work = [shared, &settings, &sets, cancel, seed, threads,
                   &cluster](unsigned worker) {
        if (worker < threads) {
          run_job(*shared, settings, sets, seed, cancel);
          return;
        }
        const unsigned remote = worker - threads;
        unpack_outputs(cluster.run_remote(1 + static_cast<int>(remote / threads),
                                          remote % threads,
                                          pack_inputs(*shared)),
                       *shared);
      };
      auto commit = [shared, &recorder, &notes, &runprogress, showprogress] {
        CaseJob& j = *shared;
        if (showprogress) runprogress.clear();
        writeall(outfile, j.report_head);
        writeall(outfile, j.report);
        std::fflush(outfile);
        writeall(stdout, j.terminal_head);
        writeall(stdout, j.terminal);
        notes.case_started(j.info);
        Observers later{&notes};
        if (recording) {
          recorder.case_started(j.info);
          later.push_back(&recorder);
        }
        j.events.replay(later);
        if (showprogress) runprogress.case_done();
        std::fflush(stdout);
      };
      pool->commit_ready(2 * pool->threads());
      pool->submit(work, commit);
      if (showprogress) runprogress.show();
    }

    // In the cross schedules the inner file is read again from its start
    // once all its data sets or trees have been used.
    if (cross && datawithin && ith == ndatas && kth < sched.ncases) {
      closefile(&infile);
      openfile(&infile, infilename0, "input file", "r", argv[0], infilename);
      ith = 0;
    }
    if (cross && treeswithin && jth == numtrees && kth < sched.ncases) {
      closefile(&intree);
      openfile(&intree, intreename0, "input tree file", "r", argv[0],
               intreename);
      jth = 0;
    }
  }
  if (pool) {
    pool->drain();
    if (showprogress) runprogress.finish();
    pool.reset();
  }

  std::printf("\nOutput written on output file \"%s\".\n\n", outfilename);
  closefile(&outfile);
  closefile(&infile);
  closefile(&intree);
  if (testing) closefile(&weightfile);
  weightfile = nullptr;
  if (recording) recordfinish();
  freethings();
  std::printf("Done.\n\n");
  return 0;
}

}  // namespace ondrel

// The whole life of a run: start-up, the settings, the cases (one data set
// analysed on one tree each), and the end of the run.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/app/case_job.h"
#include "ondrel/app/case_pool.h"
#include "ondrel/app/cluster.h"
#include "ondrel/app/config.h"
#include "ondrel/app/options.h"
#include "ondrel/app/resume.h"
#include "ondrel/engine/case.h"
#include "ondrel/engine/converge.h"
#include "ondrel/engine/recorder.h"
#include "ondrel/model/dataset.h"
#include "ondrel/model/character_names.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/partition.h"
#include "ondrel/model/tree_reader.h"
#include "ondrel/model/tree_source.h"
#include "cont/cont.h"
#include "ondrel/app/run.h"
#include "vornix/vornix.h"
#include "ondrel/out/notes.h"
#include "ondrel/out/plots.h"
#include "ondrel/out/progress.h"
#include "ondrel/out/report.h"
#include "ondrel/out/results.h"
#include "ondrel/out/table.h"
#include "vornix/memory_file.h"
#include "vornix/nexus.h"
#include "vornix/safefile.h"
#include "vornix/terminal_log.h"

namespace ondrel {

namespace {

// Which data set and which tree make up each case, from the schedule.
struct caseplan {
  long ncases;
  long treesper;     // cases per data set
  long datasper;     // cases per tree
  bool datafirst;    // a data set is read in every case
  bool treesfirst;   // a tree is read in every case
};

caseplan makeplan(const Schedule& sched) {
  const schedulerow& f = sched.flags();
  const long numtrees = sched.numtrees, ndatas = sched.ndatas;
  caseplan s;
  s.ncases = numtrees > ndatas ? numtrees : ndatas;
  if (f.cross) {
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
  s.datafirst = f.muldata && !f.treeswithin;
  s.treesfirst = f.multrees && !f.datawithin;
  s.treesper = s.ncases / ndatas;
  s.datasper = s.ncases / numtrees;
  return s;
}

void dataheader(FILE* out, FILE* term, long number) {
  std::fprintf(out, "\nData set # %ld:\n\n", number);
  std::fprintf(term, "\n\nData set # %ld:\n", number);
}

void treeheader(FILE* out, FILE* term, long number) {
  std::fprintf(out, "\nTree # %ld:\n\n", number);
  std::fprintf(term, "\n\nTree # %ld:\n", number);
}

// The maximum-likelihood options over the settings: the fits, their
// tolerance and sweeps, the standard errors (with the fits, and for the
// table, always) and the bootstrap (with the fits, at their tolerance).
void fitsettings(Settings& st, const runoptions& o) {
  if (o.converge) {
    st.converge = true;
    st.tolerance = *o.converge;
  }
  if (o.bootstrap) {
    st.converge = true;
    st.bootstrap = *o.bootstrap;
  }
  if (o.max_sweeps) st.max_sweeps = *o.max_sweeps;
  st.errors = o.errors || st.converge || !o.table.empty();
}

// The first part of the results file: the settings, the seed and the files.
results::header resultsheader(const RunConfig& cfg, const runoptions& o,
                              const Seed& seed, const std::string& in,
                              const std::string& tree, const std::string& weights,
                              const std::string& out) {
  const Settings& st = cfg.settings;
  results::header h;
  h.version = VERSION;
  results::settings& s = h.settings;
  s.discrete = st.discrete;
  s.continuous = st.continuous;
  s.burnin = st.burnin;
  s.chains = st.cycles;
  s.steps = st.steps;
  s.final_steps = st.fsteps;
  s.proposal = st.stepsize;
  s.test = st.testing;
  s.schedule = schedulename(cfg.schedule);
  s.trees = cfg.schedule.numtrees;
  s.datasets = cfg.schedule.ndatas;
  s.print_data = st.printdata;
  s.progress = st.progress;
  s.terminal = terminalname(cfg.terminal);
  s.bootstrap = st.bootstrap;
  // The seed the run started from: the one given, else the digits the
  // prompt filled.
  h.seed = o.seed ? *o.seed : seed.value();
  h.files.infile = in;
  h.files.intree = tree;
  if (st.testing) h.files.weights = weights;
  h.files.outfile = out;
  return h;
}

using vornix::MemoryFile;

// A results file or trace that cannot be created ends the run before any
// file is touched: its folder must exist and take new files.
void checkcreatable(const std::string& path) {
  if (path.empty() || access(path.c_str(), F_OK) == 0) return;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw vornix::WriteError(vornix::write_error_text(path, errno));
}

// The report so far is on disk, or the run ends saying why not.
void checkreport(FILE* f, const char* name) {
  if (std::fflush(f) != 0 || std::ferror(f))
    throw vornix::WriteError(vornix::write_error_text(name, errno));
}

void writeall(FILE* f, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

void closefile(FILE** fp) {
  if (*fp != nullptr) std::fclose(*fp);
  *fp = nullptr;
}

// The run's files, closed however the run ends (which also puts the
// reports of finished cases on disk).
struct RunFiles {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* tree = nullptr;
  FILE* weights = nullptr;
  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles() {
    for (FILE* f : {in, out, tree, weights})
      if (f != nullptr) std::fclose(f);
  }
};

// The length of the report on disk, with everything written so far.
long long reportbytes(FILE* f, const char* name) {
  checkreport(f, name);
  return static_cast<long long>(lseek(fileno(f), 0, SEEK_END));
}

// The characters' names: those of --names=FILE, else those of the header
// lines (a number for a character whose set had none); none without either.
std::vector<std::string> characternames(const runoptions& o,
                                        const DataReader& reader, long chars) {
  std::vector<std::string> names;
  if (!o.names.empty()) {
    std::FILE* f = std::fopen(o.names.c_str(), "rb");
    if (f == nullptr)
      throw vornix::InputError(vornix::format(
          "\nERROR: can't read the names file \"%s\"\n\n", o.names.c_str()));
    try {
      names = read_names(f, o.names);
    } catch (...) {
      std::fclose(f);
      throw;
    }
    std::fclose(f);
    const std::string fault = names_fault(names.size(), chars, o.names);
    if (!fault.empty()) throw vornix::InputError(fault);
    return names;
  }
  names = reader.header_names();
  for (std::size_t i = 0; i < names.size(); i++)
    if (names[i].empty()) names[i] = std::to_string(i + 1);
  return names;
}

// A tree file holding more trees than a schedule of one tree reads: a
// note on standard error, since the others are passed over without a word.
void treesunused(FILE* intree, const char* name, const Schedule& sched) {
  if (sched.flags().multrees) return;
  const long pos = std::ftell(intree);
  if (pos < 0) return;
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), intree)) > 0) text.append(buf, n);
  std::clearerr(intree);
  std::fseek(intree, pos, SEEK_SET);
  const long total = count_newick_trees(text);
  if (total > 1)
    std::fprintf(stderr,
                 "Note: the tree file \"%s\" holds %ld trees, but the schedule "
                 "reads only the first;\n"
                 "      --schedule=trees --trees=all (menu key M) reads them "
                 "all\n",
                 name, total);
}

}  // namespace

// The run, with the copy of the terminal in `log` once the options ask
// for one.
static int ondrel_run_logged(int argc, char** argv, Cluster& cluster,
                      std::optional<vornix::TerminalLog>& log) {
  RunFiles files;
  FILE*& infile = files.in;
  FILE*& outfile = files.out;
  FILE*& intree = files.tree;
  FILE*& weightfile = files.weights;
  // Command-line options; with no arguments nothing changes.
  runoptions options = parseoptions(argc, argv);
  const char* infilename0 = optionfilename(options.infile, "infile");
  const char* intreename0 = optionfilename(options.intree, "intree");
  // A run asked to resume goes on from the checkpoint of its results file,
  // when there is one; a run that records checkpoints can be resumed.
  std::optional<RecordedRun> recorded;
  if (options.resume && filexists(options.results.c_str())) {
    recorded = read_recorded_run(options.results);
    if (recorded->complete) {
      std::fprintf(stderr,
                   "The run recorded in %s is complete: nothing to resume.\n",
                   options.results.c_str());
      throw vornix::EarlyExit{0};
    }
  }
  const bool checkpoints = options.resume || !options.prefix.empty();
  // The file dialogue follows what the options said: no overwrite question
  // when --replace or --append answers it, and no dialogue at all with --yes.
  FileDialogue dialogue;
  if (options.replace) dialogue.overwrite = 'R';
  if (options.append) dialogue.overwrite = 'A';
  if (recorded) dialogue.overwrite = 'A';  // the report is cut back below
  dialogue.none = options.yes;

  // A run that shows no menu has no screen to clear; --terminal sets the
  // type before start-up clears it.
  init(!options.yes, options.terminal && *options.terminal == 0,
       !options.terminal || *options.terminal == 1);
  // A closed pipe or a full file system is a failed write, told as such,
  // not a signal that ends the process.
  vornix::ignore_write_signals();

  // Every check comes before any file is touched: no output may be an
  // input or another output under another spelling, and the results file
  // and the trace must be creatable.
  const std::string weightsname0 = optionfilename(options.weights, "weights");
  const std::string outname0 = optionfilename(options.outfile, "outfile");
  dialogue.inputs = {{"input file", infilename0},
                     {"input tree file", intreename0},
                     {"weights file", weightsname0}};
  vornix::refuse_collisions(
      {{"input file", infilename0}, {"input tree file", intreename0},
       {"weights file", options.testing.value_or(false) ? weightsname0 : ""},
       {"names file", options.names}},
      {{"report file", outname0},
       {"results file", options.results},
       {"trace file", options.trace},
       {"log file", options.log},
       {"table file", options.table}});
  checkcreatable(options.results);
  checkcreatable(options.trace);
  checkcreatable(options.table);
  // Another run writing the same outputs at the same time is refused.
  std::vector<std::unique_ptr<vornix::RunLock>> locks;
  for (const std::string& out :
       {outname0, options.results, options.trace, options.log, options.table})
    if (!out.empty()) locks.push_back(std::make_unique<vornix::RunLock>(out));
  // From here on the terminal's copy, continued by a resumed run.
  if (!options.log.empty()) log.emplace(options.log, recorded.has_value());

  char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
      weightfilename[FNMLNGTH];
  openfile(&infile, infilename0, "input file", "r", argv[0], infilename,
           dialogue);
  openfile(&outfile, outname0.c_str(), "output file",
           "w", argv[0], outfilename,
           dialogue);
  openfile(&intree, intreename0, "input tree file", "rb", argv[0], intreename,
           dialogue);
  if (!vornix::same_file(outfilename, outname0)) {
    // The dialogue gave the report another name.
    vornix::refuse_shared_outputs({{"report file", outfilename},
                                   {"results file", options.results},
                                   {"trace file", options.trace},
                                   {"table file", options.table}});
    locks.push_back(std::make_unique<vornix::RunLock>(outfilename));
  }
  // A NEXUS tree file, --trees=all or --burnin-trees: the trees as Newick
  // lines in a file of their own; otherwise the tree file is read as it is.
  const long skiptrees = options.burnintrees.value_or(0);
  std::optional<TreeText> treetext;
  if (options.alltrees || skiptrees > 0 || vornix::looks_like_nexus(intree)) {
    treetext = read_tree_text(intree, intreename, skiptrees);
    closefile(&intree);
    intree = text_file(treetext->newick);
    if (options.alltrees) options.numtrees = treetext->total - skiptrees;
  }
  RunConfig config;
  // A resumed report has its title already.
  MemoryFile scratch;
  getoptions(config, options, recorded ? scratch.get() : outfile);
  if (!treetext) treesunused(intree, intreename, config.schedule);
  fitsettings(config.settings, options);
  const Seed seed = askseed(options.seed ? *options.seed : 0);
  // The run's one stream, for the cases one after another.
  rngstate rng = seed.state;
  const RunConfig& cfg = config;
  const Settings& settings = cfg.settings;
  const Schedule& schedule = cfg.schedule;
  const schedulerow& flags = schedule.flags();
  {
    const std::string fault = chainsfault(settings.testing, settings.cycles);
    if (!fault.empty()) throw vornix::DialogueError(fault);
  }
  if (settings.testing)
    openfile(&weightfile, optionfilename(options.weights, "weights"),
             "weights file", "rb", argv[0], weightfilename,
           dialogue);
  else
    weightfilename[0] = '\0';

  // Every case draws from a stream of its own with threads or a cluster.
  const bool casestreams = options.threads.has_value() || cluster.spread();
  results::header header = resultsheader(
      cfg, options, seed, infilename, intreename, weightfilename, outfilename);
  header.stream = casestreams ? results::streamkind::per_case
                              : results::streamkind::single;
  ResumeKey key;
  ResultsRecorder::Continuation from;
  long first = 1;  // the first case this run runs
  if (checkpoints) {
    key.case_streams = casestreams;
    key.lrt_nodes = settings.lrt_nodes;
    key.lrt_sweeps = settings.lrt_sweeps;
    key.trace = options.trace;
    key.plots = options.plots;
    key.relaxed_names = options.relaxednames;
    key.burnin_trees = options.burnintrees.value_or(0);
    key.converge = settings.converge;
    key.tolerance = settings.tolerance;
    key.max_sweeps = settings.max_sweeps;
    key.errors = settings.errors;
    if (!options.names.empty()) key.names = file_checksum(options.names);
    key.infile = file_checksum(infilename);
    key.intree = file_checksum(intreename);
    if (settings.testing) key.weights = file_checksum(weightfilename);
  }
  if (recorded) {
    const Checkpoint& at = recorded->at;
    std::string why =
        resume_mismatch(*recorded, results::document(header).value(), key);
    if (why.empty()) why = short_output(outfilename, at.report_bytes, "report");
    if (why.empty() && !options.trace.empty())
      why = short_output(options.trace, at.trace_bytes, "trace");
    if (why.empty() && !casestreams && !at.generator)
      why = "it records no state of the random number stream";
    if (!why.empty())
      throw vornix::InputError(resume_refusal(options.results, why));
    checkreport(outfile, outfilename);
    if (ftruncate(fileno(outfile), static_cast<off_t>(at.report_bytes)) != 0)
      throw vornix::WriteError(vornix::write_error_text(outfilename, errno));
    const auto& cases = recorded->doc["cases"];
    for (long k = 0; k < at.done; k++)
      from.cases.push_back(cases[static_cast<std::size_t>(k)]);
    from.point = recorded->doc["resume"];
    from.trace_bytes = options.trace.empty() ? -1 : at.trace_bytes;
    if (at.generator) rng.s = *at.generator;
    first = at.done + 1;
    // The copies a killed run was writing when it stopped.
    const std::size_t slash = options.results.find_last_of('/');
    const std::string resultsname = options.results.substr(slash + 1);
    remove_unfinished_copies(
        slash == std::string::npos ? "" : options.results.substr(0, slash + 1),
        [&resultsname](const std::string& n) { return n == resultsname; });
    if (!options.plots.empty())
      remove_unfinished_copies(options.plots, [](const std::string& n) {
        return n.compare(0, 4, "case") == 0 && n.size() > 4 &&
               n.compare(n.size() - 4, 4, ".svg") == 0;
      });
    recorded.reset();
  } else if (checkpoints) {
    Checkpoint at;
    at.report_bytes = reportbytes(outfile, outfilename);
    if (!casestreams) at.generator = rng.s;
    from.point = checkpoint_json(at, key);
  }
  ResultsRecorder recorder =
      checkpoints ? ResultsRecorder(options.results, options.trace, header,
                                    settings.testing, from)
                  : ResultsRecorder(options.results, options.trace, header,
                                    settings.testing);
  // After every case, once its outputs are on disk: where the run stands.
  auto casedone = [&](long done) {
    if (!checkpoints) return;
    Checkpoint at;
    at.done = done;
    at.report_bytes = reportbytes(outfile, outfilename);
    at.trace_bytes = recorder.trace_bytes();
    if (!casestreams) at.generator = rng.s;
    recorder.checkpoint(checkpoint_json(at, key));
  };
  TerminalNotes notes;
  std::unique_ptr<EstimateTable> table;
  if (!options.table.empty()) table = std::make_unique<EstimateTable>(options.table);
  // The pictures of every case, when asked for.
  // (made once the first data set gives the characters' names).
  std::optional<PlotWriter> plots;
  std::vector<long> sets;
  const caseplan plan = makeplan(schedule);
  // With threads, every case draws from a stream of its own and runs on a
  // worker; the main thread reads the cases in order and writes their
  // outputs in order.  Without, one stream runs on from case to case.
  // A cluster job spreads the cases over its processes, each with as many
  // threads as asked for (one when not asked).
  unsigned threads = options.threads ? *options.threads : 0;
  if (cluster.spread() && threads == 0) threads = 1;
  std::unique_ptr<CasePool> pool;
  if (threads > 0)
    pool = std::make_unique<CasePool>(threads * static_cast<unsigned>(cluster.size()));
  if (threads > 0) {
    const std::string warning = binding_warning(threads);
    if (!warning.empty()) std::fputs(warning.c_str(), stderr);
  }
  // The bootstrap's replicates run on the threads the cases leave idle:
  // with T threads and K cases, T / min(T, K) threads per case (all T for
  // one case, one each when the cases alone keep the threads busy), so that
  // no more than about T threads are busy at a time; one without --threads.
  if (threads > 0) {
    const long t = static_cast<long>(threads);
    config.settings.bootstrap_threads = std::max(1L, t / std::max(1L, std::min(t, plan.ncases)));
  }
  RunProgress runprogress(plan.ncases, pool ? pool->threads() : 1);
  const bool showprogress = pool && settings.progress && runprogress.on_terminal();
  // Every case's own stream derives from the seed (the digits of the one
  // given or answered) and the case's number.
  const long long seedvalue = seed.value();
  DataReader datareader(infile, settings.continuous, settings.discrete,
                        options.relaxednames);
  TreeReader treereader(intree, options.relaxednames);
  Dataset current;
  FlatTree currenttree, casetree;
  long ith = 0, jth = 0;
  // In the cross schedules the inner file is read again from its start
  // once all its data sets or trees have been used.
  auto restartinner = [&](long kth) {
    const long ndatas = schedule.ndatas, numtrees = schedule.numtrees;
    if (flags.cross && flags.datawithin && ith == ndatas && kth < plan.ncases) {
      closefile(&infile);
      openfile(&infile, infilename0, "input file", "r", argv[0], infilename,
               dialogue);
      datareader.restart(infile);
      ith = 0;
    }
    if (flags.cross && flags.treeswithin && jth == numtrees && kth < plan.ncases) {
      if (treetext) {
        std::rewind(intree);
      } else {
        closefile(&intree);
        openfile(&intree, intreename0, "input tree file", "r", argv[0],
                 intreename, dialogue);
      }
      treereader.restart(intree);
      jth = 0;
    }
  };
  for (long kth = 1; kth <= plan.ncases; kth++) {
    const long ithwas = ith, jthwas = jth;
    std::unique_ptr<CaseJob> job;
    std::unique_ptr<MemoryFile> head, termhead;
    if (pool) {
      job = std::make_unique<CaseJob>();
      job->number = kth;
      head = std::make_unique<MemoryFile>();
      termhead = std::make_unique<MemoryFile>();
    }
    // What reading the case writes: the data echo and the headings, to the
    // report, or (with threads) to memory until the case's turn comes.
    FILE* report = pool ? head->get() : outfile;
    FILE* term = pool ? termhead->get() : stdout;
    try {
      if (plan.datafirst || jth % plan.treesper == 0) {
        ith++;
        current = datareader.read(
            ith, settings.printdata && kth >= first ? report : nullptr);
        if (kth == 1 && settings.testing) {
          long extra = 0;
          sets = read_partition(weightfile, current.view().chars(), &extra);
          if (extra > 0)
            std::fprintf(stderr,
                         "Warning: weights file \"%s\": %ld label%s after "
                         "the %ld for the characters of the data\n"
                         "         %s not used (a label too many?)\n",
                         weightfilename, extra, extra == 1 ? "" : "s",
                         current.view().chars(), extra == 1 ? "is" : "are");
          const std::string fault = one_set_fault(sets, weightfilename);
          if (!fault.empty()) throw vornix::InputError(fault);
        }
        if (kth == 1) {
          const std::vector<std::string> names =
              characternames(options, datareader, current.view().chars());
          if (!names.empty()) {
            recorder.set_names(names);
            notes.set_names(names, sets);
            if (table) table->set_names(names);
          }
          if (!options.plots.empty()) plots.emplace(options.plots, names);
        }
      }
      if (plan.treesfirst || ithwas % plan.datasper == 0) {
        jth++;
        currenttree = treereader.read(jth, current.names());
        for (const std::string& w : treereader.warnings())
          std::fprintf(stderr, "Warning: tree file \"%s\", %s", intreename,
                       w.c_str());
      }
      // Each data set meets the tree by its species' names.
      casetree = bind_tips(currenttree, current.names(), options.relaxednames);
    } catch (...) {
      if (!datareader.hint().empty())
        std::fprintf(stderr, "Hint: input file \"%s\", %s", infilename,
                     datareader.hint().c_str());
      if (!treereader.hint().empty())
        std::fputs(treereader.hint().c_str(), stderr);
      // Every earlier case is written before the error ends the run, then
      // what the reading wrote.
      if (pool) {
        pool->drain();
        writeall(outfile, head->text());
      }
      throw;
    }
    // A case done before the run was stopped is read, not run.
    if (kth < first) {
      restartinner(kth);
      continue;
    }

    const long ndatas = schedule.ndatas, numtrees = schedule.numtrees;
    if (plan.treesfirst && ith > ithwas && ndatas > 1) dataheader(report, term, ith);
    if (numtrees > 1 && jth > jthwas) treeheader(report, term, jth);
    if (!plan.treesfirst && ndatas > 1) dataheader(report, term, ith);

    CaseInfo info;
    info.number = kth;
    info.dataset = ith;
    info.tree = jth;
    info.species = current.view().species;
    info.chars1 = current.view().chars1;
    info.chars2 = current.view().chars2;
    if (!pool) {
      // The case runs here, on the run's one stream, and tells its
      // observers as it goes.
      const DatasetView& data = current.view();
      const CaseInput input{settings, data, casetree, sets,
                            static_cast<std::uint64_t>(seedvalue), kth};
      ProgressTable progresstable(settings);
      ReportWriter report(outfile, settings, data);
      notes.case_started(info);
      Observers observers;
      if (settings.progress) observers.push_back(&progresstable);
      observers.push_back(&report);
      observers.push_back(&notes);
      if (recorder.active()) {
        recorder.case_started(info);
        observers.push_back(&recorder);
      }
      if (plots) {
        plots->case_started(info);
        observers.push_back(&*plots);
      }
      if (table) {
        table->case_started(info);
        observers.push_back(table.get());
      }
      run_naming_failure(info, [&] {
        run_case_as_set(input, rng, fit_stream(static_cast<std::uint64_t>(seedvalue), kth),
                        observers);
      });
      checkreport(outfile, outfilename);
      casedone(kth);
    } else {
      job->data = current;
      job->info = info;
      job->tree = casetree;
      job->report_head = head->text();
      job->terminal_head = termhead->text();
      std::shared_ptr<CaseJob> shared(job.release());
      EngineObserver* cancel = pool->canceller();
      const std::uint64_t seed = static_cast<std::uint64_t>(seedvalue);
      if (kth == first && cluster.spread())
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
      auto commit = [shared, &recorder, &notes, &plots, &table, &runprogress,
                     showprogress, &outfilename, &outfile, &casedone] {
        CaseJob& j = *shared;
        if (showprogress) runprogress.clear();
        writeall(outfile, j.report_head);
        writeall(outfile, j.report);
        checkreport(outfile, outfilename);
        writeall(stdout, j.terminal_head);
        writeall(stdout, j.terminal);
        notes.case_started(j.info);
        Observers later{&notes};
        if (recorder.active()) {
          recorder.case_started(j.info);
          later.push_back(&recorder);
        }
        if (plots) {
          plots->case_started(j.info);
          later.push_back(&*plots);
        }
        if (table) {
          table->case_started(j.info);
          later.push_back(table.get());
        }
        j.events.replay(later);
        casedone(j.info.number);
        if (showprogress) runprogress.case_done();
        std::fflush(stdout);
      };
      pool->commit_ready(2 * pool->threads());
      pool->submit(work, commit);
      if (showprogress) runprogress.show();
    }

    restartinner(kth);
  }
  if (pool) {
    pool->drain();
    if (showprogress) runprogress.finish();
    pool.reset();
  }

  checkreport(outfile, outfilename);
  {
    FILE* f = outfile;
    outfile = nullptr;
    if (std::fclose(f) != 0)
      throw vornix::WriteError(vornix::write_error_text(outfilename, errno));
  }
  std::printf("\nOutput written on output file \"%s\".\n\n", outfilename);
  closefile(&infile);
  closefile(&intree);
  closefile(&weightfile);
  recorder.finish();
  if (table) table->finish();
  std::printf("Done.\n\n");
  return 0;
}

}  // namespace ondrel

namespace ondrel {

int ondrel_run(int argc, char** argv, Cluster& cluster) {
  std::optional<vornix::TerminalLog> log;
  try {
    return ondrel_run_logged(argc, argv, cluster, log);
  } catch (const vornix::EarlyExit&) {
    throw;
  } catch (...) {
    // The message `main` prints once the log has ended.
    if (log) log->record(vornix::stop_for(std::current_exception()).text);
    throw;
  }
}

}  // namespace ondrel

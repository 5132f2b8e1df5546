#include "ondrel/app/run_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "ondrel/app/cluster.h"
#include "ondrel/model/tree_reader.h"
#include "vornix/memory_file.h"
#include "vornix/nexus.h"
#include "vornix/startup.h"

namespace ondrel {

RunFiles::~RunFiles() {
  for (FILE* f : {in, out, tree, weights})
    if (f != nullptr) std::fclose(f);
}

void checkreport(FILE* f, const char* name) {
  if (std::fflush(f) != 0 || std::ferror(f))
    throw vornix::WriteError(vornix::write_error_text(name, errno));
}

long long reportbytes(FILE* f, const char* name) {
  checkreport(f, name);
  return static_cast<long long>(lseek(fileno(f), 0, SEEK_END));
}

void writeall(FILE* f, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

void closefile(FILE** fp) {
  if (*fp != nullptr) std::fclose(*fp);
  *fp = nullptr;
}

namespace {

CaseSchedule makeschedule(const Schedule& sched) {
  const schedulerow& f = sched.flags();
  const long numtrees = sched.numtrees, ndatas = sched.ndatas;
  CaseSchedule s;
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
results::header resultsheader(const RunPlan& p) {
  const Settings& st = p.config.settings;
  const runoptions& o = p.options;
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
  s.schedule = schedulename(p.config.schedule);
  s.trees = p.config.schedule.numtrees;
  s.datasets = p.config.schedule.ndatas;
  s.print_data = st.printdata;
  s.progress = st.progress;
  s.terminal = terminalname(p.config.terminal);
  s.bootstrap = st.bootstrap;
  // The seed the run started from: the one given, else the digits the
  // prompt filled.
  h.seed = o.seed ? *o.seed : p.seed.value();
  h.files.infile = p.infile;
  h.files.intree = p.intree;
  if (st.testing) h.files.weights = p.weights;
  h.files.outfile = p.outfile;
  h.stream = p.case_streams ? results::streamkind::per_case : results::streamkind::single;
  return h;
}

// What must match for another run to go on from this one's checkpoints.
ResumeKey resumekey(const RunPlan& p) {
  const Settings& settings = p.config.settings;
  const runoptions& options = p.options;
  ResumeKey key;
  key.case_streams = p.case_streams;
  // The test, the fits (and so the bootstrap) and the standard errors
  // draw from the splittable streams in any run.
  key.splittable = p.case_streams || settings.testing || settings.converge || settings.errors;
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
  key.infile = file_checksum(p.infile);
  key.intree = file_checksum(p.intree);
  if (settings.testing) key.weights = file_checksum(p.weights);
  return key;
}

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

// The run asked to resume goes on from the checkpoint of its results file,
// when there is one; a complete run leaves nothing to do.
std::optional<RecordedRun> recorded_run(const runoptions& o) {
  if (!o.resume || !filexists(o.results.c_str())) return std::nullopt;
  RecordedRun recorded = read_recorded_run(o.results);
  if (recorded.complete) {
    std::fprintf(stderr, "The run recorded in %s is complete: nothing to resume.\n",
                 o.results.c_str());
    throw vornix::EarlyExit{0};
  }
  return recorded;
}

// Start-up, the checks of every output, the locks and the log, and the
// data, report and tree files opened.  Every check comes before any file is
// touched: no output may be an input or another output under another
// spelling, and the results file and the trace must be creatable.
void openfiles(RunPlan& p, bool resumed, std::optional<vornix::TerminalLog>& log) {
  runoptions& options = p.options;
  p.infile_given = optionfilename(options.infile, "infile");
  p.intree_given = optionfilename(options.intree, "intree");
  // The file dialogue follows what the options said: no overwrite question
  // when --replace or --append answers it, and no dialogue at all with --yes.
  FileDialogue& dialogue = p.dialogue;
  if (options.replace) dialogue.overwrite = 'R';
  if (options.append) dialogue.overwrite = 'A';
  if (resumed) dialogue.overwrite = 'A';  // the report is cut back later
  dialogue.none = options.yes;
  // A run that shows no menu has no screen to clear; --terminal sets the
  // type before start-up clears it.
  init(!options.yes, options.terminal && *options.terminal == 0,
       !options.terminal || *options.terminal == 1);
  // A closed pipe or a full file system is a failed write, told as such,
  // not a signal that ends the process.
  vornix::ignore_write_signals();

  const std::string weightsname = optionfilename(options.weights, "weights");
  const std::string outname = optionfilename(options.outfile, "outfile");
  dialogue.inputs = {{"input file", p.infile_given},
                     {"input tree file", p.intree_given},
                     {"weights file", weightsname}};
  vornix::refuse_collisions(
      {{"input file", p.infile_given}, {"input tree file", p.intree_given},
       {"weights file", options.testing.value_or(false) ? weightsname : ""},
       {"names file", options.names}},
      {{"report file", outname},
       {"results file", options.results},
       {"trace file", options.trace},
       {"log file", options.log},
       {"table file", options.table}});
  checkcreatable(options.results);
  checkcreatable(options.trace);
  checkcreatable(options.table);
  // Another run writing the same outputs at the same time is refused.
  for (const std::string& out :
       {outname, options.results, options.trace, options.log, options.table})
    if (!out.empty()) p.locks.push_back(std::make_unique<vornix::RunLock>(out));
  // From here on the terminal's copy, continued by a resumed run.
  if (!options.log.empty()) log.emplace(options.log, resumed);

  openfile(&p.files.in, p.infile_given, "input file", "r", p.program, p.infile, dialogue);
  openfile(&p.files.out, outname.c_str(), "output file", "w", p.program, p.outfile, dialogue);
  openfile(&p.files.tree, p.intree_given, "input tree file", "rb", p.program, p.intree,
           dialogue);
  if (!vornix::same_file(p.outfile, outname)) {
    // The dialogue gave the report another name.
    vornix::refuse_shared_outputs({{"report file", p.outfile},
                                   {"results file", options.results},
                                   {"trace file", options.trace},
                                   {"table file", options.table}});
    p.locks.push_back(std::make_unique<vornix::RunLock>(p.outfile));
  }
  // A NEXUS tree file, --trees=all or --burnin-trees: the trees as Newick
  // lines in a file of their own; otherwise the tree file is read as it is.
  const long skiptrees = options.burnintrees.value_or(0);
  if (options.alltrees || skiptrees > 0 || vornix::looks_like_nexus(p.files.tree)) {
    p.treetext = read_tree_text(p.files.tree, p.intree, skiptrees);
    closefile(&p.files.tree);
    p.files.tree = text_file(p.treetext->newick);
    if (options.alltrees) options.numtrees = p.treetext->total - skiptrees;
  }
}

// The settings of the menu or the options, the seed, the weights file, the
// threads and what the results file records of the run.
void settle(RunPlan& p, bool resumed, const Cluster& cluster) {
  // A resumed report has its title already.
  vornix::MemoryFile scratch;
  getoptions(p.config, p.options, resumed ? scratch.get() : p.files.out);
  if (!p.treetext) treesunused(p.files.tree, p.intree, p.config.schedule);
  fitsettings(p.config.settings, p.options);
  p.seed = askseed(p.options.seed ? *p.options.seed : 0);
  p.rng = p.seed.state;
  const Settings& settings = p.config.settings;
  {
    const std::string fault = chainsfault(settings.testing, settings.cycles);
    if (!fault.empty()) throw vornix::DialogueError(fault);
  }
  if (settings.testing)
    openfile(&p.files.weights, optionfilename(p.options.weights, "weights"), "weights file",
             "rb", p.program, p.weights, p.dialogue);
  else
    p.weights[0] = '\0';
  // Every case draws from a stream of its own with threads or a cluster.
  p.case_streams = p.options.threads.has_value() || cluster.spread();
  p.header = resultsheader(p);
  p.checkpoints = p.options.resume || !p.options.prefix.empty();
  if (p.checkpoints) p.key = resumekey(p);
  p.cases = makeschedule(p.config.schedule);
  // A cluster job spreads the cases over its processes, each with as many
  // threads as asked for (one when not asked).
  p.threads = p.options.threads ? *p.options.threads : 0;
  if (cluster.spread() && p.threads == 0) p.threads = 1;
  // The bootstrap's replicates run on the threads the cases leave idle:
  // with T threads and K cases, T / min(T, K) threads per case (all T for
  // one case, one each when the cases alone keep the threads busy), so that
  // no more than about T threads are busy at a time; one without --threads.
  if (p.threads > 0) {
    const long t = static_cast<long>(p.threads);
    p.config.settings.bootstrap_threads =
        std::max(1L, t / std::max(1L, std::min(t, p.cases.ncases)));
  }
}

// Where the run starts: after the cases of the recorded run, its report
// and trace cut back to its checkpoint; else at the first case, with the
// checkpoint a new run that records them starts from.
void startingpoint(RunPlan& p, std::optional<RecordedRun>& recorded) {
  const runoptions& options = p.options;
  if (!recorded) {
    if (p.checkpoints) {
      Checkpoint at;
      at.report_bytes = reportbytes(p.files.out, p.outfile);
      if (!p.case_streams) at.generator = p.rng.s;
      p.from.point = checkpoint_json(at, p.key);
    }
    return;
  }
  const Checkpoint& at = recorded->at;
  std::string why = resume_mismatch(*recorded, results::document(p.header).value(), p.key);
  if (why.empty()) why = short_output(p.outfile, at.report_bytes, "report");
  if (why.empty() && !options.trace.empty())
    why = short_output(options.trace, at.trace_bytes, "trace");
  if (why.empty() && !p.case_streams && !at.generator)
    why = "it records no state of the random number stream";
  if (!why.empty()) throw vornix::InputError(resume_refusal(options.results, why));
  checkreport(p.files.out, p.outfile);
  if (ftruncate(fileno(p.files.out), static_cast<off_t>(at.report_bytes)) != 0)
    throw vornix::WriteError(vornix::write_error_text(p.outfile, errno));
  const auto& cases = recorded->doc["cases"];
  for (long k = 0; k < at.done; k++) p.from.cases.push_back(cases[static_cast<std::size_t>(k)]);
  p.from.point = recorded->doc["resume"];
  p.from.trace_bytes = options.trace.empty() ? -1 : at.trace_bytes;
  if (at.generator) p.rng.s = *at.generator;
  p.first = at.done + 1;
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
}

}  // namespace

void make_plan(RunPlan& plan, int argc, char** argv, const Cluster& cluster,
               std::optional<vornix::TerminalLog>& log) {
  plan.program = argv[0];
  // Command-line options; with no arguments nothing changes.
  plan.options = parseoptions(argc, argv);
  std::optional<RecordedRun> recorded = recorded_run(plan.options);
  openfiles(plan, recorded.has_value(), log);
  settle(plan, recorded.has_value(), cluster);
  startingpoint(plan, recorded);
}

}  // namespace ondrel

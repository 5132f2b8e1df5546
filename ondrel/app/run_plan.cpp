#include "ondrel/app/run_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "ondrel/app/cluster.h"
#include "ondrel/model/tree_reader.h"
#include "ondrel/engine/field_json.h"
#include "ondrel/out/plots.h"
#include "vornix/checksum.h"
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

void failedstart(RunPlan& plan, const std::string& unread, vornix::TerminalLog* log) {
  if (log != nullptr && !log->attached()) {
    const int fd = open(log->name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) log->attach(fd);
  }
  if (plan.files.out != nullptr || plan.outfile[0] == '\0' || plan.keepreport) return;
  FILE* f = std::fopen(plan.outfile, plan.reportmode == 'a' ? "a" : "w");
  if (f == nullptr) return;
  writeall(f, plan.title);
  writeall(f, unread);
  std::fclose(f);
}

void closefile(FILE** fp) {
  if (*fp != nullptr) std::fclose(*fp);
  *fp = nullptr;
}

vornix::RunLock* RunPlan::lock(const std::string& role) {
  for (auto& l : locks)
    if (l.first == role) return l.second.get();
  return nullptr;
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
  st.maximum = !o.no_ml && !st.converge;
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
  s.calibration = st.calibration;
  s.burnin_trees = o.burnintrees.value_or(0);
  s.prune = o.prune;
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
  key.calibration = settings.testing ? settings.calibration : 0;
  key.trace = options.trace;
  key.table = options.table;
  key.plots = options.plots;
  key.relaxed_names = options.relaxednames;
  key.prune = options.prune;
  key.burnin_trees = options.burnintrees.value_or(0);
  key.converge = settings.converge;
  key.tolerance = settings.tolerance;
  key.max_sweeps = settings.max_sweeps;
  key.errors = settings.errors;
  key.maximum = settings.maximum;
  if (!options.names.empty()) key.names = file_checksum(options.names);
  key.infile = file_checksum(p.infile);
  key.intree = file_checksum(p.intree);
  if (settings.testing) key.weights = file_checksum(p.weights);
  return key;
}

// The number of trees the tree file holds, read from where it stands.
long treesinfile(const RunPlan& p) {
  if (p.treetext) return p.treetext->total - p.options.burnintrees.value_or(0);
  FILE* intree = p.files.tree;
  const long pos = std::ftell(intree);
  if (pos < 0) return -1;
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), intree)) > 0) text.append(buf, n);
  std::clearerr(intree);
  std::fseek(intree, pos, SEEK_SET);
  return count_newick_trees(text);
}

// A tree file holding more trees than the schedule reads: a note on
// standard error, since the others are passed over without a word.
void treesunused(const RunPlan& p) {
  const Schedule& sched = p.config.schedule;
  if (sched.flags().multrees && p.options.alltrees) return;
  const long total = treesinfile(p);
  const long skipped = p.options.burnintrees.value_or(0);
  const std::string after =
      skipped > 0 ? vornix::format(" after the %ld of --burnin-trees", skipped) : "";
  if (!sched.flags().multrees && total > 1)
    std::fprintf(stderr,
                 "Note: the tree file \"%s\" holds %ld trees%s, but the schedule "
                 "reads only the first;\n"
                 "      --schedule=trees --trees=all (menu key M) reads them "
                 "all\n",
                 p.intree, total, after.c_str());
  else if (sched.flags().multrees && !sched.flags().muldata && total > sched.numtrees)
    std::fprintf(stderr,
                 "Note: the tree file \"%s\" holds %ld trees%s, but the run reads only the "
                 "first %ld;\n      --trees=all reads them all\n",
                 p.intree, total, after.c_str(), sched.numtrees);
}

// A count of trees given with --trees that the tree file does not hold
// ends the run at its start, as the other options are checked, instead of
// after the cases of the trees it does hold.
void treesasked(const RunPlan& p) {
  const Schedule& sched = p.config.schedule;
  if (!p.options.numtrees || p.options.alltrees || !sched.flags().multrees) return;
  const long total = treesinfile(p);
  if (total >= 0 && total < sched.numtrees)
    throw vornix::InputError(vornix::format(
        "\nERROR: the tree file holds fewer trees than the number asked for;"
        " it has no tree %ld\n",
        total + 1));
}

// The run asked to resume goes on from the checkpoint of its results file,
// when there is one.
std::optional<RecordedRun> recorded_run(const runoptions& o) {
  if (!o.resume || !filexists(o.results.c_str())) return std::nullopt;
  return read_recorded_run(o.results);
}

// Every output of the run with its role; a folder for the pictures.
std::vector<vornix::RoleFile> outputfiles(const runoptions& o, const std::string& report) {
  return {{"report file", report},
          {"results file", o.results},
          {"trace file", o.trace},
          {"log file", o.log},
          {"table file", o.table}};
}

vornix::OutputFolder plotsfolder(const runoptions& o) {
  return {"plots folder", o.plots, [](const std::string& name) { return is_picture_name(name); }};
}

// Every output checked and locked before anything is written: none may be
// an input or another output under another spelling (the pictures
// included), every one must be writable, and another run writing one of
// them at the same time is refused.
void guardoutputs(RunPlan& p, const std::string& report, const std::string& weights) {
  const runoptions& o = p.options;
  const std::vector<vornix::RoleFile> outputs = outputfiles(o, report);
  vornix::refuse_collisions(
      {{"input file", p.infile_given}, {"input tree file", p.intree_given},
       {"weights file", o.testing.value_or(false) ? weights : ""},
       {"names file", o.names}},
      outputs, {plotsfolder(o)});
  for (std::size_t k = 1; k < outputs.size(); k++)
    if (!outputs[k].second.empty()) vornix::check_output_file(outputs[k].second);
  if (!o.plots.empty()) vornix::check_output_folder(o.plots, "folder for the plots");
  for (const vornix::RoleFile& out : outputs)
    if (!out.second.empty())
      p.locks.emplace_back(out.first, std::make_unique<vornix::RunLock>(out.second));
  if (!o.plots.empty())
    p.locks.emplace_back("plots folder", std::make_unique<vornix::RunLock>(o.plots));
}

std::string joinednames(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// Whether the data hold characters of a kind: set from the table's columns,
// or refused when an option said otherwise.
void tablekind(std::optional<boolean>& given, const std::vector<std::string>& columns,
               const char* kind, const char* file) {
  const bool has = !columns.empty();
  if (given && (*given != 0) != has)
    throw vornix::InputError(
        has ? vornix::format("\nERROR: --no-%s is given, but the data table \"%s\" has the %s "
                             "columns\n       %s (--columns chooses the columns to read)\n",
                             kind, file, kind, joinednames(columns).c_str())
            : vornix::format("\nERROR: --%s is given, but the data table \"%s\" has no %s "
                             "column\n",
                             kind, file, kind));
  given = has;
}

// A data table (--data): read whole and turned into the data file's own
// form, which the data reader reads with names of any length; the kinds of
// its columns say which characters the data hold.
void readtable(RunPlan& p) {
  runoptions& o = p.options;
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p.files.in)) > 0) text.append(buf, n);
  if (std::ferror(p.files.in))
    throw vornix::InputError(
        vornix::format("\nERROR: the data table \"%s\" could not be read\n", p.infile));
  const TableData t = read_table(text, p.infile, o.columns, o.levels);
  for (const std::string& note : t.notes) std::fputs(note.c_str(), stderr);
  tablekind(o.continuous, t.continuous, "continuous", p.infile);
  tablekind(o.discrete, t.discrete, "discrete", p.infile);
  closefile(&p.files.in);
  p.files.in = text_file(t.classic);
  o.relaxednames = true;
}

// Start-up, the checks and locks of every output, the copy of the terminal,
// the data and tree files opened and the report's name chosen (it is opened
// once the run has started for sure).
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
  if (!options.names.empty()) dialogue.inputs.push_back({"names file", options.names});
  guardoutputs(p, outname, weightsname);
  // From here on the terminal's copy, held until the outputs are open.
  if (!options.log.empty()) log.emplace(vornix::TerminalLog::Held{}, options.log);

  openfile(&p.files.in, p.infile_given, "input file", "r", p.program, p.infile, dialogue);
  // The data file under the name the dialogue may have given it.
  dialogue.inputs.front().second = p.infile;
  if (options.tabular) readtable(p);
  p.reportmode = chooseoutput(outname.c_str(), "output file", p.program, p.outfile, dialogue);
  // An old report is kept until the run has started for sure when an
  // option said what to do with it; one the dialogue asked about is
  // replaced or appended to at once, as the person answered.
  p.keepreport = filexists(p.outfile) && (options.replace || options.append || resumed);
  openfile(&p.files.tree, p.intree_given, "input tree file", "rb", p.program, p.intree,
           dialogue);
  if (!vornix::same_file(p.outfile, outname)) {
    // The dialogue gave the report another name.
    std::vector<vornix::RoleFile> outputs = outputfiles(options, p.outfile);
    vornix::refuse_collisions({}, outputs, {plotsfolder(options)});
    *p.lock("report file") = vornix::RunLock(p.outfile);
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
void settle(RunPlan& p, const Cluster& cluster) {
  // The report's title, written when the report is begun (a resumed report
  // has its title already).
  {
    vornix::MemoryFile title;
    try {
      getoptions(p.config, p.options, title.get());
    } catch (...) {
      p.title = title.text();
      throw;
    }
    p.title = title.text();
  }
  treesunused(p);
  if (p.options.tabular && p.config.schedule.flags().muldata)
    throw vornix::DialogueError(
        "ERROR: a data table (--data) holds one data set; choose a schedule of one data set\n");
  fitsettings(p.config.settings, p.options);
  p.seed = askseed(p.options.seed ? *p.options.seed : 0);
  p.rng = p.seed.state;
  const Settings& settings = p.config.settings;
  {
    const std::string fault = chainsfault(settings.testing, settings.cycles);
    if (!fault.empty()) throw vornix::DialogueError(fault);
  }
  // Data of no characters cannot be read.
  if (!settings.discrete && !settings.continuous)
    throw vornix::DialogueError(
        "ERROR: the data must hold discrete characters, continuous ones or both\n"
        "       (--discrete, --continuous; menu keys D and C)\n");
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
  treesasked(p);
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

// Why the outputs of the recorded run are not as its checkpoint says ("" when
// they are): each must hold at least the bytes recorded, and those bytes
// must be the ones the run wrote.
std::string outputsfault(const RunPlan& p, const Checkpoint& at) {
  const struct {
    std::string path;
    long long bytes;
    const std::string& sum;
    const char* what;
  } outputs[] = {{p.outfile, at.report_bytes, at.report_sum, "report"},
                 {p.options.trace, at.trace_bytes, at.trace_sum, "trace"},
                 {p.options.table, at.table_bytes, at.table_sum, "table"}};
  for (const auto& o : outputs) {
    if (o.path.empty()) continue;
    std::string why = short_output(o.path, o.bytes, o.what);
    if (!why.empty()) return why;
    if (o.sum.empty()) continue;
    const std::optional<vornix::Fnv1a> now = vornix::file_prefix_sum(o.path, o.bytes);
    if (!now || now->hex() != o.sum)
      return vornix::format("the %s %s is not the one the stopped run wrote (its first %lld "
                            "bytes differ)",
                            o.what, o.path.c_str(), o.bytes);
  }
  return "";
}

// The cases done whose pictures are missing, with the state of the single
// stream at their start, to be run again for them alone.
void missingpictures(RunPlan& p, const nlohmann::ordered_json& cases) {
  if (p.options.plots.empty()) return;
  const PlotWriter plots(p.options.plots);
  std::string listed;
  for (long k = 1; k <= p.at.done; k++) {
    CaseResult result;
    read_json(cases[static_cast<std::size_t>(k - 1)], result, FieldForm::file, "cases");
    bool missing = false;
    for (const std::string& file : plots.paths_of(k, result))
      missing = missing || !filexists(file.c_str());
    if (!missing) continue;
    const std::vector<std::uint32_t>& starts = p.at.case_generators;
    if (!p.case_streams && starts.size() < static_cast<std::size_t>(k)) continue;
    p.redraw[k] = p.case_streams ? 0 : starts[static_cast<std::size_t>(k - 1)];
    listed += (listed.empty() ? "" : ", ") + std::to_string(k);
  }
  if (!listed.empty())
    std::fprintf(stderr,
                 "Note: pictures of the case%s %s are missing from %s; %s run again to "
                 "draw them\n",
                 p.redraw.size() == 1 ? "" : "s", listed.c_str(), p.options.plots.c_str(),
                 p.redraw.size() == 1 ? "it is" : "they are");
}

// Where the run starts: after the cases of the recorded run, its outputs to
// be cut back to its checkpoint; else at the first case.  A recorded run
// whose settings, options or inputs differ from this one's is refused, a
// complete one leaves nothing to do, and one stopped before it had put its
// outputs in place is started afresh.
void startingpoint(RunPlan& p, std::optional<RecordedRun>& recorded) {
  if (!recorded) return;
  const runoptions& options = p.options;
  const Checkpoint& at = recorded->at;
  const std::string differs =
      resume_mismatch(*recorded, results::document(p.header).value(), p.key);
  if (!differs.empty())
    throw vornix::InputError(resume_refusal(options.results, differs + kStartAfresh));
  if (recorded->complete) {
    std::fprintf(stderr, "The run recorded in %s is complete: nothing to resume.\n",
                 options.results.c_str());
    throw vornix::EarlyExit{0};
  }
  std::string why = outputsfault(p, at);
  if (!why.empty() && at.done == 0) {
    // Stopped at its start: nothing of it is kept.
    p.reportmode = options.append ? 'a' : 'w';
    return;
  }
  if (why.empty() && !p.case_streams && !at.generator)
    why = "it records no state of the random number stream";
  if (!why.empty())
    throw vornix::InputError(resume_refusal(options.results, why + kStartAfresh));
  p.from.emplace();
  const auto& cases = recorded->doc["cases"];
  for (long k = 0; k < at.done; k++) p.from->cases.push_back(cases[static_cast<std::size_t>(k)]);
  p.from->point = recorded->doc["resume"];
  p.resumed = true;
  p.at = at;
  if (at.generator) p.rng.s = *at.generator;
  p.first = at.done + 1;
  missingpictures(p, cases);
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
  settle(plan, cluster);
  startingpoint(plan, recorded);
}

}  // namespace ondrel

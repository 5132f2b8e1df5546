// What a run settles before its first case: the options, the settings and
// the schedule, the seed, the files (the inputs open; every output checked
// and locked, but none touched yet), what the results file records of the
// run, and where the run starts -- at the first case, or after the cases of
// a stopped run it goes on from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ondrel/app/config.h"
#include "ondrel/app/options.h"
#include "ondrel/app/resume.h"
#include "ondrel/model/tree_source.h"
#include "ondrel/out/results.h"
#include "vornix/files.h"
#include "vornix/random.h"
#include "vornix/safefile.h"
#include "vornix/terminal_log.h"

namespace ondrel {

class Cluster;

// The run's files, closed however the run ends (which also puts the
// reports of finished cases on disk).  The report is open only once the
// run's outputs are (RunOutputs).
struct RunFiles {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* tree = nullptr;
  FILE* weights = nullptr;
  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles();
};

// Which data set and which tree make up each case, from the schedule.
struct CaseSchedule {
  long ncases = 0;
  long treesper = 1;        // cases per data set
  long datasper = 1;        // cases per tree
  bool datafirst = false;   // a data set is read in every case
  bool treesfirst = false;  // a tree is read in every case
};

struct RunPlan {
  runoptions options;
  RunConfig config;
  CaseSchedule cases;
  Seed seed;
  const char* program = "";  // the program's name, for the file dialogue
  FileDialogue dialogue;
  RunFiles files;
  // The lock of every output, by its role ("report file", "plots folder").
  std::vector<std::pair<std::string, std::unique_ptr<vornix::RunLock>>> locks;
  vornix::RunLock* lock(const std::string& role);
  // The report: its title, for a report begun anew, and how it is opened:
  // 'w' begun anew, 'a' appended to.
  std::string title;
  char reportmode = 'w';
  bool keepreport = false;  // an old report stays as it was if the start fails
  // The names of the input files as given, and of every file as opened.
  const char* infile_given = "";
  const char* intree_given = "";
  char infile[FNMLNGTH] = "", outfile[FNMLNGTH] = "", intree[FNMLNGTH] = "",
       weights[FNMLNGTH] = "";
  // The trees as Newick lines in a file of their own (NEXUS, --trees=all,
  // --burnin-trees); none when the tree file is read as it is.
  std::optional<TreeText> treetext;
  // Worker threads of each process; 0: the cases run one after another on
  // the run's one stream.
  unsigned threads = 0;
  bool case_streams = false;  // every case draws from a stream of its own
  bool checkpoints = false;   // a checkpoint after every case
  ResumeKey key;
  results::header header;
  // The cases and checkpoint of the stopped run this one goes on from
  // (none: the run starts afresh), and the lengths its outputs are cut
  // back to.
  std::optional<ResultsRecorder::Continuation> from;
  Checkpoint at;
  bool resumed = false;  // the outputs go on from `at`, not begun anew
  // Cases done whose pictures are missing, to be run again to draw them,
  // with the state of the single stream at their start.
  std::map<long, std::uint32_t> redraw;
  long first = 1;         // the first case this run runs
  rngstate rng = {0};     // the run's one stream, from case to case

  const Settings& settings() const { return config.settings; }
  std::uint64_t seed_value() const { return static_cast<std::uint64_t>(seed.value()); }
};

// Settles everything before the first case: the options, the dialogue of
// the files and the menu, the seed, and, with --resume, the point the run
// goes on from.  No output is written: a run that ends here leaves every
// old output as it was.  The copy of the terminal starts in `log` (held
// until the outputs are open) once the options ask for one.
void make_plan(RunPlan& plan, int argc, char** argv, const Cluster& cluster,
               std::optional<vornix::TerminalLog>& log);

// A run that ends before it has started for sure leaves every old output
// as it was.  A report that is new, or one the dialogue asked about, gets
// what the start wrote to it (the title, and `unread`: what reading the
// first case wrote), as it would have at once; so does a new log.
void failedstart(RunPlan& plan, const std::string& unread, vornix::TerminalLog* log);

// The report so far is on disk, or the run ends saying why not.
void checkreport(FILE* f, const char* name);
// The length of the report on disk, with everything written so far.
long long reportbytes(FILE* f, const char* name);
void writeall(FILE* f, const std::string& text);
void closefile(FILE** fp);

}  // namespace ondrel

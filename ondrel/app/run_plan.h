// What a run settles before its first case: the options, the settings and
// the schedule, the seed, the files (checked, locked and open), what the
// results file records of the run, and where the run starts -- at the first
// case, or after the cases of a stopped run it goes on from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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
// reports of finished cases on disk).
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
  std::vector<std::unique_ptr<vornix::RunLock>> locks;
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
  ResultsRecorder::Continuation from;
  long first = 1;         // the first case this run runs
  rngstate rng = {0};     // the run's one stream, from case to case

  const Settings& settings() const { return config.settings; }
  std::uint64_t seed_value() const { return static_cast<std::uint64_t>(seed.value()); }
};

// Settles everything before the first case: the options, the dialogue of
// the files and the menu, the seed, and, with --resume, the point the run
// goes on from (its report and trace cut back to it).  The copy of the
// terminal starts in `log` once the options ask for one.
void make_plan(RunPlan& plan, int argc, char** argv, const Cluster& cluster,
               std::optional<vornix::TerminalLog>& log);

// The report so far is on disk, or the run ends saying why not.
void checkreport(FILE* f, const char* name);
// The length of the report on disk, with everything written so far.
long long reportbytes(FILE* f, const char* name);
void writeall(FILE* f, const std::string& text);
void closefile(FILE** fp);

}  // namespace ondrel

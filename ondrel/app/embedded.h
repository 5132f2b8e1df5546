// The engine inside another program (the R package): the cases of one data
// set on each of a run of trees, read from texts in the program's own file
// formats (species names of any length), run as the program runs them --
// the same readers, the same streams, so the same numbers as the program
// given files of these texts -- and handed back as the engine's records,
// with what the program would show on standard error and write to the
// report.  Nothing is read from or written to a file or the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/model/settings.h"

namespace ondrel {

struct EmbeddedRun {
  // `discrete` and `continuous` say what the data hold.
  Settings settings;
  std::string data;   // a data file of one data set, names of any length
  std::string trees;  // a tree file of `ntrees` Newick trees
  long ntrees = 1;
  std::vector<long> sets;          // with the test: the set of every character
  std::vector<std::string> names;  // the characters' names (may be empty)
  long seed = 1;                   // odd and positive
  // 0: the cases one after another on the run's one stream, as the program
  // runs them without --threads; N: the cases on N threads, every case on a
  // stream of its own, as with --threads=N.
  unsigned threads = 0;
};

struct EmbeddedCase {
  CaseInfo info;
  CaseResult result;
  std::string notes;   // what the program shows on standard error
  std::string report;  // the case's part of the report
};

struct EmbeddedResults {
  std::vector<EmbeddedCase> cases;
  // What reading the trees found doubtful, one line each.
  std::vector<std::string> warnings;
};

// Runs every case.  `watch` (may be null) is told every event of every
// case, on the thread that runs it, and may end the run by throwing.  Bad input
// and a failed case throw the program's error (vornix::Error, its text the
// program's message).
EmbeddedResults run_embedded(const EmbeddedRun& run, EngineObserver* watch);

}  // namespace ondrel

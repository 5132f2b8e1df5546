// Command-line options: every setting of the menu, the seed, the file names,
// and the analysis outputs, for runs from scripts and batch jobs.
//
// With no arguments nothing here changes the run.  Options set the starting
// values of the settings menu; with --yes the menu is not shown, the seed and
// the counts the schedule needs must be given, and nothing is read from
// standard input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cstdio>

#include "ondrel/app/config.h"
#include "ondrel/model/table_input.h"
#include "vornix/types.h"

namespace ondrel {

// What the command line asked for; a setting that was not given is empty.
struct runoptions {
  std::optional<boolean> discrete, continuous, testing, printdata, progress;
  std::optional<long> burnin, cycles, steps, fsteps;
  std::optional<double> stepsize;
  std::optional<int> schedule;  // row of the schedule table, 0 to 6
  std::optional<long> numtrees, ndatas;
  bool alltrees = false;              // --trees=all: as many as the file holds
  std::optional<long> burnintrees;    // trees skipped at the file's start
  bool relaxednames = false;          // names of any length in the data
  bool prune = false;                 // tree and data cut to the species they share
  // --data=FILE: the data file (infile) is a table; the columns it reads,
  // and the states of the discrete ones that --levels orders.
  bool tabular = false;
  std::vector<std::string> columns;
  std::vector<TableLevels> levels;
  std::string names;                  // file of character names; empty: none
  std::optional<int> terminal;  // 0 IBM PC, 1 ANSI, 2 none
  std::optional<long> seed;
  std::string infile, intree, weights, outfile;  // empty: the default name
  std::string results, trace;                    // empty: not written
  std::string plots;  // folder of the SVG pictures; empty: none drawn
  std::string prefix;  // names the outputs not named by their own option
  std::string log;     // copy of the terminal; empty: none
  bool resume = false;  // go on from the checkpoint of the results file
  std::optional<unsigned> threads;  // cases on this many worker threads
  std::optional<double> converge;   // fits run to convergence, this tolerance
  std::optional<long> max_sweeps;   // of each fit at most
  bool errors = false;              // standard errors and intervals
  bool no_ml = false;               // no maximum-likelihood fit after the chains
  std::optional<long> bootstrap;    // replicates of the parametric bootstrap
  std::string table;                // the table of estimates; empty: none
  std::optional<long> lrtnodes, lrtsweeps;  // the test's path sampling
  std::optional<long> calibration;          // and its calibration's replicates
  bool yes = false;      // accept the settings without the menu
  bool replace = false;  // replace existing output files
  bool append = false;   // append to an existing outfile
  std::string command = "ondrel";  // the program's name in messages
};
// Reads the arguments (none: every setting is asked for).  --help and
// --version print their text and throw vornix::EarlyExit{0}; an invalid
// option or value throws vornix::OptionError with its message (status 255)
// before any file is opened.  With --yes every check that the dialogue
// would otherwise make (files, counts, seed) is made here.
runoptions parseoptions(int argc, char** argv);

// Every option the command line takes, as written: --name, and -x for
// those with a short form.
std::vector<std::string> optionnames();

// The name to open for a file: the one given by its option, else the default.
const char* optionfilename(const std::string& given, const char* defaultname);

// Puts the values given on the command line over the settings.
void applyoptions(const runoptions& o, RunConfig& cfg);
// After the menu: a count given for a schedule that does not use it, or
// settings of the test's path for a run without the test, throw
// vornix::OptionError.
void checkunusedcounts(const runoptions& o, const Schedule& sched, bool testing);

// Name of the schedule as the option --schedule spells it, and of the
// terminal type as --terminal does.
const char* schedulename(const Schedule& sched);
const char* terminalname(const Terminal& t);

// The checks the menu and the options both make, as plain values.
//
// The message for counts that do not fit a schedule of multiple trees per
// data set or multiple data sets per tree ("" when they fit, or when the
// schedule is not one of these).
std::string countsfault(const schedulerow& s, long numtrees, long ndatas);
// The message for a test of independence with fewer than two chains in
// each pass ("" when the test is off or has its two chains).
std::string chainsfault(bool testing, long chains);

// The menu, starting from the defaults and the options: fills cfg, with
// the counts of trees and data sets the schedule needs.  The report gets
// the title first.
void getoptions(RunConfig& cfg, const runoptions& o, FILE* report);

}  // namespace ondrel

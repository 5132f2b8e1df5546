// Command-line options, read with getopt_long: GNU-style long options
// (--name=value or --name value, unique prefixes accepted), a few short ones
// (-B 10, -B10, grouped -yB10), and "--" to end the options.  getopt_long
// prints nothing here: every message is the program's own, and arguments
// are taken in the order they stand, so the first fault is the one told.
#include "ondrel/app/options.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ondrel/app/case_pool.h"
#include "ondrel/engine/result.h"
#include "vornix/error.h"
#include "vornix/utf8.h"
#include "vornix/files.h"

namespace ondrel {

namespace {

using vornix::format;

// The position in this list is the stored value: takeoption keeps the index, applyoptions turns 0
// into the ibmpc flag and 1 into the ansi flag, and terminalname goes back from flags to index.
// Reordering the names means changing both of those functions.
const char* const terminalnames[] = {"ibmpc", "ansi", "none"};
// Bootstrap replicates of a fit at most.
constexpr long kMaxReplicates = 1000000;
// Compared without regard to letter case, so --test=ON and --test=Yes both give 1. A word in
// neither this list nor the next is refused.
const char* const yeswords[] = {"yes", "y", "true", "on", "1"};
const char* const nowords[] = {"no", "n", "false", "off", "0"};

// These values only tie a row of optdefs to its row in the tables below or to its case in
// takeoption. They are not used as indexes and getopt_long does not see them, so their order is
// free.
enum optid {
  O_DISCRETE, O_NODISCRETE, O_CONTINUOUS, O_NOCONTINUOUS, O_BURNIN, O_CHAINS,
  O_STEPS, O_FSTEPS, O_PROPOSAL, O_TEST, O_NOTEST, O_SCHEDULE, O_TREES,
  O_DATASETS, O_PRINTDATA, O_NOPRINTDATA, O_PROGRESS, O_NOPROGRESS,
  O_TERMINAL, O_SEED, O_INFILE, O_INTREE, O_WEIGHTS, O_OUTFILE, O_REPLACE,
  O_APPEND, O_RESULTS, O_TRACE, O_PLOTS, O_PREFIX, O_LOG, O_RESUME, O_THREADS,
  O_LRTNODES, O_LRTSWEEPS, O_BURNINTREES, O_RELAXEDNAMES, O_PRUNE, O_DATA, O_COLUMNS,
  O_LEVELS, O_NAMES, O_YES,
  O_HELP, O_VERSION, O_CONVERGE, O_MAXSWEEPS, O_ERRORS, O_TABLE,
  O_BOOTSTRAP, O_CALIBRATION, O_NOML
};

// One row drives everything about how an option is recognised: readarguments builds both the long
// and the short option lists from it, optionnames lists it, and refusal takes the name for its
// messages from it.
struct optdef {
  const char* name;
  int hasarg;  // no_argument, required_argument or optional_argument
  optid id;
  char shortname;  // '\0' for none
};

// The second column decides whether takeoption may get a null value. Rows handled by parselong,
// strcmp or filevalue must stay required_argument, since those read the value without a null test.
// An optional value has to be attached with "=": in "--test no" the option says yes and "no" is
// then refused as a stray argument.
const optdef optdefs[] = {
    {"discrete", optional_argument, O_DISCRETE, '\0'},
    {"no-discrete", no_argument, O_NODISCRETE, '\0'},
    {"continuous", optional_argument, O_CONTINUOUS, '\0'},
    {"no-continuous", no_argument, O_NOCONTINUOUS, '\0'},
    {"burnin", required_argument, O_BURNIN, 'B'},
    {"chains", required_argument, O_CHAINS, 'N'},
    {"steps", required_argument, O_STEPS, 'S'},
    {"final-steps", required_argument, O_FSTEPS, 'F'},
    {"proposal", required_argument, O_PROPOSAL, 'P'},
    {"test", optional_argument, O_TEST, '\0'},
    {"no-test", no_argument, O_NOTEST, '\0'},
    {"lrt-nodes", required_argument, O_LRTNODES, '\0'},
    {"lrt-sweeps", required_argument, O_LRTSWEEPS, '\0'},
    {"calibration", required_argument, O_CALIBRATION, '\0'},
    {"schedule", required_argument, O_SCHEDULE, 'M'},
    {"trees", required_argument, O_TREES, '\0'},
    {"burnin-trees", required_argument, O_BURNINTREES, '\0'},
    {"datasets", required_argument, O_DATASETS, '\0'},
    {"print-data", optional_argument, O_PRINTDATA, '\0'},
    {"no-print-data", no_argument, O_NOPRINTDATA, '\0'},
    {"progress", optional_argument, O_PROGRESS, '\0'},
    {"no-progress", no_argument, O_NOPROGRESS, '\0'},
    {"terminal", required_argument, O_TERMINAL, '\0'},
    {"seed", required_argument, O_SEED, '\0'},
    {"infile", required_argument, O_INFILE, '\0'},
    {"intree", required_argument, O_INTREE, '\0'},
    {"weights", required_argument, O_WEIGHTS, '\0'},
    {"relaxed-names", no_argument, O_RELAXEDNAMES, '\0'},
    {"prune", no_argument, O_PRUNE, '\0'},
    {"data", required_argument, O_DATA, '\0'},
    {"columns", required_argument, O_COLUMNS, '\0'},
    {"levels", required_argument, O_LEVELS, '\0'},
    {"names", required_argument, O_NAMES, '\0'},
    {"outfile", required_argument, O_OUTFILE, '\0'},
    {"replace", no_argument, O_REPLACE, '\0'},
    {"append", no_argument, O_APPEND, '\0'},
    {"results", required_argument, O_RESULTS, '\0'},
    {"trace", required_argument, O_TRACE, '\0'},
    {"plots", required_argument, O_PLOTS, '\0'},
    {"prefix", required_argument, O_PREFIX, '\0'},
    {"log", required_argument, O_LOG, '\0'},
    {"resume", no_argument, O_RESUME, '\0'},
    {"threads", required_argument, O_THREADS, '\0'},
    {"converge", optional_argument, O_CONVERGE, '\0'},
    {"max-sweeps", required_argument, O_MAXSWEEPS, '\0'},
    {"errors", no_argument, O_ERRORS, '\0'},
    {"no-ml", no_argument, O_NOML, '\0'},
    {"table", required_argument, O_TABLE, '\0'},
    {"bootstrap", required_argument, O_BOOTSTRAP, '\0'},
    {"yes", no_argument, O_YES, 'y'},
    {"help", no_argument, O_HELP, 'h'},
    {"version", no_argument, O_VERSION, 'V'},
};

// getopt_long hands back a long option as LONGCODE plus its row of optdefs
// and a short one as its letter, so that a message can name the form that
// was written.
constexpr int LONGCODE = 256;

// The settings that are a yes or no, each with its option and its "no-"
// option.
struct switchdef {
  // The plain option may carry a yes or no of its own, while the "no-" form takes no value and
  // stores 0.
  optid on, off;
  // Left empty until one of the two options is given, so that applyoptions can tell "not said"
  // from "said no" and keep the default in the first case.
  std::optional<boolean> runoptions::*field;
};
// A new switch needs a row here and two rows in optdefs; takeoption finds it by its ids and needs
// no case of its own.
const switchdef switchdefs[] = {
    {O_DISCRETE, O_NODISCRETE, &runoptions::discrete},
    {O_CONTINUOUS, O_NOCONTINUOUS, &runoptions::continuous},
    {O_TEST, O_NOTEST, &runoptions::testing},
    {O_PRINTDATA, O_NOPRINTDATA, &runoptions::printdata},
    {O_PROGRESS, O_NOPROGRESS, &runoptions::progress},
};

// Points on the test's path at the most: a few already integrate the smooth
// path closely, and each point costs a chain of --lrt-sweeps sweeps.
constexpr long kMostLrtNodes = 100;

// The settings that are a whole number, with their least (and largest)
// value and what the message says of them.
struct countdef {
  // The id must belong to an option with a required value, because the loop in takeoption hands
  // the value straight to parselong.
  optid id;
  std::optional<long> runoptions::*field;
  long least;
  // Shown by badvalue between the option's name and the refused text. The limits are written out
  // in these words, so a change of least or most needs a change here too.
  const char* what;
  // Rows that leave this out have no upper limit beyond what parselong can hold in a long.
  long most = LONG_MAX;
};
// Both limits are inclusive: --lrt-nodes=100 is taken and 101 refused, --burnin=0 is taken and
// --chains=0 refused.
const countdef countdefs[] = {
    {O_BURNIN, &runoptions::burnin, 0,
     "the number of burn-in steps must be nonnegative"},
    {O_CHAINS, &runoptions::cycles, 1,
     "the number of sampling chains must be positive"},
    {O_STEPS, &runoptions::steps, 1,
     "the number of steps in each chain must be positive"},
    {O_FSTEPS, &runoptions::fsteps, 1,
     "the number of steps in the final testing chain must be positive"},
    {O_LRTNODES, &runoptions::lrtnodes, 1,
     "the number of points on the test's path must be from 1 to 100", kMostLrtNodes},
    {O_LRTSWEEPS, &runoptions::lrtsweeps, 4,
     "the number of sweeps at each point of the test's path must be at least 4"},
    {O_TREES, &runoptions::numtrees, 1, "the number of trees must be at least 1"},
    {O_MAXSWEEPS, &runoptions::max_sweeps, 1000,
     "the number of sweeps of a fit must be at least 1000"},
    {O_DATASETS, &runoptions::ndatas, 1,
     "the number of data sets must be at least 1"},
    {O_BURNINTREES, &runoptions::burnintrees, 0,
     "the number of trees to skip must be nonnegative"},
};

// Ties an option to the string that receives its file name; takefile does the checks common to
// these options before it stores the name.
struct filedef {
  optid id;
  std::string runoptions::*field;
};
// Two rows share the infile field: --infile and --data both name the character data, and the
// tabular flag set in takefile tells which form the file has.
const filedef filedefs[] = {
    {O_INFILE, &runoptions::infile},   {O_DATA, &runoptions::infile},
    {O_INTREE, &runoptions::intree},
    {O_WEIGHTS, &runoptions::weights}, {O_OUTFILE, &runoptions::outfile},
    {O_RESULTS, &runoptions::results}, {O_TRACE, &runoptions::trace},
    {O_PLOTS, &runoptions::plots},     {O_PREFIX, &runoptions::prefix},
    {O_LOG, &runoptions::log},         {O_NAMES, &runoptions::names},
    {O_TABLE, &runoptions::table},
};

// This is a printf format with a single %s for the command name, so a percent sign in the text has
// to be doubled, as in "95%%". The defaults in brackets are plain words and do not follow the
// settings when those change.
const char* const usagetext =
    "Usage: %s [OPTION]...\n"
    "Estimates the covariances of evolutionary change of continuous characters\n"
    "and of the liabilities of discrete characters on a tree, by MCMC under the\n"
    "threshold model.\n"
    "\n"
    "Without options the program asks for everything on the terminal.  Options\n"
    "set the starting values of the settings menu; with --yes the menu is not\n"
    "shown and nothing is read from standard input.\n"
    "\n"
    "Settings (the menu key in brackets):\n"
    "      --discrete[=yes|no]    the data hold discrete characters (D; yes)\n"
    "      --no-discrete\n"
    "      --continuous[=yes|no]  the data hold continuous characters (C; no)\n"
    "      --no-continuous\n"
    "  -B, --burnin=N             burn-in sweeps, 0 or more (B; 1000)\n"
    "  -N, --chains=N             chains in each pass, 1 or more (N; 20)\n"
    "  -S, --steps=N              sweeps in each chain, 1 or more (S; 100000)\n"
    "  -F, --final-steps=N        sweeps in the final chain of a pass with the\n"
    "                             test, 1 or more (F; 1000000)\n"
    "  -P, --proposal=X           size of the Metropolis proposal, above 0\n"
    "                             (P; 0.1)\n"
    "      --test[=yes|no]        test whether two sets of characters evolve\n"
    "      --no-test              independently (T; no)\n"
    "      --lrt-nodes=N          points on the path between the test's two\n"
    "                             fits, 1 to 100 (8)\n"
    "      --lrt-sweeps=N         sweeps at each point of that path, 4 or more\n"
    "                             (100000)\n"
    "      --calibration=N        replicates simulated under independence that\n"
    "                             calibrate the test's p-value when the data\n"
    "                             hold discrete characters, 0 for none (100)\n"
    "  -M, --schedule=NAME        how data sets and trees make up the cases (M):\n"
    "                               one                one data set, one tree\n"
    "                               trees              one data set, multiple trees\n"
    "                               datasets           multiple data sets, same tree\n"
    "                               datasets-x-trees   data sets x trees\n"
    "                               trees-x-datasets   trees x data sets\n"
    "                               trees-per-dataset  multiple trees per data set\n"
    "                               datasets-per-tree  multiple data sets per tree\n"
    "      --trees=N|all          number of trees in the tree file (all: count\n"
    "                             them)\n"
    "      --burnin-trees=K       skip the first K trees of the tree file (0)\n"
    "      --datasets=N           number of data sets in the data file\n"
    "      --print-data[=yes|no]  echo the data to the output file (1; no)\n"
    "      --no-print-data\n"
    "      --progress[=yes|no]    show the progress of each chain (2; yes)\n"
    "      --no-progress\n"
    "      --terminal=TYPE        ibmpc, ansi or none (0; ansi)\n"
    "      --seed=N               random number seed, odd and positive\n"
    "\n"
    "Files:\n"
    "      --infile=FILE          character data (default infile)\n"
    "      --data=FILE            character data as a table (instead of\n"
    "                             --infile; see \"Data table\" below)\n"
    "      --columns=A,B,...      the table's columns to read, in this order\n"
    "      --levels=COLUMN:S0,S1,...  the states of a discrete column in their\n"
    "                             order, read as 0, 1, ... (default: sorted)\n"
    "      --intree=FILE          trees (default intree)\n"
    "      --weights=FILE         character sets for the test (default weights)\n"
    "      --relaxed-names        species names of any length in the data, each\n"
    "                             ending at the first blank or tab; a first\n"
    "                             line of character names may follow a counts\n"
    "                             line\n"
    "      --prune                drop the tree's leaves that name no species of\n"
    "                             the data, and the data's species that are no\n"
    "                             leaf of the tree, with a note of each\n"
    "      --names=FILE           character names, one a line, continuous first\n"
    "      --outfile=FILE         the report (default outfile)\n"
    "      --replace              replace existing output files (the report,\n"
    "                             the results file, the trace and the plots)\n"
    "      --append               append the report to an existing output file\n"
    "      --results=FILE         write the settings and estimates as JSON\n"
    "      --trace=FILE           write one tab-separated row per chain\n"
    "      --plots=DIR            draw every case as SVG pictures in the folder\n"
    "                             DIR (made when missing): the correlations\n"
    "                             after each chain, their heat map, the test\n"
    "      --prefix=NAME          name every output after NAME: NAME.report,\n"
    "                             NAME.results.json, NAME.trace.tsv, NAME.log\n"
    "                             and the folder NAME.plots (an option that\n"
    "                             names one of them still does)\n"
    "      --log=FILE             keep a copy of what the terminal shows\n"
    "      --resume               go on from the last case the results file\n"
    "                             records as done, when a run with the same\n"
    "                             settings, inputs and seed was stopped; the\n"
    "                             outputs end as those of a run never stopped\n"
    "      --table=FILE           write the estimates with their standard errors\n"
    "                             and 95%% intervals as a tab-separated table\n"
    "\n"
    "Maximum likelihood:\n"
    "      --converge[=TOL]       run each pass until its estimate has converged\n"
    "                             to the maximum-likelihood estimate, within TOL\n"
    "                             on correlations (0.01), instead of the fixed\n"
    "                             number of chains\n"
    "      --max-sweeps=N         sweeps a converging pass may take at most\n"
    "                             (2000000)\n"
    "      --no-ml                without --converge, no maximum-likelihood fit\n"
    "                             after the chains (by default each pass is\n"
    "                             followed by the fit from its final matrix,\n"
    "                             shown on standard error and in the results)\n"
    "      --errors               standard errors and 95%% intervals of the\n"
    "                             estimates (always with --converge)\n"
    "      --bootstrap=N          parametric bootstrap of the fits: N data sets\n"
    "                             simulated from each fit and fitted again give\n"
    "                             percentile 95%% intervals and, with the test,\n"
    "                             its p-value (implies --converge)\n"
    "\n"
    "Many cases at once:\n"
    "      --threads=N|auto       run the cases on N worker threads (auto: one\n"
    "                             per core); each case draws from a stream of\n"
    "                             its own, so the outputs are the same for every N\n"
    "\n"
    "  -y, --yes                  accept the settings without showing the menu\n"
    "  -h, --help                 show this help and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "Data file (infile): a continuous set, a discrete set, or a continuous set\n"
    "followed by a discrete set.  Each set is a counts line (species, then\n"
    "characters) and one row per species: a name field of 10 characters (pad\n"
    "with blanks, or end the name with a tab; any length with --relaxed-names)\n"
    "and the values.  Continuous values are numbers between blanks, ? or NA\n"
    "where a measurement is missing; discrete values are the states 0 to 9 or\n"
    "? where unknown.  Rows may run over several lines; the discrete rows are\n"
    "matched to the continuous ones by name.  For example:\n"
    "  3 2\n"
    "  Alpha      0.114 -0.009\n"
    "  Beta      -0.133  ?\n"
    "  Gamma     -0.151  0.012\n"
    "  3 1\n"
    "  Alpha     1\n"
    "  Beta      0\n"
    "  Gamma     ?\n"
    "\n"
    "Data table (--data=FILE), as R's write.csv or write.table writes it: a\n"
    "header row of column names (with or without a name for the first column),\n"
    "then a row per species, its name first; fields between commas, tabs or\n"
    "blanks, quoted or not; NA or an empty field where a value is missing.  A\n"
    "column of numbers is a continuous character, any other a discrete one,\n"
    "its states in sorted order read as 0, 1, ... (--levels=COLUMN:S0,S1,...\n"
    "gives the order; three to ten states make an ordered character).\n"
    "--columns=A,B,... chooses the columns and their order (continuous first).\n"
    "\n"
    "Sets file (weights), for the test: one label per character, 0 to 9 or A\n"
    "to Z, in the order of the characters (continuous first); characters of\n"
    "different labels are in different sets, those labelled 0 being set 1 and\n"
    "those labelled 1 set 2.  For example 001: the two continuous characters\n"
    "against the discrete one.\n"
    "\n"
    "With --yes the seed and the counts the schedule needs must be given, the\n"
    "input files must exist, and an existing output file is refused unless\n"
    "--replace or --append says what to do with it.\n"
    "Exit status: 0 after a complete run, 255 after an error.\n";

// A refusal of the command line, before anything has been opened: the
// message, then where the options are listed.
std::string refusaltext(const runoptions& o, const std::string& message) {
  // The command name comes from the options object, which is why parseoptions fills it in before
  // it reads the first option.
  return "ERROR: " + message + "\n       (" + o.command +
         " --help lists the options)\n";
}

// Being declared as not returning, it lets callers such as badvalue and yesnovalue end on it
// without a return value.
[[noreturn]] void refuse(const runoptions& o, const std::string& message) {
  throw vornix::OptionError(refusaltext(o, message));
}

// Row of the name `text` among the names of `rows`, or -1; letter case
// counts unless `anycase`.
template <class Rows, class Name>
int findname(const Rows& rows, Name nameof, const char* text, bool anycase) {
  // The index is what callers store or test: "ANSI" among the terminal names with anycase set
  // gives 1, and without anycase it gives -1. The first of several equal names wins.
  int i = 0;
  for (const auto& row : rows) {
    // The accessor lets one search serve plain lists of strings (with itself) and tables of
    // structs such as schedulerows (with a small lambda).
    const char* name = nameof(row);
    if ((anycase ? strcasecmp(name, text) : std::strcmp(name, text)) == 0)
      return i;
    i++;
  }
  return -1;
}

// The accessor for lists whose rows are already the names.
const char* itself(const char* name) { return name; }

// A whole number, the whole text, within the range of long.
bool parselong(const char* text, long* value) {
  // For an empty text strtol would stop at once on the terminating zero, which the test below
  // would take for a complete number 0.
  if (*text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // The whole text must be used up: "12x" stops at the x and "1.5" at the point, and both are
  // refused. Leading blanks and a plus sign pass, as strtol skips or accepts them.
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  // The caller's variable is written on success only, so callers must test the result before they
  // look at the number.
  return true;
}

// A value that is not one the option takes: what it must be, and what it
// was.
[[noreturn]] void badvalue(const runoptions& o, const char* opt,
                           const char* what, const char* text) {
  // For example --chains=0 gives: --chains: the number of sampling chains must be positive, not
  // "0".
  refuse(o, format("--%s: %s, not \"%s\"", opt, what, text));
}

// A yes or no; an option given without a value says yes.
boolean yesnovalue(const runoptions& o, const char* opt, const char* text) {
  // Null means that no "=" was written. "--test=" arrives as an empty text instead, matches
  // neither list and is refused.
  if (text == nullptr) return 1;
  if (findname(yeswords, itself, text, true) >= 0) return 1;
  if (findname(nowords, itself, text, true) >= 0) return 0;
  badvalue(o, opt, "the value must be yes or no", text);
}

// Names separated by commas, none of them empty.
std::vector<std::string> listvalue(const runoptions& o, const char* opt, const char* text) {
  std::vector<std::string> names;
  std::string name;
  // The loop has no end condition because the terminating zero has work to do: it closes the last
  // name just as a comma closes the others.
  for (const char* c = text;; c++) {
    if (*c == ',' || *c == '\0') {
      // Refuses an empty value, a leading or trailing comma and two commas in a row. "A,B" gives
      // the two names A and B, while "A," fails when the end is reached with nothing collected.
      if (name.empty()) badvalue(o, opt, "the value must be names separated by commas", text);
      names.push_back(name);
      name.clear();
      // Leaves before the step of the loop would move past the terminating zero.
      if (*c == '\0') break;
    } else {
      // Characters are kept as they stand, blanks included, so "A, B" gives a second name that
      // begins with a blank.
      name += *c;
    }
  }
  return names;
}

std::string filevalue(const runoptions& o, const char* opt, const char* text) {
  // An empty name has to be refused here, because an empty string in the options means "not given"
  // and would quietly bring back the default file.
  if (*text == '\0') refuse(o, format("--%s: the file name is empty", opt));
  // The limit counts the terminating zero of a C string, so the longest name accepted has FNMLNGTH
  // - 1 characters, the number the message shows.
  if (std::strlen(text) >= static_cast<std::size_t>(FNMLNGTH))
    refuse(o, format("--%s: the file name is longer than %d characters", opt,
                     FNMLNGTH - 1));
  return text;
}

// The end of --help and --version: status 0 once the text is on standard
// output, 255 with a word on standard error when it could not be written
// (a full disk, a closed pipe).
[[noreturn]] void printed(const runoptions& o, const char* what) {
  // Output is buffered, so a write error may show up only when the buffer is flushed; ferror adds
  // the failures that happened earlier, during the printf. The end is a throw rather than a call
  // of exit, so that main can finish the cluster before it returns the status.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) throw vornix::EarlyExit{0};
  std::fprintf(stderr, "%s: cannot write the %s to standard output: %s\n",
               o.command.c_str(), what, std::strerror(errno));
  // main returns this status as it is, so a caller that sends the help text to a full disk sees a
  // failure.
  throw vornix::EarlyExit{255};
}

}  // namespace

// Names come in table order with their dashes, a short form right after its long one: "--burnin",
// then "-B".
std::vector<std::string> optionnames() {
  std::vector<std::string> names;
  for (const optdef& d : optdefs) {
    names.push_back(std::string("--") + d.name);
    if (d.shortname != '\0') names.push_back(std::string("-") + d.shortname);
  }
  return names;
}

namespace {

// Thrown from within the scan, so the help appears as soon as its option is reached. A faulty
// option before it is refused first, and anything after it is not looked at.
[[noreturn]] void usage(const runoptions& o) {
  std::printf(usagetext, o.command.c_str());
  printed(o, "help");
}

// Like the help, it ends the scan at once and leaves through printed, which reports a failed
// write.
[[noreturn]] void version(const runoptions& o) {
  std::printf("ondrel %s\n", VERSION);
  printed(o, "version");
}

// An option that names a file.
void takefile(runoptions& o, const optdef& d, const filedef& f, const char* value) {
  // The name without its dashes; filevalue and the message below add them.
  const char* n = d.name;
  // Catches the clash in either order: --data finds a name stored while tabular is still false,
  // and --infile finds tabular already true. Repeating the same option is no clash, and the last
  // name given then stands.
  if ((d.id == O_DATA && !o.infile.empty() && !o.tabular) || (d.id == O_INFILE && o.tabular))
    refuse(o, "--data and --infile name the data file both; give one of them");
  // Must come after the clash test, which relies on the flag as the earlier options left it.
  if (d.id == O_DATA) o.tabular = true;
  o.*f.field = filevalue(o, n, value);
  // The checkpoint of a run named by --prefix records its files' names
  // as UTF-8 text to check the resumed run against: a name that is not
  // UTF-8 would never match again.
  const std::string unfit = vornix::unfit_text(value);
  // The text is examined for each file option, but only a prefix is refused for it; the other
  // names may hold any bytes. shown_text makes the name fit to print in the message.
  if (d.id == O_PREFIX && !unfit.empty())
    refuse(o, format("--%s: the name \"%s\" %s; a run named by it could never be "
                     "resumed", n, vornix::shown_text(value).c_str(), unfit.c_str()));
}

// Acts on one option; value is null when none was given.
void takeoption(runoptions& o, const optdef& d, const char* value) {
  const char* n = d.name;
  // Has to come before the table of counts, where parselong would refuse "all" as not being a
  // number.
  if (d.id == O_TREES && value != nullptr && std::strcmp(value, "all") == 0) {
    o.alltrees = true;
    // Drops an earlier count, so after --trees=5 --trees=all no stale 5 remains for the later
    // checks to find.
    o.numtrees.reset();
    return;
  }
  // The other direction: a number given after --trees=all takes over, so the two are not in force
  // together. The count itself is stored by the loop over countdefs.
  if (d.id == O_TREES) o.alltrees = false;
  // The three tables are tried first and each returns on a match, so the switch further down sees
  // only the options that need handling of their own.
  for (const switchdef& s : switchdefs) {
    if (d.id == s.on) o.*s.field = yesnovalue(o, n, value);
    // Stores 0 instead of clearing the field, which is what lets --no-progress override a default
    // of yes. Of several contradicting switches the last one written counts.
    if (d.id == s.off) o.*s.field = 0;
    if (d.id == s.on || d.id == s.off) return;
  }
  for (const countdef& c : countdefs)
    if (d.id == c.id) {
      long v = 0;
      // parselong stands first so that the limits are compared only with a number that was really
      // read.
      if (!parselong(value, &v) || v < c.least || v > c.most) badvalue(o, n, c.what, value);
      o.*c.field = v;
      return;
    }
  // Both --infile and --data end up here; takefile keeps them apart by the option's id, not by the
  // field.
  for (const filedef& f : filedefs)
    if (d.id == f.id) {
      takefile(o, d, f, value);
      return;
    }
  switch (d.id) {
    case O_PROPOSAL: {
      // As the menu reads it: a size beyond the range of a double (1e309,
      // 1e-320) is refused with the others.
      char* end = nullptr;
      // Cleared for the same reason as in parselong: the range test below reads errno after
      // strtod.
      errno = 0;
      // strtod is skipped for an empty text, which leaves end null. The next test looks at *value
      // first, so that null is not followed.
      double v = *value == '\0' ? 0.0 : std::strtod(value, &end);
      // strtod also accepts "inf" and "nan", which the finite test stops; zero and negative sizes
      // fail the last part.
      if (*value == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
          !(v > 0.0))
        badvalue(o, n,
                 "the size of steps in the Metropolis proposal must be a "
                 "positive number",
                 value);
      // Stored only after the checks have passed, as badvalue does not return.
      o.stepsize = v;
      break;
    }
    case O_CONVERGE: {
      // The tolerance used when --converge stands without a value; it is the 0.01 that the help
      // text names.
      double v = 0.01;
      if (value != nullptr) {
        char* end = nullptr;
        v = *value == '\0' ? 0.0 : std::strtod(value, &end);
        // Both ends are included. errno is not needed here, because a text too large for a double
        // becomes infinite and one too small falls below 0.0001, and either is refused anyway.
        if (*value == '\0' || *end != '\0' || !std::isfinite(v) || !(v >= 1e-4) ||
            !(v <= 0.5))
          badvalue(o, n, "the tolerance must be a number from 0.0001 to 0.5", value);
      }
      o.converge = v;
      break;
    }
    case O_ERRORS: o.errors = true; break;
    case O_CALIBRATION: {
      long v = 0;
      // Zero is let through on its own as "no calibration"; a count between 1 and
      // kLeastCalibration - 1 is refused. The message spells both limits out, so it has to be
      // changed together with the constants.
      if (!parselong(value, &v) || (v != 0 && v < kLeastCalibration) || v > kMaxReplicates)
        badvalue(o, n,
                 "the number of calibration replicates must be 0 or a whole number from 10 "
                 "to 1000000",
                 value);
      o.calibration = v;
      break;
    }
    case O_NOML: o.no_ml = true; break;
    case O_BOOTSTRAP: {
      long v = 0;
      // Unlike the calibration count, 0 is refused here: a run without a bootstrap simply leaves
      // the option out.
      if (!parselong(value, &v) || v < 1 || v > kMaxReplicates)
        badvalue(o, n,
                 "the number of bootstrap replicates must be a whole number from 1 "
                 "to 1000000",
                 value);
      o.bootstrap = v;
      break;
    }
    case O_THREADS: {
      // Tested before parselong, which would refuse the word. The number of cores is looked up
      // now, so what is stored is a count like any other.
      if (std::strcmp(value, "auto") == 0) {
        o.threads = available_cores();
        break;
      }
      long v = 0;
      if (!parselong(value, &v) || v < 1)
        badvalue(o, n,
                 "the number of threads must be a whole number of at least 1, "
                 "or auto",
                 value);
      // A larger number is lowered to 1024 without a message, so --threads=5000 gives 1024.
      // Limiting comes before the cast, as a big long might not fit in an unsigned.
      o.threads = static_cast<unsigned>(v > 1024 ? 1024 : v);
      break;
    }
    case O_SEED: {
      long v = 0;
      // 7 is taken, while 8, 0 and -3 are refused. The sign has its own test because -3 is odd as
      // well.
      if (!parselong(value, &v) || v <= 0 || v % 2 == 0)
        badvalue(o, n,
                 "the random number seed must be an odd positive whole number",
                 value);
      o.seed = v;
      break;
    }
    case O_SCHEDULE: {
      // Letter case counts here, unlike for the terminal type. The result is a row number of
      // schedulerows, which checkbatch uses as an index and applyoptions copies into the schedule.
      int i = findname(
          schedulerows, [](const schedulerow& s) { return s.name; }, value,
          false);
      if (i < 0)
        refuse(o, format("--schedule: \"%s\" is not a schedule; use one of "
                         "one, trees,\n"
                         "       datasets, datasets-x-trees, "
                         "trees-x-datasets,\n"
                         "       trees-per-dataset or datasets-per-tree",
                         value));
      o.schedule = i;
      break;
    }
    case O_TERMINAL: {
      // The stored value is the position in terminalnames, so "none" gives 2, which applyoptions
      // turns into neither flag being set.
      int i = findname(terminalnames, itself, value, true);
      if (i < 0)
        badvalue(o, n, "the type must be ibmpc, ansi or none", value);
      o.terminal = i;
      break;
    }
    case O_RESUME: o.resume = true; break;
    case O_REPLACE: o.replace = true; break;
    case O_APPEND: o.append = true; break;
    case O_RELAXEDNAMES: o.relaxednames = true; break;
    case O_PRUNE: o.prune = true; break;
    // The order is kept, and a second --columns replaces the first list instead of adding to it.
    case O_COLUMNS: o.columns = listvalue(o, n, value); break;
    case O_LEVELS: {
      // The last colon divides the value, so a column's name may hold colons but a state's may
      // not: "a:b:x,y" is the column "a:b" with the states x and y.
      const char* colon = std::strrchr(value, ':');
      // Refuses a value without a colon and one whose column name is empty. An empty state list
      // such as "size:" gets past this and is refused by listvalue.
      if (colon == nullptr || colon == value)
        badvalue(o, n, "the value must be COLUMN:STATE0,STATE1", value);
      TableLevels l;
      l.column.assign(value, colon);
      l.levels = listvalue(o, n, colon + 1);
      // States are read as the single digits 0 to 9, which gives the upper limit of ten; with one
      // state there would be nothing to tell apart.
      if (l.levels.size() < 2 || l.levels.size() > 10)
        badvalue(o, n, "a discrete column takes 2 to 10 states", value);
      // Each --levels adds an entry, so the option can be repeated, once for each column.
      o.levels.push_back(std::move(l));
      break;
    }
    case O_YES: o.yes = true; break;
    // No break is needed after this case or the next one, since both functions leave by throwing.
    case O_HELP: usage(o);
    case O_VERSION: version(o);
    default: break;  // the switches, counts and files above
  }
}

// The message for an option getopt_long refused: `code` is what it returned
// ('?' or ':'), `opt` what it knew of the option (its code, a short
// option's letter, or 0 for a long name it could not tell), `arg` the
// argument it had just passed over (a long option is always the whole of
// one).
std::string refusal(int code, int opt, const char* arg) {
  // getopt_long answers ':' for a missing value, instead of '?', because the short option string
  // has a colon right after its leading '-'.
  if (code == ':') {
    if (opt >= LONGCODE)
      return format("option \"--%s\" needs a value",
                    optdefs[opt - LONGCODE].name);
    return format("option \"-%c\" needs a value", static_cast<char>(opt));
  }
  // A '?' together with a known long option means that a value was attached to one that takes
  // none, as in "--yes=1".
  if (opt >= LONGCODE)
    return format("option \"--%s\" takes no value",
                  optdefs[opt - LONGCODE].name);
  // A letter that is in no row of the table. Zero is left for the long names handled below.
  if (opt != 0)
    return format("unknown option \"-%c\"", static_cast<char>(opt));
  // A long option that names none, or more than one, by its prefix.
  std::string name(arg + 2, std::strcspn(arg + 2, "="));
  // getopt_long has already refused the name, so a row that begins with it shows that several do.
  // "--lrt=8" is cut to "lrt", which begins both lrt-nodes and lrt-sweeps, and is called
  // ambiguous; a name that begins no row is unknown.
  for (const optdef& d : optdefs)
    if (std::strncmp(d.name, name.c_str(), name.size()) == 0)
      return format("option \"--%s\" is ambiguous", name.c_str());
  return format("unknown option \"--%s\"", name.c_str());
}

// Reads the arguments into `o`, acting on each option where it stands.
void readarguments(runoptions& o, int argc, char** argv) {
  // The rows hold pointers to the names in optdefs, which is static, and the vector lives until
  // the scan is over.
  std::vector<option> longopts;
  std::string shortopts = "-:";  // non-options in place; ':' for no value
  for (const optdef& d : optdefs) {
    // The row number can be recovered from the code: --burnin is row 4 and gets 260. Starting at
    // 256 keeps these codes clear of the letters and of the 1, '?' and ':' that getopt_long
    // returns for other things.
    int code = LONGCODE + static_cast<int>(&d - optdefs);
    longopts.push_back({d.name, d.hasarg, nullptr, code});
    if (d.shortname != '\0') {
      shortopts += d.shortname;
      // The colon says that the letter takes a value: the table gives "-:B:N:S:F:P:M:yhV". An
      // option with an optional value has no short form here, so that case is not provided for.
      if (d.hasarg == required_argument) shortopts += ':';
    }
  }
  // getopt_long finds the end of the array by this row of zeros.
  longopts.push_back({nullptr, 0, nullptr, 0});

  // Throws through refuse, so the code after a call of it is not reached.
  auto stray = [&o](const char* arg) {
    refuse(o, format("unexpected argument \"%s\" (the program takes only "
                     "options)",
                     arg));
  };
  // Keeps getopt_long from writing its own messages; the refusals are built from its return code
  // and optopt instead.
  opterr = 0;
  optind = 0;  // a fresh scan, as if nothing had been read before
  for (;;) {
    int code = getopt_long(argc, argv, shortopts.c_str(), longopts.data(),
                           nullptr);
    // Reached at the end of the arguments or at "--"; what is left after "--" is refused below the
    // loop.
    if (code == -1) break;
    // The '-' at the start of the short option string makes getopt_long hand over a plain argument
    // as code 1, in its place among the options, and does not move it to the end.
    if (code == 1) stray(optarg);
    // Neither character is a short option of the table, so the two codes cannot be mistaken for
    // one. optind has already moved on, which is why the argument at fault is the one before it.
    if (code == '?' || code == ':')
      refuse(o, refusal(code, optopt, argv[optind - 1]));
    const optdef* d = code >= LONGCODE ? &optdefs[code - LONGCODE] : nullptr;
    // Runs only for a short option; the test for null stops the search at the first match. A match
    // is certain, since the letters getopt_long accepts were taken from this same table.
    for (const optdef& s : optdefs)
      if (d == nullptr && s.shortname == code) d = &s;
    // optarg is null when the option came without a value. Acting right away makes a later option
    // override an earlier one, and makes the first bad value the one reported.
    takeoption(o, *d, optarg);
  }
  // What follows "--".
  if (optind < argc) stray(argv[optind]);
}

// Turns the C-style answer of filexists into a bool for the checks below.
bool exists(const std::string& name) { return filexists(name.c_str()) != 0; }

// A run that goes on from the checkpoint of its results file keeps the
// outputs it finds.
bool resuming(const runoptions& o) { return o.resume && exists(o.results); }

// An existing file the run would write, with no say on what to do with it.
[[noreturn]] void refuseexisting(const char* name, const char* desc,
                                 const char* how) {
  // Thrown directly and not through refuse: the text already says which option helps, so the
  // pointer to --help is left out.
  throw vornix::OptionError(format(
      "ERROR: the %s \"%s\" already exists;\n"
      "       it is left as it is: give %s to say what to do with it\n",
      desc, name, how));
}

// The refusal of a count given for a schedule that does not read that many
// files' entries ("" when none is).
std::string unusedcounts(const runoptions& o, boolean usestrees,
                         boolean usesdatasets, boolean testing) {
  // Returns the text and leaves the throwing to the caller: checkbatch uses it before anything is
  // opened, and checkunusedcounts uses it for a Schedule it is handed. --trees=all counts as a
  // given number of trees.
  if ((o.numtrees || o.alltrees) && !usestrees)
    return refusaltext(
        o,
        "--trees is given, but the schedule reads only one tree\n"
        "       (choose a schedule with multiple trees, or leave --trees out)");
  if (o.ndatas && !usesdatasets)
    return refusaltext(
        o,
        "--datasets is given, but the schedule reads only one data set\n"
        "       (choose a schedule with multiple data sets, or leave "
        "--datasets out)");
  // The path's and the calibration's settings of a test that is not made
  // would be dropped without a word.
  for (const auto& [given, name] :
       {std::pair{o.lrtnodes.has_value(), "--lrt-nodes"},
        std::pair{o.lrtsweeps.has_value(), "--lrt-sweeps"},
        std::pair{o.calibration.has_value(), "--calibration"}})
    if (given && !testing)
      return refusaltext(
          o, format("%s is given, but the run makes no test of independence\n"
                    "       (give --test, or leave %s out)",
                    name, name));
  // An empty text means no fault, the convention that countsfault and chainsfault follow too.
  return "";
}

// Every check that the dialogue would otherwise make, made before anything
// is opened, for a run that reads nothing from standard input.
void checkbatch(const runoptions& o) {
  // Row 0 stands in when no schedule was given. parseoptions has by now filled in the "trees"
  // schedule for a bare --trees=all, so that case does not end up on row 0.
  const schedulerow& s = schedulerows[o.schedule.value_or(0)];
  if (!o.seed) refuse(o, "--yes needs the random number seed (--seed=N, odd)");
  // --trees=all satisfies this, since the trees are then counted from the file.
  if (s.multrees && !o.numtrees && !o.alltrees)
    refuse(o, format("--yes with the schedule %s needs the number of trees "
                     "(--trees=N)",
                     s.name));
  if (s.muldata && !o.ndatas)
    refuse(o, format("--yes with the schedule %s needs the number of data "
                     "sets (--datasets=N)",
                     s.name));
  // Options that were not given are judged by the values of a fresh Settings. The checks run in
  // turn and the first fault is kept, so a later one is tried only while the text is empty.
  std::string fault = unusedcounts(o, s.multrees, s.muldata,
                                   o.testing.value_or(Settings().testing));
  if (fault.empty())
    fault = chainsfault(o.testing.value_or(Settings().testing),
                        o.cycles.value_or(Settings().cycles));
  // With --trees=all the counts are checked once the trees are counted.
  if (fault.empty() && !o.alltrees)
    fault = countsfault(s, o.numtrees.value_or(1), o.ndatas.value_or(1));
  // These texts are complete messages already, so they are thrown as they are; refuse would put a
  // second "ERROR:" in front.
  if (!fault.empty()) throw vornix::OptionError(fault);

  struct input {
    // A reference into the options object, which outlives this local table.
    const std::string& given;
    const char* name;
    const char* desc;
    // The weights file is looked for only when --test is on; the two other inputs have to exist in
    // each batch run.
    bool needed;
  };
  const input inputs[] = {
      {o.infile, "infile", "input file", true},
      {o.intree, "intree", "input tree file", true},
      {o.weights, "weights", "weights file", o.testing.value_or(0) != 0},
  };
  for (const input& in : inputs) {
    // Checks the default name when no option named the file. A table given with --data is covered
    // too, because its name is stored in infile.
    const char* name = optionfilename(in.given, in.name);
    if (in.needed && !exists(name))
      throw vornix::OptionError(format("%s: can't find %s \"%s\"\n",
                                       o.command.c_str(), in.desc, name));
  }
  const char* out = optionfilename(o.outfile, "outfile");
  // --replace, --append or a real resumption lets an existing report pass. --resume alone is not
  // enough: without its results file on disk the run is treated as a new one and the report is
  // protected.
  if (!o.replace && !o.append && !resuming(o) && exists(out))
    refuseexisting(out, "output file", "--replace or --append");
}

// The output file is never one of the inputs; the results file and the
// trace are never one of the run's other files, and never overwritten unless
// --replace says so.
void checkrecords(const runoptions& o) {
  // The order matters: the report stands last, and the code below takes it as others[3] and the
  // three inputs as 0 to 2. Default names take part as well, so --results=weights is refused even
  // in a run without the test.
  const char* others[] = {optionfilename(o.infile, "infile"),
                          optionfilename(o.intree, "intree"),
                          optionfilename(o.weights, "weights"),
                          optionfilename(o.outfile, "outfile")};
  struct record {
    const std::string& name;
    const char* opt;
    const char* desc;
  };
  const record records[] = {{o.results, "results", "results file"},
                            {o.trace, "trace", "trace file"},
                            {o.log, "log", "log file"},
                            {o.table, "table", "table file"}};
  for (const record& r : records) {
    // An output that was not asked for has an empty name and is not written, so there is nothing
    // to compare.
    if (r.name.empty()) continue;
    for (const char* other : others)
      if (r.name == other)
        refuse(o, format("--%s: \"%s\" is already one of the run's files",
                         r.opt, r.name.c_str()));
    // --append does not help here, as it speaks for the report alone; an existing record file
    // needs --replace or a resumed run.
    if (!o.replace && !resuming(o) && exists(r.name))
      refuseexisting(r.name.c_str(), r.desc, "--replace");
  }
  const char* out = others[3];
  // Only the three inputs are compared, because index 3 is the report itself. With --append or
  // --replace the run would otherwise write into the data it reads.
  for (int i = 0; i < 3; i++)
    if (std::strcmp(out, others[i]) == 0)
      refuse(o, format("--outfile: \"%s\" is one of the run's input files",
                       out));
  // The loop above compares each record with the inputs and the report but not with the other
  // records; those pairs are compared here and in the tests further down.
  if (!o.table.empty() && (o.table == o.results || o.table == o.trace))
    refuse(o, format("--table names the same file as --%s: \"%s\"",
                     o.table == o.results ? "results" : "trace", o.table.c_str()));
  if (!o.plots.empty()) {
    for (const char* other : others)
      if (o.plots == other)
        refuse(o, format("--plots: \"%s\" is already one of the run's files",
                         o.plots.c_str()));
    // An unset results or trace name is empty and cannot equal the plots folder, which is known
    // here not to be empty.
    if (o.plots == o.results || o.plots == o.trace)
      refuse(o, format("--plots: \"%s\" is already one of the run's files",
                       o.plots.c_str()));
    // Picks the form of is_directory that does not throw. If the look-up fails, the answer is
    // false and the name is refused as not being a folder.
    std::error_code ec;
    // A name that does not exist yet passes, since the folder is made when missing.
    if (exists(o.plots) && !std::filesystem::is_directory(o.plots, ec))
      refuse(o, format("--plots: \"%s\" is a file, not a folder",
                       o.plots.c_str()));
    // The pictures of the first case stand for those of the run.
    const std::string first =
        (std::filesystem::path(o.plots) / "case1_correlations.svg").string();
    if (!o.replace && !resuming(o) && exists(first))
      refuseexisting(first.c_str(), "plot file", "--replace");
  }
  // The test for an empty name is needed because two outputs that are both left out would compare
  // equal.
  if (!o.results.empty() && o.results == o.trace)
    refuse(o, format("--results and --trace name the same file \"%s\"",
                     o.results.c_str()));
  // The same guard: with no log asked for, its empty name would match any other output left out.
  if (!o.log.empty() && (o.log == o.results || o.log == o.trace ||
                         o.log == o.plots))
    refuse(o, format("--log: \"%s\" is already one of the run's files",
                     o.log.c_str()));
}

// The outputs --prefix names, where their own options do not.
void nameoutputs(runoptions& o) {
  // Has to run before checkbatch and checkrecords, so that the names made here get the same checks
  // as names given by hand.
  if (!o.prefix.empty()) {
    struct output {
      std::string runoptions::*field;
      const char* suffix;
    };
    // The table file is not in this list: a prefix does not switch it on, and it is written only
    // when --table names it.
    const output outputs[] = {{&runoptions::outfile, ".report"},
                              {&runoptions::results, ".results.json"},
                              {&runoptions::trace, ".trace.tsv"},
                              {&runoptions::log, ".log"},
                              {&runoptions::plots, ".plots"}};
    // With the prefix "run1" and --trace=t.tsv the report becomes "run1.report" while the trace
    // stays "t.tsv". The length is checked again for each name, because a prefix that fits may be
    // too long once its suffix is added.
    for (const output& out : outputs)
      if ((o.*out.field).empty())
        o.*out.field = filevalue(o, "prefix", (o.prefix + out.suffix).c_str());
  }
  // Tested after the prefix has been applied, since --prefix gives the results file a name as
  // well.
  if (o.resume && o.results.empty())
    refuse(o,
           "--resume needs the results file of the run to go on from\n"
           "       (--prefix=NAME or --results=FILE)");
}

}  // namespace

// The pointer may lead into the given string, so it is good only while that string lives and is
// left unchanged. An empty string counts as not given.
const char* optionfilename(const std::string& given, const char* defaultname) {
  return given.empty() ? defaultname : given.c_str();
}

// The order of the steps matters: all options are read first, then the values that follow from
// others are filled in, and only then are the combinations and the files on disk checked. A faulty
// combination is therefore found wherever its options stand.
runoptions parseoptions(int argc, char** argv) {
  runoptions o;
  // Without arguments everything stays unset and none of the checks below is made; the dialogue
  // then asks for what is needed.
  if (argc <= 1) return o;
  // Comes before the reading, because refusals and the help text quote it.
  o.command = get_command_name(argv[0]);
  readarguments(o, argc, argv);
  // --trees=all alone asks for every tree of the file: the schedule of
  // multiple trees.
  if (o.alltrees && !o.schedule)
    o.schedule = findname(schedulerows, [](const schedulerow& s) { return s.name; }, "trees",
                          false);
  nameoutputs(o);
  // Looked at after the whole line has been read, so the order of the two options makes no
  // difference.
  if (o.replace && o.append)
    refuse(o, "--replace and --append cannot both be given");
  // Only a run without the menu has to be complete at this point; otherwise the dialogue can still
  // supply a missing seed, count or file.
  if (o.yes) checkbatch(o);
  // Made with or without --yes, after the batch checks, so in a batch run a missing input is
  // reported before a clash of names.
  checkrecords(o);
  return o;
}

// Copies only what was given, so the other settings keep the values cfg came with. The tests ask
// whether a value is present, not whether it is nonzero: --burnin=0 and --no-progress are both
// applied.
void applyoptions(const runoptions& o, RunConfig& cfg) {
  Settings& st = cfg.settings;
  if (o.discrete) st.discrete = *o.discrete;
  if (o.continuous) st.continuous = *o.continuous;
  if (o.burnin) st.burnin = *o.burnin;
  if (o.cycles) st.cycles = *o.cycles;
  if (o.steps) st.steps = *o.steps;
  if (o.fsteps) st.fsteps = *o.fsteps;
  if (o.stepsize) st.stepsize = *o.stepsize;
  if (o.testing) st.testing = *o.testing;
  if (o.lrtnodes) st.lrt_nodes = *o.lrtnodes;
  if (o.lrtsweeps) st.lrt_sweeps = *o.lrtsweeps;
  if (o.calibration) st.calibration = *o.calibration;
  if (o.printdata) st.printdata = *o.printdata;
  if (o.progress) st.progress = *o.progress;
  if (o.schedule) cfg.schedule.row = *o.schedule;
  // Both flags are written whenever a type was given, so "none" clears an ansi flag that was on
  // before.
  if (o.terminal) {
    cfg.terminal.ibmpc = *o.terminal == 0;
    cfg.terminal.ansi = *o.terminal == 1;
  }
}

// Makes the check of checkbatch on the Schedule and test setting it is handed, which need not be
// the ones on the command line.
void checkunusedcounts(const runoptions& o, const Schedule& sched, bool testing) {
  std::string fault =
      unusedcounts(o, sched.flags().multrees, sched.flags().muldata, testing);
  if (!fault.empty()) throw vornix::OptionError(fault);
}

const char* schedulename(const Schedule& sched) { return sched.flags().name; }

const char* terminalname(const Terminal& t) {
  // The ibmpc flag is looked at first and decides when both are set; with neither set the name is
  // "none".
  return terminalnames[t.ibmpc ? 0 : (t.ansi ? 1 : 2)];
}

std::string countsfault(const schedulerow& s, long numtrees, long ndatas) {
  // Counts have to divide only when trees and data sets both vary and are grouped one within the
  // other. A crossed schedule pairs them all, so any two counts do.
  if (!s.multrees || !s.muldata || s.cross) return "";
  const char* many = nullptr;  // what must be a multiple of the other
  const char* few = nullptr;
  // Each tree gets an equal share of the data sets: 12 data sets for 4 trees make 3 each, while 10
  // leave a remainder of 2 and are refused. The divisor must not be zero, which the lower limit of
  // 1 on both options ensures for counts given there.
  if (s.datawithin && ndatas % numtrees != 0) {
    many = "data sets";
    few = "trees";
  } else if (s.treeswithin && numtrees % ndatas != 0) {
    many = "trees";
    few = "data sets";
  } else {
    return "";
  }
  // The message names the two kinds in the order the rule needs, but gives the numbers with the
  // data sets first in either case.
  return format(
      "ERROR: In this case, the number of %s\n"
      "       must be a multiple of the number of %s\n"
      "       but there are %ld data sets and %ld trees\n",
      many, few, ndatas, numtrees);
}

std::string chainsfault(bool testing, long chains) {
  // The test compares the last unconstrained estimate with the estimate of
  // the next-to-last constrained chain, so a pass needs two chains.
  if (!testing || chains >= 2) return "";
  return format(
      "\nERROR: the test of independence needs at least two chains in each "
      "pass,\n       but %ld chain was asked for\n\n",
      chains);
}

}  // namespace ondrel

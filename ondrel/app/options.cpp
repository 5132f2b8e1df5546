// Command-line options.  The parser is a small one of our own: GNU-style long
// options (--name=value or --name value, unique prefixes accepted), a few
// short ones (-B 10, -B10, grouped -yB10), and "--" to end the options.
#include "ondrel/app/options.h"

#include "ondrel/app/case_pool.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ondrel/out/results.h"

namespace ondrel {

runoptions options;

namespace {

constexpr int nschedulerows = nschedules;

const char* const terminalnames[] = {"ibmpc", "ansi", "none"};

enum optid {
  O_DISCRETE, O_NODISCRETE, O_CONTINUOUS, O_NOCONTINUOUS, O_BURNIN, O_CHAINS,
  O_STEPS, O_FSTEPS, O_PROPOSAL, O_TEST, O_NOTEST, O_SCHEDULE, O_TREES,
  O_DATASETS, O_PRINTDATA, O_NOPRINTDATA, O_PROGRESS, O_NOPROGRESS,
  O_TERMINAL, O_SEED, O_INFILE, O_INTREE, O_WEIGHTS, O_OUTFILE, O_REPLACE,
  O_APPEND, O_RESULTS, O_TRACE, O_THREADS, O_YES, O_HELP, O_VERSION
};

enum argkind { NOARG, REQUIRED, OPTIONAL };

struct optdef {
  const char* name;
  argkind kind;
  optid id;
  char shortname;  // '\0' for none
};

const optdef optdefs[] = {
    {"discrete", OPTIONAL, O_DISCRETE, '\0'},
    {"no-discrete", NOARG, O_NODISCRETE, '\0'},
    {"continuous", OPTIONAL, O_CONTINUOUS, '\0'},
    {"no-continuous", NOARG, O_NOCONTINUOUS, '\0'},
    {"burnin", REQUIRED, O_BURNIN, 'B'},
    {"chains", REQUIRED, O_CHAINS, 'N'},
    {"steps", REQUIRED, O_STEPS, 'S'},
    {"final-steps", REQUIRED, O_FSTEPS, 'F'},
    {"proposal", REQUIRED, O_PROPOSAL, 'P'},
    {"test", OPTIONAL, O_TEST, '\0'},
    {"no-test", NOARG, O_NOTEST, '\0'},
    {"schedule", REQUIRED, O_SCHEDULE, 'M'},
    {"trees", REQUIRED, O_TREES, '\0'},
    {"datasets", REQUIRED, O_DATASETS, '\0'},
    {"print-data", OPTIONAL, O_PRINTDATA, '\0'},
    {"no-print-data", NOARG, O_NOPRINTDATA, '\0'},
    {"progress", OPTIONAL, O_PROGRESS, '\0'},
    {"no-progress", NOARG, O_NOPROGRESS, '\0'},
    {"terminal", REQUIRED, O_TERMINAL, '\0'},
    {"seed", REQUIRED, O_SEED, '\0'},
    {"infile", REQUIRED, O_INFILE, '\0'},
    {"intree", REQUIRED, O_INTREE, '\0'},
    {"weights", REQUIRED, O_WEIGHTS, '\0'},
    {"outfile", REQUIRED, O_OUTFILE, '\0'},
    {"replace", NOARG, O_REPLACE, '\0'},
    {"append", NOARG, O_APPEND, '\0'},
    {"results", REQUIRED, O_RESULTS, '\0'},
    {"trace", REQUIRED, O_TRACE, '\0'},
    {"threads", REQUIRED, O_THREADS, '\0'},
    {"yes", NOARG, O_YES, 'y'},
    {"help", NOARG, O_HELP, 'h'},
    {"version", NOARG, O_VERSION, 'V'},
};

const char* progname = "ondrel";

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
    "  -M, --schedule=NAME        how data sets and trees make up the cases (M):\n"
    "                               one                one data set, one tree\n"
    "                               trees              one data set, multiple trees\n"
    "                               datasets           multiple data sets, same tree\n"
    "                               datasets-x-trees   data sets x trees\n"
    "                               trees-x-datasets   trees x data sets\n"
    "                               trees-per-dataset  multiple trees per data set\n"
    "                               datasets-per-tree  multiple data sets per tree\n"
    "      --trees=N              number of trees in the tree file\n"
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
    "      --intree=FILE          trees (default intree)\n"
    "      --weights=FILE         character sets for the test (default weights)\n"
    "      --outfile=FILE         the report (default outfile)\n"
    "      --replace              replace existing output files (the report,\n"
    "                             the results file and the trace)\n"
    "      --append               append the report to an existing output file\n"
    "      --results=FILE         write the settings and estimates as JSON\n"
    "      --trace=FILE           write one tab-separated row per chain\n"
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
    "With --yes the seed and the counts the schedule needs must be given, the\n"
    "input files must exist, and an existing output file is refused unless\n"
    "--replace or --append says what to do with it.\n"
    "Exit status: 0 after a complete run, 255 after an error.\n";

// Ends the run for a bad command line, before anything has been opened.
[[noreturn]] void optionerror(const char* fmt, const char* a = "",
                              const char* b = "") {
  std::printf("ERROR: ");
  std::printf(fmt, a, b);
  std::printf("\n       (%s --help lists the options)\n", progname);
  exxit(-1);
}

// A whole number, the whole text, within the range of long.
bool parselong(const char* text, long* value) {
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

long longvalue(const char* opt, const char* text, long least,
               const char* what) {
  long v = 0;
  if (!parselong(text, &v) || v < least) {
    std::printf("ERROR: --%s: %s, not \"%s\"", opt, what, text);
    std::printf("\n       (%s --help lists the options)\n", progname);
    exxit(-1);
  }
  return v;
}

boolean yesnovalue(const char* opt, const char* text) {
  if (text == nullptr) return 1;
  static const char* const yes[] = {"yes", "y", "true", "on", "1"};
  static const char* const no[] = {"no", "n", "false", "off", "0"};
  for (const char* w : yes)
    if (strcasecmp(text, w) == 0) return 1;
  for (const char* w : no)
    if (strcasecmp(text, w) == 0) return 0;
  std::printf("ERROR: --%s: the value must be yes or no, not \"%s\"", opt, text);
  std::printf("\n       (%s --help lists the options)\n", progname);
  exxit(-1);
}

void setfile(std::string* where, const char* opt, const char* text) {
  if (*text == '\0') optionerror("--%s: the file name is empty", opt);
  if (std::strlen(text) >= static_cast<std::size_t>(FNMLNGTH))
    optionerror("--%s: the file name is longer than 199 characters", opt);
  *where = text;
}

[[noreturn]] void usage() {
  std::printf(usagetext, progname);
  exxit(0);
}

[[noreturn]] void version() {
  std::printf("ondrel %s\n", VERSION);
  exxit(0);
}

// Acts on one option; value is null when none was given.
void takeoption(const optdef& d, const char* value) {
  const char* n = d.name;
  switch (d.id) {
    case O_DISCRETE: options.discrete = yesnovalue(n, value); break;
    case O_NODISCRETE: options.discrete = 0; break;
    case O_CONTINUOUS: options.continuous = yesnovalue(n, value); break;
    case O_NOCONTINUOUS: options.continuous = 0; break;
    case O_TEST: options.testing = yesnovalue(n, value); break;
    case O_NOTEST: options.testing = 0; break;
    case O_PRINTDATA: options.printdata = yesnovalue(n, value); break;
    case O_NOPRINTDATA: options.printdata = 0; break;
    case O_PROGRESS: options.progress = yesnovalue(n, value); break;
    case O_NOPROGRESS: options.progress = 0; break;
    case O_BURNIN:
      options.burnin = longvalue(
          n, value, 0, "the number of burn-in steps must be nonnegative");
      break;
    case O_CHAINS:
      options.cycles = longvalue(
          n, value, 1, "the number of sampling chains must be positive");
      break;
    case O_STEPS:
      options.steps = longvalue(
          n, value, 1, "the number of steps in each chain must be positive");
      break;
    case O_FSTEPS:
      options.fsteps = longvalue(
          n, value, 1,
          "the number of steps in the final testing chain must be positive");
      break;
    case O_TREES:
      options.numtrees =
          longvalue(n, value, 1, "the number of trees must be at least 1");
      break;
    case O_DATASETS:
      options.ndatas =
          longvalue(n, value, 1, "the number of data sets must be at least 1");
      break;
    case O_PROPOSAL: {
      char* end = nullptr;
      double v = *value == '\0' ? 0.0 : std::strtod(value, &end);
      if (*value == '\0' || *end != '\0' || !std::isfinite(v) || !(v > 0.0))
        optionerror(
            "--proposal: the size of steps in the Metropolis proposal must "
            "be a positive number, not \"%s\"",
            value);
      options.stepsize = v;
      break;
    }
    case O_THREADS: {
      if (std::strcmp(value, "auto") == 0) {
        options.threads = available_cores();
        break;
      }
      const long v = longvalue(n, value, 1,
                               "the number of threads must be a whole number"
                               " of at least 1, or auto");
      options.threads = static_cast<unsigned>(v > 1024 ? 1024 : v);
      break;
    }
    case O_SEED: {
      long v = 0;
      if (!parselong(value, &v) || v <= 0 || v % 2 == 0)
        optionerror(
            "--seed: the random number seed must be an odd positive whole "
            "number, not \"%s\"",
            value);
      options.seed = v;
      break;
    }
    case O_SCHEDULE: {
      for (int i = 0; i < nschedulerows; i++)
        if (std::strcmp(value, schedulerows[i].name) == 0) {
          options.schedule = i;
          return;
        }
      optionerror(
          "--schedule: \"%s\" is not a schedule; use one of one, trees,\n"
          "       datasets, datasets-x-trees, trees-x-datasets,\n"
          "       trees-per-dataset or datasets-per-tree",
          value);
    }
    case O_TERMINAL: {
      for (int i = 0; i < 3; i++)
        if (strcasecmp(value, terminalnames[i]) == 0) {
          options.terminal = i;
          return;
        }
      optionerror("--terminal: the type must be ibmpc, ansi or none, not \"%s\"",
                  value);
    }
    case O_INFILE: setfile(&options.infile, n, value); break;
    case O_INTREE: setfile(&options.intree, n, value); break;
    case O_WEIGHTS: setfile(&options.weights, n, value); break;
    case O_OUTFILE: setfile(&options.outfile, n, value); break;
    case O_RESULTS: setfile(&options.results, n, value); break;
    case O_TRACE: setfile(&options.trace, n, value); break;
    case O_REPLACE: options.replace = true; break;
    case O_APPEND: options.append = true; break;
    case O_YES: options.yes = true; break;
    case O_HELP: usage();
    case O_VERSION: version();
  }
}

// The long option named by the text up to its '=' (or its end): an exact
// name, else the one name it is a prefix of.
const optdef& findlong(const char* arg, std::size_t len) {
  const optdef* found = nullptr;
  int matches = 0;
  for (const optdef& d : optdefs) {
    if (std::strncmp(d.name, arg, len) != 0) continue;
    if (std::strlen(d.name) == len) return d;
    found = &d;
    matches++;
  }
  std::string name(arg, len);
  if (matches == 0) optionerror("unknown option \"--%s\"", name.c_str());
  if (matches > 1) optionerror("option \"--%s\" is ambiguous", name.c_str());
  return *found;
}

const optdef* findshort(char c) {
  for (const optdef& d : optdefs)
    if (d.shortname == c) return &d;
  return nullptr;
}

// The flags of row i of the schedule table.
const schedulerow& optionschedule() {
  return schedulerows[options.schedule.value_or(0)];
}

bool exists(const std::string& name) { return filexists(name.c_str()) != 0; }

// An existing file the run would write, with no say on what to do with it.
[[noreturn]] void refuseexisting(const char* name, const char* desc,
                                 const char* how) {
  std::printf("ERROR: the %s \"%s\" already exists;\n", desc, name);
  std::printf("       it is left as it is: give %s to say what to do with it\n",
              how);
  exxit(-1);
}

// A count given for a schedule that does not read that many files' entries.
void checkcountsfor(boolean usestrees, boolean usesdatasets) {
  if (options.numtrees && !usestrees)
    optionerror(
        "--trees is given, but the schedule reads only one tree\n"
        "       (choose a schedule with multiple trees, or leave --trees out)");
  if (options.ndatas && !usesdatasets)
    optionerror(
        "--datasets is given, but the schedule reads only one data set\n"
        "       (choose a schedule with multiple data sets, or leave "
        "--datasets out)");
}

// Every check that the dialogue would otherwise make, made before anything
// is opened, for a run that reads nothing from standard input.
void checkbatch() {
  const schedulerow& s = optionschedule();
  if (!options.seed)
    optionerror("--yes needs the random number seed (--seed=N, odd)");
  if (s.multrees && !options.numtrees)
    optionerror("--yes with the schedule %s needs the number of trees (--trees=N)",
                s.name);
  if (s.muldata && !options.ndatas)
    optionerror(
        "--yes with the schedule %s needs the number of data sets "
        "(--datasets=N)",
        s.name);
  checkcountsfor(s.multrees, s.muldata);
  long chains = options.cycles.value_or(cycles);
  if (options.testing.value_or(testing) && chains < 2) {
    std::printf("\nERROR: the test of independence needs at least two chains"
                " in each pass,\n       but %ld chain was asked for\n\n",
                chains);
    exxit(-1);
  }
  if (s.multrees && s.muldata && !s.cross) {
    long t = *options.numtrees, d = *options.ndatas;
    if (s.datawithin && d % t != 0) {
      std::printf("ERROR: In this case, the number of data sets\n");
      std::printf("       must be a multiple of the number of trees\n");
      std::printf("       but there are %ld data sets and %ld trees\n", d, t);
      exxit(-1);
    } else if (s.treeswithin && t % d != 0) {
      std::printf("ERROR: In this case, the number of trees\n");
      std::printf("       must be a multiple of the number of data sets\n");
      std::printf("       but there are %ld data sets and %ld trees\n", d, t);
      exxit(-1);
    }
  }

  struct input {
    const std::string& given;
    const char* name;
    const char* desc;
    bool needed;
  };
  const input inputs[] = {
      {options.infile, "infile", "input file", true},
      {options.intree, "intree", "input tree file", true},
      {options.weights, "weights", "weights file",
       options.testing.value_or(0) != 0},
  };
  for (const input& in : inputs) {
    const char* name = optionfilename(in.given, in.name);
    if (in.needed && !exists(name)) {
      std::printf("%s: can't find %s \"%s\"\n", progname, in.desc, name);
      exxit(-1);
    }
  }
  const char* out = optionfilename(options.outfile, "outfile");
  if (!options.replace && !options.append && exists(out))
    refuseexisting(out, "output file", "--replace or --append");
}

// The output file is never one of the inputs; the results file and the
// trace are never one of the run's other files, and never overwritten unless
// --replace says so.
void checkrecords() {
  const char* others[] = {optionfilename(options.infile, "infile"),
                          optionfilename(options.intree, "intree"),
                          optionfilename(options.weights, "weights"),
                          optionfilename(options.outfile, "outfile")};
  struct record {
    const std::string& name;
    const char* opt;
    const char* desc;
  };
  const record records[] = {{options.results, "results", "results file"},
                            {options.trace, "trace", "trace file"}};
  for (const record& r : records) {
    if (r.name.empty()) continue;
    for (const char* o : others)
      if (r.name == o)
        optionerror("--%s: \"%s\" is already one of the run's files", r.opt,
                    r.name.c_str());
    if (!options.replace && exists(r.name))
      refuseexisting(r.name.c_str(), r.desc, "--replace");
  }
  const char* out = others[3];
  for (int i = 0; i < 3; i++)
    if (std::strcmp(out, others[i]) == 0)
      optionerror("--outfile: \"%s\" is one of the run's input files", out);
  if (!options.results.empty() && options.results == options.trace)
    optionerror("--results and --trace name the same file \"%s\"",
                options.results.c_str());
}

}  // namespace

const char* optionfilename(const std::string& given, const char* defaultname) {
  return given.empty() ? defaultname : given.c_str();
}

void parseoptions(int argc, char** argv) {
  if (argc <= 1) return;
  progname = get_command_name(argv[0]);
  bool endofoptions = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (!endofoptions && std::strcmp(arg, "--") == 0) {
      endofoptions = true;
      continue;
    }
    if (endofoptions || arg[0] != '-' || arg[1] == '\0')
      optionerror("unexpected argument \"%s\" (the program takes only options)",
                  arg);
    if (arg[1] == '-') {
      const char* name = arg + 2;
      const char* eq = std::strchr(name, '=');
      std::size_t len = eq ? static_cast<std::size_t>(eq - name)
                           : std::strlen(name);
      const optdef& d = findlong(name, len);
      const char* value = eq ? eq + 1 : nullptr;
      if (d.kind == NOARG && value != nullptr)
        optionerror("option \"--%s\" takes no value", d.name);
      if (d.kind == REQUIRED && value == nullptr) {
        if (i + 1 >= argc) optionerror("option \"--%s\" needs a value", d.name);
        value = argv[++i];
      }
      takeoption(d, value);
      continue;
    }
    for (const char* c = arg + 1; *c != '\0'; c++) {
      const optdef* d = findshort(*c);
      if (d == nullptr) {
        char s[2] = {*c, '\0'};
        optionerror("unknown option \"-%s\"", s);
      }
      if (d->kind != REQUIRED) {
        takeoption(*d, nullptr);
        continue;
      }
      const char* value = c + 1;
      if (*value == '\0') {
        if (i + 1 >= argc) optionerror("option \"-%s\" needs a value",
                                       std::string(1, *c).c_str());
        value = argv[++i];
      }
      takeoption(*d, value);
      break;
    }
  }

  if (options.replace && options.append)
    optionerror("--replace and --append cannot both be given");
  if (options.yes) checkbatch();
  checkrecords();

  // The file dialogue follows what the options said: no overwrite question
  // when --replace or --append answers it, and no dialogue at all with --yes.
  if (options.replace) openfile_overwrite = 'R';
  if (options.append) openfile_overwrite = 'A';
  if (options.yes) openfile_nodialogue = 1;
  if (options.seed) seed_option = *options.seed;
  recording = !options.results.empty() || !options.trace.empty();
}

void applyoptions() {
  if (options.discrete) discrete = *options.discrete;
  if (options.continuous) continuous = *options.continuous;
  if (options.burnin) burnin = *options.burnin;
  if (options.cycles) cycles = *options.cycles;
  if (options.steps) steps = *options.steps;
  if (options.fsteps) fsteps = *options.fsteps;
  if (options.stepsize) stepsize = *options.stepsize;
  if (options.testing) testing = *options.testing;
  if (options.printdata) printdata = *options.printdata;
  if (options.progress) progress = *options.progress;
  if (options.schedule) {
    const schedulerow& s = schedulerows[*options.schedule];
    multrees = s.multrees;
    muldata = s.muldata;
    cross = s.cross;
    treeswithin = s.treeswithin;
    datawithin = s.datawithin;
  }
  if (options.terminal) {
    ibmpc = *options.terminal == 0;
    ansi = *options.terminal == 1;
  }
}

boolean skipmenu() { return options.yes; }

boolean optiontrees(long* n) {
  if (!options.numtrees) return 0;
  *n = *options.numtrees;
  return 1;
}

boolean optiondatasets(long* n) {
  if (!options.ndatas) return 0;
  *n = *options.ndatas;
  return 1;
}

void checkunusedcounts() { checkcountsfor(multrees, muldata); }

const char* schedulename() {
  for (const schedulerow& s : schedulerows)
    if (s.multrees == multrees && s.muldata == muldata && s.cross == cross &&
        s.treeswithin == treeswithin && s.datawithin == datawithin)
      return s.name;
  return schedulerows[0].name;
}

const char* terminalname() {
  return ibmpc ? terminalnames[0] : (ansi ? terminalnames[1] : terminalnames[2]);
}

}  // namespace ondrel

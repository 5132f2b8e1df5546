// The run settings and the settings menu.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vornix/vornix.h"
#include "ondrel/app/config.h"
#include "ondrel/app/options.h"

namespace ondrel {

namespace {

const char* yesno(bool b) { return b ? "Yes" : "No"; }

// Throws away the rest of the current input line, its line end included.
void skiprestofline() {
  int c;
  do {
    c = std::getchar();
  } while (c != '\n' && c != EOF);
}

// One menu reply: the first character of the line, blanks not skipped; the
// rest of the line is thrown away.  An empty line gives its line end as the
// reply, and the next line is a new reply.
char readmenureply() {
  std::fflush(stdout);
  int c = std::getchar();
  if (c == EOF) throw vornix::end_of_answers();
  if (c != '\n') skiprestofline();
  return static_cast<char>(c);
}

// A number as the answer to a question: white space and empty lines
// before it are skipped, the rest of its line is thrown away.  An answer
// that does not begin with a number leaves *value as it was, and its line
// is thrown away too.  A number beyond what the value can hold (which the
// command line refuses too) also leaves *value as it was, and is told
// apart: the result is false, and a note on standard error says so.
template <class T>
bool readnumber(const char* format, T* value) {
  std::fflush(stdout);
  T got;
  errno = 0;
  const int n = std::scanf(format, &got);
  if (n == EOF) throw vornix::end_of_answers();
  const bool range = errno != ERANGE;
  if (n == 1 && range) *value = got;
  skiprestofline();
  if (n == 1 && !range)
    std::fputs("That number is beyond the range the program can hold.\n", stderr);
  return n != 1 || range;
}

bool readlong(long* value) { return readnumber("%ld", value); }
bool readdouble(double* value) { return readnumber("%lf", value); }

void printtitle(FILE* f) {
  std::fprintf(f, "\nOndrel");
  std::fprintf(f, " method version %s\n\n", VERSION);
}

void printmenu(const RunConfig& cfg) {
  const Settings& st = cfg.settings;
  printtitle(stdout);
  std::printf("Settings for this run:\n");
  std::printf("  D                     Discrete characters?  %s\n",
              yesno(st.discrete));
  std::printf("  C                   Continuous characters?  %s\n",
              yesno(st.continuous));
  std::printf("  B                           Burn-in steps?  %ld\n", st.burnin);
  std::printf("  N                   How many chains to run  %ld\n", st.cycles);
  std::printf("  S            Length in steps of each chain  %ld\n", st.steps);
  if (st.testing)
    std::printf("  F   Length in steps of final testing chain  %ld\n", st.fsteps);
  std::printf("  P    Size of proposal in Metropolis update  %f\n", st.stepsize);
  std::printf("  T  LRT test of independence of characters?  %s\n",
              yesno(st.testing));
  std::printf("  M     Multiple trees?  Multiple data sets?%s\n",
              cfg.schedule.flags().text);
  std::printf("  0      Terminal type (IBM PC, ANSI, none)?  %s\n",
              cfg.terminal.ibmpc ? "IBM PC" : (cfg.terminal.ansi ? "ANSI" : "(none)"));
  std::printf("  1       Print out the data at start of run  %s\n",
              yesno(st.printdata));
  std::printf("  2             Show progress of each chain?  %s\n",
              yesno(st.progress));
  std::printf("\n  Y to accept these or type the letter for one to change\n");
}

// Asks a whole-number question until the answer is at least `least`; every
// answer counts towards the limit of ten.
void asklong(const char* question, long* value, long least,
             long* loopcount) {
  bool held = true;
  do {
    std::printf("%s\n", question);
    held = readlong(value);
    countup(loopcount, 10);
  } while (!held || *value < least);
}

// Asks a number of trees or data sets; a count below 1 ends the run.
void askcount(const char* question, long* value, const char* what) {
  std::printf("%s\n", question);
  if (!readlong(value))
    throw vornix::DialogueError(
        vornix::format("ERROR: the number of %s is too large\n", what));
  if (*value < 1)
    throw vornix::DialogueError(
        vornix::format("ERROR: the number of %s must be at least 1\n", what));
}

}  // namespace

void getoptions(RunConfig& cfg, const runoptions& o, FILE* report) {
  printtitle(report);
  std::printf("\n");
  cfg = RunConfig();
  applyoptions(o, cfg);  // values given on the command line, if any
  Settings& st = cfg.settings;
  Schedule& sched = cfg.schedule;

  bool done = o.yes;  // --yes accepts them without the menu
  while (!done) {
    long loopcount = 0;
    cleerhome(cfg.terminal.ibmpc, cfg.terminal.ansi);
    printmenu(cfg);
    char ch = readmenureply();
    uppercase(&ch);
    if (ch == 'Y') {
      done = true;
      continue;
    }
    if (ch == '\0' || std::strchr("CDBNSFMTP012", ch) == nullptr) {
      std::printf("Not a possible option!\n");
      continue;
    }
    switch (ch) {
      case 'D':
        st.discrete = !st.discrete;
        break;
      case 'C':
        st.continuous = !st.continuous;
        break;
      case 'T':
        st.testing = !st.testing;
        break;
      case '1':
        st.printdata = !st.printdata;
        break;
      case '2':
        st.progress = !st.progress;
        break;
      case '0': {
        boolean ibmpc = cfg.terminal.ibmpc, ansi = cfg.terminal.ansi;
        initterminal(&ibmpc, &ansi);
        cfg.terminal.ibmpc = ibmpc;
        cfg.terminal.ansi = ansi;
        break;
      }
      case 'M':
        sched.row = (sched.row + 1) % nschedules;
        break;
      case 'B':
        asklong("Number of burn-in steps (must be nonnegative)?", &st.burnin, 0,
                &loopcount);
        break;
      case 'N':
        asklong("Number of sampling chains (must be positive)?", &st.cycles, 1,
                &loopcount);
        break;
      case 'S':
        asklong("Number of steps in final sampling chain (must be positive)?",
                &st.steps, 1, &loopcount);
        break;
      case 'F':
        asklong("Number of steps in final testing chain (must be positive)?",
                &st.fsteps, 1, &loopcount);
        break;
      case 'P':
        for (bool held = true;;) {
          std::printf("Size of steps in Metropolis proposal (must be positive)?\n");
          std::printf("(bigger moves more effectively but rejects more often)\n");
          held = readdouble(&st.stepsize);
          countup(&loopcount, 10);
          // Only a finite positive size: nan, inf, 1e309 and 1e-320 are
          // refused.
          if (held && st.stepsize > 0.0 && std::isfinite(st.stepsize)) break;
        }
        break;
    }
  }

  const schedulerow& row = sched.flags();
  if (row.multrees) {
    if (o.numtrees)
      sched.numtrees = *o.numtrees;
    else
      askcount("Number of trees?", &sched.numtrees, "trees");
  }
  if (row.muldata) {
    if (o.ndatas)
      sched.ndatas = *o.ndatas;
    else
      askcount("Number of data sets?", &sched.ndatas, "data sets");
  }
  checkunusedcounts(o, sched, st.testing);
  std::string fault = countsfault(row, sched.numtrees, sched.ndatas);
  if (!fault.empty()) throw vornix::DialogueError(fault);
}

}  // namespace ondrel

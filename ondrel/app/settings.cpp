// The run settings and the settings menu.
#include <cstdio>
#include <cstring>

#include "ondrel/ondrel.h"
#include "ondrel/app/options.h"

namespace ondrel {

boolean discrete = 1, continuous = 0;
long burnin = 1000, cycles = 20, steps = 100000, fsteps = 1000000;
double stepsize = 0.1;
boolean testing = 0;
boolean multrees = 0, muldata = 0, cross = 0, treeswithin = 0, datawithin = 0;
long numtrees = 1, ndatas = 1;
boolean printdata = 0, progress = 1;

const schedulerow schedulerows[nschedules] = {
    {"  One data set, one tree", "one", 0, 0, 0, 0, 0},
    {"  One data set, multiple trees", "trees", 1, 0, 0, 0, 0},
    {"  Multiple data sets, same tree", "datasets", 0, 1, 0, 0, 0},
    {"  Data sets x trees", "datasets-x-trees", 1, 1, 1, 1, 0},
    {"  Trees x data sets", "trees-x-datasets", 1, 1, 1, 0, 1},
    {"  Multiple trees per data set", "trees-per-dataset", 1, 1, 0, 1, 0},
    {"  Multiple data sets per tree", "datasets-per-tree", 1, 1, 0, 0, 1},
};

namespace {

const schedulerow* const schedules = schedulerows;

// Row of the schedule table matching the current flags.
int currentschedule() {
  for (int i = 0; i < nschedules; i++) {
    const schedulerow& s = schedules[i];
    if (s.multrees == multrees && s.muldata == muldata && s.cross == cross &&
        s.treeswithin == treeswithin && s.datawithin == datawithin)
      return i;
  }
  return 0;
}

void setschedule(int i) {
  const schedulerow& s = schedules[i];
  multrees = s.multrees;
  muldata = s.muldata;
  cross = s.cross;
  treeswithin = s.treeswithin;
  datawithin = s.datawithin;
}

const char* yesno(boolean b) { return b ? "Yes" : "No"; }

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

// A whole number as the answer to a question: white space and empty lines
// before it are skipped, the rest of its line is thrown away.  An answer
// that does not begin with a number leaves *value as it was, and its line
// is thrown away too.
void readlong(long* value) {
  std::fflush(stdout);
  long got;
  int n = std::scanf("%ld", &got);
  if (n == EOF) throw vornix::end_of_answers();
  if (n == 1) *value = got;
  skiprestofline();
}

void readdouble(double* value) {
  std::fflush(stdout);
  double got;
  int n = std::scanf("%lf", &got);
  if (n == EOF) throw vornix::end_of_answers();
  if (n == 1) *value = got;
  skiprestofline();
}

void setdefaults() {
  discrete = 1;
  continuous = 0;
  burnin = 1000;
  cycles = 20;
  steps = 100000;
  fsteps = 1000000;
  stepsize = 0.1;
  testing = 0;
  setschedule(0);
  numtrees = 1;
  ndatas = 1;
  printdata = 0;
  progress = 1;
}

void printtitle(FILE* f) {
  std::fprintf(f, "\nOndrel");
  std::fprintf(f, " method version %s\n\n", VERSION);
}

void printmenu() {
  printtitle(stdout);
  std::printf("Settings for this run:\n");
  std::printf("  D                     Discrete characters?  %s\n",
              yesno(discrete));
  std::printf("  C                   Continuous characters?  %s\n",
              yesno(continuous));
  std::printf("  B                           Burn-in steps?  %ld\n", burnin);
  std::printf("  N                   How many chains to run  %ld\n", cycles);
  std::printf("  S            Length in steps of each chain  %ld\n", steps);
  if (testing)
    std::printf("  F   Length in steps of final testing chain  %ld\n", fsteps);
  std::printf("  P    Size of proposal in Metropolis update  %f\n", stepsize);
  std::printf("  T  LRT test of independence of characters?  %s\n",
              yesno(testing));
  std::printf("  M     Multiple trees?  Multiple data sets?%s\n",
              schedules[currentschedule()].text);
  std::printf("  0      Terminal type (IBM PC, ANSI, none)?  %s\n",
              ibmpc ? "IBM PC" : (ansi ? "ANSI" : "(none)"));
  std::printf("  1       Print out the data at start of run  %s\n",
              yesno(printdata));
  std::printf("  2             Show progress of each chain?  %s\n",
              yesno(progress));
  std::printf("\n  Y to accept these or type the letter for one to change\n");
}

// Asks a whole-number question until the answer is at least `least`; every
// answer counts towards the limit of ten.
void asklong(const char* question, long* value, long least,
             long* loopcount) {
  do {
    std::printf("%s\n", question);
    readlong(value);
    countup(loopcount, 10);
  } while (*value < least);
}

// Asks a number of trees or data sets; a count below 1 ends the run.
void askcount(const char* question, long* value, const char* what) {
  std::printf("%s\n", question);
  readlong(value);
  if (*value < 1)
    throw vornix::DialogueError(
        vornix::format("ERROR: the number of %s must be at least 1\n", what));
}

}  // namespace

void getoptions() {
  printtitle(outfile);
  std::printf("\n");
  setdefaults();
  applyoptions();  // values given on the command line, if any

  boolean done = skipmenu();  // --yes accepts them without the menu
  while (!done) {
    long loopcount = 0;
    cleerhome();
    printmenu();
    char ch = readmenureply();
    uppercase(&ch);
    if (ch == 'Y') {
      done = 1;
      continue;
    }
    if (ch == '\0' || std::strchr("CDBNSFMTP012", ch) == nullptr) {
      std::printf("Not a possible option!\n");
      continue;
    }
    switch (ch) {
      case 'D':
        discrete = !discrete;
        break;
      case 'C':
        continuous = !continuous;
        break;
      case 'T':
        testing = !testing;
        break;
      case '1':
        printdata = !printdata;
        break;
      case '2':
        progress = !progress;
        break;
      case '0':
        initterminal(&ibmpc, &ansi);
        break;
      case 'M':
        setschedule((currentschedule() + 1) % nschedules);
        break;
      case 'B':
        asklong("Number of burn-in steps (must be nonnegative)?", &burnin, 0,
                &loopcount);
        break;
      case 'N':
        asklong("Number of sampling chains (must be positive)?", &cycles, 1,
                &loopcount);
        break;
      case 'S':
        asklong("Number of steps in final sampling chain (must be positive)?",
                &steps, 1, &loopcount);
        break;
      case 'F':
        asklong("Number of steps in final testing chain (must be positive)?",
                &fsteps, 1, &loopcount);
        break;
      case 'P':
        do {
          std::printf("Size of steps in Metropolis proposal (must be positive)?\n");
          std::printf("(bigger moves more effectively but rejects more often)\n");
          readdouble(&stepsize);
          countup(&loopcount, 10);
        } while (!(stepsize > 0.0));  // also refuses an answer of nan
        break;
    }
  }

  if (multrees && !optiontrees(&numtrees))
    askcount("Number of trees?", &numtrees, "trees");
  if (muldata && !optiondatasets(&ndatas))
    askcount("Number of data sets?", &ndatas, "data sets");
  checkunusedcounts();
  if (multrees && muldata && !cross) {
    if (datawithin && ndatas % numtrees != 0)
      throw vornix::DialogueError(vornix::format(
          "ERROR: In this case, the number of data sets\n"
          "       must be a multiple of the number of trees\n"
          "       but there are %ld data sets and %ld trees\n",
          ndatas, numtrees));
    if (treeswithin && numtrees % ndatas != 0)
      throw vornix::DialogueError(vornix::format(
          "ERROR: In this case, the number of trees\n"
          "       must be a multiple of the number of data sets\n"
          "       but there are %ld data sets and %ld trees\n",
          ndatas, numtrees));
  }
}

void doinit() {
  getoptions();
  initseed(&inseed, seed);
}

}  // namespace ondrel

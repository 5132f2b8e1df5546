// The program unit: run control and the settings of a run.
//
// The settings are module-level and live for the whole run.
#pragma once

#include "cont/cont.h"
#include "vornix/vornix.h"

namespace ondrel {

constexpr const char* VERSION = "3.7a";

// ---- Run settings -------------------------------------------------------
extern boolean discrete, continuous;
extern long burnin, cycles, steps, fsteps;
extern double stepsize;
extern boolean testing;
extern boolean multrees, muldata, cross, treeswithin, datawithin;
extern long numtrees, ndatas;

// The combinations of the case-schedule flags, in the order menu key M moves
// through them: the menu's text, the name of the command-line value, flags.
struct schedulerow {
  const char* text;
  const char* name;
  boolean multrees, muldata, cross, treeswithin, datawithin;
};
constexpr int nschedules = 7;
extern const schedulerow schedulerows[nschedules];
extern boolean printdata, progress;

// ---- Run loop -----------------------------------------------------------
extern char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
    weightfilename[FNMLNGTH];
extern long ith, jth, kth, ithwas, jthwas;

// The whole run; returns the exit status of a complete run (0).
int ondrel_run(int argc, char** argv);
void doinit();
void getoptions();

}  // namespace ondrel

// How the data sets and the trees of a run make up its cases.
#pragma once

namespace ondrel {

// The combinations of the case-schedule flags, in the order menu key M moves
// through them: the menu's text, the name of the command-line value, flags.
struct schedulerow {
  const char* text;
  const char* name;
  bool multrees, muldata, cross, treeswithin, datawithin;
};
constexpr int nschedules = 7;
extern const schedulerow schedulerows[nschedules];

struct Schedule {
  int row = 0;        // of schedulerows
  long numtrees = 1;  // trees in the tree file to use
  long ndatas = 1;    // data sets in the data file to use
  const schedulerow& flags() const { return schedulerows[row]; }
};

}  // namespace ondrel

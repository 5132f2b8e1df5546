// Expected terminal texts of the start of a run: the screen clearing, the
// settings menu and the closing lines, and helpers to pick the case headers
// out of an output.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace screens {

const std::string CLEAR = "\033[2J\033[H";
const std::string EOF_MESSAGE = "\n\nERROR: Unexpected end-of-file.\n\n";
const std::string TITLE = "\nOndrel method version 3.7a\n\n";
const std::string SEED_PROMPT = "Random number seed (must be odd)?\n";
const std::string NOT_POSSIBLE = "Not a possible option!\n";

inline std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

inline std::string attempts(int n) {
  return "\nERROR: Made " + std::to_string(n) +
         " attempts to read input in loop. Aborting run.\n";
}

inline std::string closing(const std::string& outname = "outfile") {
  return "\nOutput written on output file \"" + outname + "\".\n\nDone.\n\n";
}

// What the menu shows.
struct Menu {
  std::string discrete = "Yes", continuous = "No";
  long burnin = 1000, cycles = 20, steps = 100000;
  long fsteps = -1;  // the F line, shown only with the test on
  std::string stepsize = "0.100000";
  std::string testing = "No";
  std::string schedule = "  One data set, one tree";
  std::string terminal = "ANSI";
  std::string printdata = "No", progress = "Yes";
};

inline std::string menu(const Menu& m) {
  std::ostringstream s;
  s << TITLE << "Settings for this run:\n"
    << "  D                     Discrete characters?  " << m.discrete << "\n"
    << "  C                   Continuous characters?  " << m.continuous << "\n"
    << "  B                           Burn-in steps?  " << m.burnin << "\n"
    << "  N                   How many chains to run  " << m.cycles << "\n"
    << "  S            Length in steps of each chain  " << m.steps << "\n";
  if (m.fsteps >= 0)
    s << "  F   Length in steps of final testing chain  " << m.fsteps << "\n";
  s << "  P    Size of proposal in Metropolis update  " << m.stepsize << "\n"
    << "  T  LRT test of independence of characters?  " << m.testing << "\n"
    << "  M     Multiple trees?  Multiple data sets?" << m.schedule << "\n"
    << "  0      Terminal type (IBM PC, ANSI, none)?  " << m.terminal << "\n"
    << "  1       Print out the data at start of run  " << m.printdata << "\n"
    << "  2             Show progress of each chain?  " << m.progress << "\n"
    << "\n  Y to accept these or type the letter for one to change\n";
  return s.str();
}

// A menu round on an ANSI terminal: the screen cleared, then the menu.
inline std::string round(const Menu& m) { return CLEAR + menu(m); }

// The start of every run without a file dialogue: the screen cleared by the
// start-up, a line end, and the first menu round.
inline std::string start(const Menu& m = Menu()) {
  return CLEAR + "\n" + round(m);
}

// The case header lines ("Data set # n:" and "Tree # n:") of an output, in
// order.
inline std::vector<std::string> headers(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Data set # ", 0) == 0 || line.rfind("Tree # ", 0) == 0)
      found.push_back(line);
  return found;
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    n++;
  return n;
}

}  // namespace screens

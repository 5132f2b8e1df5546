// The settings menu and the questions after it, run through the program.
// Each dialogue ends before the cases start (the input runs out, or an
// answer ends the run), so the whole terminal output is known.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "ondrel/app/screens.h"

namespace {

using screens::Menu;
using screens::repeat;

// Both suites in this file run with these same two files. Each dialogue ends before a case starts,
// so the expected texts take nothing from their contents.
const e2e::Files INPUTS = {{"infile", "5 3\n"}, {"intree", "(A,B);\n"}};

// One row of the table: `input` is what the program reads as its replies, and `expected` must
// equal all it prints. `name` becomes part of the test's name, so it must be unique in the table
// and hold only letters, digits and underscores.
struct Dialogue {
  const char* name;
  std::string input;
  std::string expected;  // whole standard output
};

// Builds an expected menu by applying one change to a fresh default one. It takes a plain function
// pointer, so only lambdas without captures can be passed, and nothing carries over from one call
// to the next.
Menu with(void (*change)(Menu&)) {
  Menu m;
  change(m);
  return m;
}

const std::string BURNIN_Q = "Number of burn-in steps (must be nonnegative)?\n";
const std::string PROPOSAL_Q =
    "Size of steps in Metropolis proposal (must be positive)?\n(bigger moves more "
    "effectively but rejects more often)\n";

std::vector<Dialogue> dialogues() {
  using namespace screens;
  const Menu d;
  std::vector<Dialogue> v;
  v.push_back({"EndOfInputAtTheMenu", "", start() + EOF_MESSAGE});
  v.push_back({"UnknownKey", "X\n",
               start() + NOT_POSSIBLE + round(d) + EOF_MESSAGE});
  v.push_back({"BlankBeforeTheKey", " Y\n",
               start() + NOT_POSSIBLE + round(d) + EOF_MESSAGE});
  // An empty reply is not an option, and the next line is a reply of its
  // own.
  v.push_back({"EmptyReply", "\nD\n",
               start() + NOT_POSSIBLE + round(d) +
                   round(with([](Menu& m) { m.discrete = "No"; })) +
                   EOF_MESSAGE});
  v.push_back({"Toggles", "d\nC\n1\n2\n",
               start() + round(with([](Menu& m) { m.discrete = "No"; })) +
                   round(with([](Menu& m) {
                     m.discrete = "No";
                     m.continuous = "Yes";
                   })) +
                   round(with([](Menu& m) {
                     m.discrete = "No";
                     m.continuous = "Yes";
                     m.printdata = "Yes";
                   })) +
                   round(with([](Menu& m) {
                     m.discrete = "No";
                     m.continuous = "Yes";
                     m.printdata = "Yes";
                     m.progress = "No";
                   })) +
                   EOF_MESSAGE});
  v.push_back({"BurninRefusesNegative", "B\n-5\n200\n",
               start() + BURNIN_Q + BURNIN_Q +
                   round(with([](Menu& m) { m.burnin = 200; })) + EOF_MESSAGE});
  v.push_back({"BurninZero", "B\n0\n",
               start() + BURNIN_Q +
                   round(with([](Menu& m) { m.burnin = 0; })) + EOF_MESSAGE});
  v.push_back(
      {"ChainsMustBePositive", "N\n0\n  \n\n30 chains\n",
       start() + repeat("Number of sampling chains (must be positive)?\n", 2) +
           round(with([](Menu& m) { m.cycles = 30; })) + EOF_MESSAGE});
  v.push_back(
      {"StepsMustBePositive", "S\n-1\n30\n",
       start() +
           repeat("Number of steps in final sampling chain (must be "
                  "positive)?\n",
                  2) +
           round(with([](Menu& m) { m.steps = 30; })) + EOF_MESSAGE});
  v.push_back({"ProposalSize", "P\n0\n0.5\n",
               start() + repeat(PROPOSAL_Q, 2) +
                   round(with([](Menu& m) { m.stepsize = "0.500000"; })) +
                   EOF_MESSAGE});
  // A reply that is not a number keeps the setting, and the rest of its
  // line is not taken as a menu key.
  v.push_back({"NumberReplyNotANumber", "B\nabc S\nN\n",
               start() + BURNIN_Q + round(d) +
                   "Number of sampling chains (must be positive)?\n" +
                   EOF_MESSAGE});
  // A number beyond the range of the setting is refused as the command
  // line refuses it (a note on standard error says why), and asked again.
  v.push_back({"BurninBeyondTheRange", "B\n99999999999999999999\n7\n",
               start() + BURNIN_Q + BURNIN_Q +
                   round(with([](Menu& m) { m.burnin = 7; })) + EOF_MESSAGE});
  v.push_back({"ProposalBeyondTheRange", "P\n1e-320\n1e309\n0.25\n",
               start() + repeat(PROPOSAL_Q, 3) +
                   round(with([](Menu& m) { m.stepsize = "0.250000"; })) +
                   EOF_MESSAGE});
  v.push_back({"TenthBurninReplyEndsTheRun",
               "B\n" + repeat("-1\n", 9) + "7\n",
               start() + repeat(BURNIN_Q, 10) + attempts(10)});
  // The attempts are counted afresh in each round.
  v.push_back({"CounterStartsAgainEachRound",
               "B\n" + repeat("-1\n", 8) + "3\nB\n" + repeat("-1\n", 8) + "4\n",
               start() + repeat(BURNIN_Q, 9) +
                   round(with([](Menu& m) { m.burnin = 3; })) +
                   repeat(BURNIN_Q, 9) +
                   round(with([](Menu& m) { m.burnin = 4; })) + EOF_MESSAGE});
  v.push_back({"EndOfInputInAQuestion", "B\n",
               start() + BURNIN_Q + EOF_MESSAGE});
  v.push_back({"TestShowsTheFinalChainLine", "T\nT\n",
               start() + round(with([](Menu& m) {
                 m.testing = "Yes";
                 m.fsteps = 1000000;
               })) + round(d) +
                   EOF_MESSAGE});
  // F works also while its line is hidden.
  v.push_back({"FinalChainWhileHidden", "F\n0\n5\nT\n",
               start() +
                   repeat("Number of steps in final testing chain (must be "
                          "positive)?\n",
                          2) +
                   round(d) + round(with([](Menu& m) {
                     m.testing = "Yes";
                     m.fsteps = 5;
                   })) +
                   EOF_MESSAGE});
  {
    const char* rows[] = {
        "  One data set, multiple trees", "  Multiple data sets, same tree",
        "  Data sets x trees",            "  Trees x data sets",
        "  Multiple trees per data set",  "  Multiple data sets per tree",
        "  One data set, one tree"};
    std::string expected = start();
    for (const char* row : rows) {
      Menu m;
      m.schedule = row;
      expected += round(m);
    }
    v.push_back({"SevenPressesOfM", repeat("M\n", 7), expected + EOF_MESSAGE});
  }
  {
    Menu none;
    none.terminal = "(none)";
    Menu pc;
    pc.terminal = "IBM PC";
    v.push_back({"TerminalTypes", "0\n0\n0\n",
                 start() + "\n\n" + menu(none) + CLEAR + menu(pc) + round(d) +
                     EOF_MESSAGE});
  }
  // Accepted at once: the default schedule asks no count; the seed prompt
  // follows.
  v.push_back({"AcceptLowerCase", "y\n",
               start() + repeat(SEED_PROMPT, 10) + attempts(10)});
  return v;
}

class MenuDialogue : public testing::TestWithParam<Dialogue> {};

TEST_P(MenuDialogue, ShowsExactly) {
  const Dialogue& d = GetParam();
  e2e::Result r = e2e::run(INPUTS, d.input);
  EXPECT_EQ(r.out, d.expected);
  // Running out of input and using up the attempts both end with this status, so one check serves
  // every row.
  EXPECT_EQ(r.status, 255);
  // The title is already in the output file when the menu is answered, and a run that ends there
  // adds nothing to it.
  EXPECT_EQ(r.outfile, screens::TITLE);
}

// The row's name ends the test's name, as in Menu/MenuDialogue.ShowsExactly/Toggles, so that a
// single dialogue can be run by filter.
INSTANTIATE_TEST_SUITE_P(Menu, MenuDialogue, testing::ValuesIn(dialogues()),
                         [](const testing::TestParamInfo<Dialogue>& i) {
                           return std::string(i.param.name);
                         });

// The counts asked after the menu is accepted.
struct Counts {
  // `mpresses` is how often M is pressed before Y and so picks the schedule; `answers` holds the
  // replies after Y, and `expected_after_menu` what follows the last menu.
  const char* name;
  int mpresses;
  std::string answers;
  std::string expected_after_menu;
};

std::vector<Counts> counts() {
  using namespace screens;
  const std::string trees = "Number of trees?\n";
  const std::string datas = "Number of data sets?\n";
  const std::string trees_error =
      "ERROR: In this case, the number of trees\n"
      "       must be a multiple of the number of data sets\n";
  const std::string datas_error =
      "ERROR: In this case, the number of data sets\n"
      "       must be a multiple of the number of trees\n";
  const std::string seedfails = repeat(SEED_PROMPT, 10) + attempts(10);
  return {
      {"ZeroTrees", 1, "0\n",
       trees + "ERROR: the number of trees must be at least 1\n"},
      {"NegativeDataSets", 2, "-2\n",
       datas + "ERROR: the number of data sets must be at least 1\n"},
      {"TreesNotAMultiple", 5, "5\n2\n",
       trees + datas + trees_error +
           "       but there are 2 data sets and 5 trees\n"},
      {"TreesAMultiple", 5, "6\n2\n", trees + datas + seedfails},
      {"DataSetsNotAMultiple", 6, "2\n5\n",
       trees + datas + datas_error +
           "       but there are 5 data sets and 2 trees\n"},
      {"DataSetsAMultiple", 6, "2\n4\n", trees + datas + seedfails},
      {"CrossTakesAnyCounts", 3, "5\n2\n", trees + datas + seedfails},
      {"EndOfInputAtACount", 4, "3\n", trees + datas + EOF_MESSAGE},
      {"TreesBeyondTheRange", 1, "99999999999999999999\n",
       trees + "ERROR: the number of trees is too large\n"},
  };
}

class CountsDialogue : public testing::TestWithParam<Counts> {};

TEST_P(CountsDialogue, ShowsExactly) {
  const Counts& c = GetParam();
  std::string expected = screens::start();
  // Entry i is the schedule after i presses of M. Entry 0 is the state before the first press,
  // which start() already covers, so the loop begins at 1 and `mpresses` may be at most 6.
  const char* rows[] = {
      "  One data set, one tree",       "  One data set, multiple trees",
      "  Multiple data sets, same tree", "  Data sets x trees",
      "  Trees x data sets",            "  Multiple trees per data set",
      "  Multiple data sets per tree"};
  for (int i = 1; i <= c.mpresses; i++) {
    Menu m;
    m.schedule = rows[i];
    expected += screens::round(m);
  }
  // The order matters: the presses choose the schedule, Y accepts it, and only then are the counts
  // read.
  e2e::Result r = e2e::run(INPUTS, repeat("M\n", c.mpresses) + "Y\n" + c.answers);
  EXPECT_EQ(r.out, expected + c.expected_after_menu);
  EXPECT_EQ(r.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Counts, CountsDialogue, testing::ValuesIn(counts()),
                         [](const testing::TestParamInfo<Counts>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

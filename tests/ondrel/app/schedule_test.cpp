// The case schedule: which data set and which tree each case reads, seen in
// the case headers on the terminal and in outfile, and the end of the run.
// The runs use small valid inputs and short chains with the progress table
// off; the engine's report itself is not looked at here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "ondrel/app/screens.h"

namespace {

using screens::headers;

const e2e::Files INPUTS = {{"infile", e2e::fixture("schedule/infile")},
                           {"intree", e2e::fixture("schedule/intree")},
                           {"weights", e2e::fixture("schedule/weights")}};

// Short chains, no progress table, the schedule row reached with `mpresses`
// presses of M.
std::string short_run(int mpresses, const std::string& counts,
                      const std::string& more = "") {
  std::string in = "B\n0\nN\n2\nS\n30\n2\n";
  for (int i = 0; i < mpresses; i++) in += "M\n";
  return in + more + "Y\n" + counts + "13\n";
}

struct Schedule {
  const char* name;
  int mpresses;
  std::string counts;
  std::vector<std::string> headers;
};

std::vector<Schedule> schedules() {
  const std::string D1 = "Data set # 1:", D2 = "Data set # 2:",
                    D3 = "Data set # 3:", D4 = "Data set # 4:";
  const std::string T1 = "Tree # 1:", T2 = "Tree # 2:", T3 = "Tree # 3:",
                    T4 = "Tree # 4:";
  return {
      {"OneDataSetOneTree", 0, "", {}},
      {"OneDataSetMultipleTrees", 1, "3\n", {T1, T2, T3}},
      {"MultipleDataSetsSameTree", 2, "3\n", {D1, D2, D3}},
      {"DataSetsCrossTrees", 3, "3\n2\n", {D1, T1, T2, T3, D2, T1, T2, T3}},
      {"TreesCrossDataSets", 4, "3\n2\n", {T1, D1, D2, T2, D1, D2, T3, D1, D2}},
      {"MultipleTreesPerDataSet", 5, "4\n2\n", {D1, T1, T2, D2, T3, T4}},
      {"MultipleDataSetsPerTree", 6, "2\n4\n", {T1, D1, D2, T2, D3, D4}},
      {"CrossWithOneTree", 3, "1\n2\n", {D1, D2}},
  };
}

class CaseSchedule : public testing::TestWithParam<Schedule> {};

TEST_P(CaseSchedule, HeadersOnBothOutputs) {
  const Schedule& s = GetParam();
  e2e::Result r = e2e::run(INPUTS, short_run(s.mpresses, s.counts));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(headers(r.out), s.headers);
  EXPECT_EQ(headers(r.outfile), s.headers);
  // The terminal shows each header after two line ends, outfile before two.
  for (const std::string& h : s.headers) {
    EXPECT_NE(r.out.find("\n\n" + h + "\n"), std::string::npos) << h;
    EXPECT_NE(r.outfile.find("\n" + h + "\n\n"), std::string::npos) << h;
  }
  EXPECT_EQ(r.outfile.rfind(screens::TITLE, 0), 0u);
  const std::string closing = screens::closing();
  ASSERT_GE(r.out.size(), closing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
}

INSTANTIATE_TEST_SUITE_P(Rows, CaseSchedule, testing::ValuesIn(schedules()),
                         [](const testing::TestParamInfo<Schedule>& i) {
                           return std::string(i.param.name);
                         });

// The dialogue of a short run, exactly, up to the seed prompt, which is the
// last thing before the cases.
TEST(CaseRun, DialogueUpToTheSeedPrompt) {
  e2e::Result r = e2e::run(INPUTS, short_run(0, ""));
  EXPECT_EQ(r.status, 0);
  screens::Menu m;
  std::string expected = screens::start(m);
  m.burnin = 0;
  expected += "Number of burn-in steps (must be nonnegative)?\n" +
              screens::round(m);
  m.cycles = 2;
  expected += "Number of sampling chains (must be positive)?\n" +
              screens::round(m);
  m.steps = 30;
  expected +=
      "Number of steps in final sampling chain (must be positive)?\n" +
      screens::round(m);
  m.progress = "No";
  expected += screens::round(m) + screens::SEED_PROMPT;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(screens::count(r.out, screens::SEED_PROMPT), 1u);
}

// With the test on and several data sets the partition serves every case.
TEST(CaseRun, TestWithSeveralDataSets) {
  e2e::Result r = e2e::run(INPUTS, short_run(2, "2\n", "T\nF\n30\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> want = {"Data set # 1:", "Data set # 2:"};
  EXPECT_EQ(headers(r.out), want);
  EXPECT_EQ(headers(r.outfile), want);
}

// The name typed for the output file is the one named at the end.
TEST(CaseRun, ClosingLineNamesTheFileUsed) {
  e2e::Files files = INPUTS;
  files["outfile"] = "old\n";
  e2e::Result r = e2e::run(files, "F\nreport.txt\n" + short_run(0, ""));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.outfile, "old\n");
  EXPECT_EQ(r.file("report.txt").rfind(screens::TITLE, 0), 0u);
  const std::string closing = screens::closing("report.txt");
  ASSERT_GE(r.out.size(), closing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
}

// The cross schedules read the inner file again under its default name, so
// a missing default brings the dialogue at start-up and at every reopening.
TEST(CaseRun, ReopeningAMissingDataFileAsksAgain) {
  e2e::Files files = INPUTS;
  files.erase("infile");
  files["data"] = e2e::fixture("schedule/infile");
  // Trees x data sets with 2 data sets and 3 trees: reopened after cases 2
  // and 4, not after case 6.
  e2e::Result r =
      e2e::run(files, "data\n" + short_run(4, "3\n2\n") + "data\ndata\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(screens::count(r.out, "ondrel: can't find input file \"infile\"\n"
                                  "Please enter a new file name> "),
            3u);
  const std::vector<std::string> want = {
      "Tree # 1:", "Data set # 1:", "Data set # 2:", "Tree # 2:",
      "Data set # 1:", "Data set # 2:", "Tree # 3:", "Data set # 1:",
      "Data set # 2:"};
  EXPECT_EQ(headers(r.out), want);
}

TEST(CaseRun, ReopeningAMissingTreeFileAsksAgain) {
  e2e::Files files = INPUTS;
  files.erase("intree");
  files["trees"] = e2e::fixture("schedule/intree");
  // Data sets x trees with 2 data sets and 3 trees: reopened after case 3.
  e2e::Result r = e2e::run(files, "trees\n" + short_run(3, "3\n2\n") + "trees\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      screens::count(r.out, "ondrel: can't find input tree file \"intree\"\n"),
      2u);
  EXPECT_EQ(headers(r.out).size(), 8u);
}

}  // namespace

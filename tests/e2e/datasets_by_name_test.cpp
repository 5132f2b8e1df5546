// Every data set of a run meets the tree by its species' names, as the
// first one does: a later data set with its rows in another order gives the
// same outputs as in the order of the first, and one naming species the tree
// does not hold is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

// The tips stand in the same order as the rows of the tables below, so indices 0 to 4 mean Alpha
// to Epsilon in both.
const std::string TREE =
    "((Alpha:0.3,Beta:0.4):0.2,(Gamma:0.5,(Delta:0.2,Epsilon:0.3):0.1):0.3);\n";

// One block of rows: the counts line, then "name field + row" per species
// in the order given.
std::string block(const std::string& counts,
                  const std::vector<std::string>& rows,
                  const std::vector<int>& order) {
  // The order holds indices into rows: {4, 2, 0, 3, 1} writes Epsilon, Gamma, Alpha, Delta, Beta.
  std::string text = counts + "\n";
  for (int i : order) text += rows[i] + "\n";
  return text;
}

// Names are padded with blanks to ten characters before the data begin.
const std::vector<std::string> VALUES1 = {
    "Alpha     0.5 1.0", "Beta      -0.2 0.4", "Gamma     1.5 -1.0",
    "Delta     0.1 0.2", "Epsilon   -0.7 0.9"};
const std::vector<std::string> STATES1 = {
    "Alpha     01", "Beta      11", "Gamma     10", "Delta     0?",
    "Epsilon   00"};
// Every row differs from the others here and from the same species' row in the first set, so a row
// joined to the wrong species changes the data.
const std::vector<std::string> VALUES2 = {
    "Alpha     1.1 0.3", "Beta      0.2 -0.4", "Gamma     -1.5 2.0",
    "Delta     0.6 0.1", "Epsilon   0.7 -0.9"};
const std::vector<std::string> STATES2 = {
    "Alpha     11", "Beta      10", "Gamma     00", "Delta     01",
    "Epsilon   1?"};

// The flags choose the blocks written to infile and must agree with args, which tell the program
// what to expect.
struct Kind {
  const char* name;
  std::vector<std::string> args;
  bool values, states;
};

// Values come before states, and each block has its own order so that the two can be shuffled
// independently.
std::string dataset(const Kind& k, const std::vector<std::string>& values,
                    const std::vector<std::string>& states,
                    const std::vector<int>& vorder,
                    const std::vector<int>& sorder) {
  std::string text;
  if (k.values) text += block("5 2", values, vorder);
  if (k.states) text += block("5 2", states, sorder);
  return text;
}

const std::vector<Kind> KINDS = {
    {"discrete", {}, false, true},
    {"continuous", {"--continuous", "--no-discrete"}, true, false},
    {"both", {"--continuous"}, true, true},
};

optrun::Args runargs(const Kind& k, const std::string& threads) {
  // The fixed seed makes two runs comparable byte for byte, and --datasets=2 matches the two sets
  // joined in infile.
  optrun::Args a = {"--yes", "--seed=12345", "--chains=2", "--steps=200",
                    "--burnin=20", "--no-progress", "--terminal=none",
                    "--schedule=datasets", "--datasets=2"};
  a.insert(a.end(), k.args.begin(), k.args.end());
  // An empty string means a run without the option, so it must not become an argument.
  if (!threads.empty()) a.push_back(threads);
  return a;
}

TEST(DataSetsByName, ASecondDataSetInAnotherOrderGivesTheSameOutputs) {
  const std::vector<int> inorder = {0, 1, 2, 3, 4};
  for (const Kind& k : KINDS) {
    for (const std::string threads : {"", "--threads=2"}) {
      SCOPED_TRACE(std::string(k.name) + " " + threads);
      const std::string first =
          dataset(k, VALUES1, STATES1, inorder, inorder);
      const std::string same =
          first + dataset(k, VALUES2, STATES2, inorder, inorder);
      // The two orders differ: Epsilon is first among the values but third among the states, so in
      // the "both" kind position cannot join them.
      const std::string reordered =
          first + dataset(k, VALUES2, STATES2, {4, 2, 0, 3, 1}, {3, 0, 4, 1, 2});
      const e2e::Result a =
          optrun::run({{"infile", same}, {"intree", TREE}}, runargs(k, threads));
      const e2e::Result b = optrun::run(
          {{"infile", reordered}, {"intree", TREE}}, runargs(k, threads));
      ASSERT_EQ(a.status, 0) << a.out;
      ASSERT_EQ(b.status, 0) << b.out;
      // Without this, two runs that both missed the second set would also agree.
      EXPECT_NE(a.outfile.find("Data set # 2:"), std::string::npos);
      EXPECT_EQ(b.out, a.out);
      EXPECT_EQ(b.outfile, a.outfile);
    }
  }
}

TEST(DataSetsByName, ASecondDataSetNamingASpeciesTheTreeLacksIsRefused) {
  const std::vector<int> inorder = {0, 1, 2, 3, 4};
  std::vector<std::string> values = VALUES2, states = STATES2;
  // Zeta takes Gamma's place, so the count of five still holds and only the name is wrong.
  values[2] = "Zeta      -1.5 2.0";
  states[2] = "Zeta      00";
  for (const Kind& k : KINDS) {
    for (const std::string threads : {"", "--threads=2"}) {
      SCOPED_TRACE(std::string(k.name) + " " + threads);
      const std::string infile =
          dataset(k, VALUES1, STATES1, inorder, inorder) +
          dataset(k, values, states, inorder, {4, 3, 2, 1, 0});
      const e2e::Result r = optrun::run({{"infile", infile}, {"intree", TREE}},
                                        runargs(k, threads));
      EXPECT_EQ(r.status, 255);
      // The message names the tree's species that the data lack, not the unknown Zeta.
      const std::string message =
          "\n\nERROR: Cannot find species: Gamma in data file\n\n";
      // The subtraction below is unsigned and would wrap on a shorter output, so the test must
      // stop here first.
      ASSERT_GE(r.out.size(), message.size());
      EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
      // The first case is reported in full before the run stops.
      EXPECT_NE(r.outfile.find("Data set # 1:"), std::string::npos);
      // The refusal comes before the second set's heading is written.
      EXPECT_EQ(r.outfile.find("Data set # 2:"), std::string::npos);
    }
  }
}

}  // namespace

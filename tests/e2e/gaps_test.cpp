// Missing measurements end to end: `?` and `NA` (any case) read as missing,
// every estimator run with them, the results file counting them per
// character and standard error telling them once per data set; written
// with NA instead of ? the same data give the same outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

using nlohmann::json;

const char* const kTree =
    "((A:0.3,B:0.4):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
    "(G:0.45,H:0.3):0.15):0.1):0.2);\n";

// Eight species, two measurements with gaps marked `mark`, one binary
// character.
e2e::Files inputs(const std::string& mark, bool discrete = true) {
  std::string infile =
      "8 2\n"
      "A         0.9 1.1\nB         MARK 0.2\nC         1.3 0.8\nD         -0.2 MARK\n"
      "E         -0.8 -1.2\nF         -0.3 0.4\nG         MARK 1.4\nH         -1.1 -0.6\n";
  for (std::size_t at; (at = infile.find("MARK")) != std::string::npos;) infile.replace(at, 4, mark);
  if (discrete)
    infile += "8 1\nA         1\nB         0\nC         1\nD         1\n"
              "E         0\nF         0\nG         0\nH         0\n";
  return {{"infile", infile}, {"intree", kTree}, {"weights", discrete ? "001\n" : "01\n"}};
}

const std::vector<std::string> kShort = {"-y", "--seed=7", "--continuous", "--no-progress",
                                         "--burnin=100", "--chains=2", "--steps=200",
                                         "--results=results.json", "--test",
                                         "--lrt-nodes=2", "--lrt-sweeps=500"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(GapsRun, EveryEstimatorRunsAndNaReadsAsTheQuestionMark) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    std::vector<const char*> others;  // other marks of the same gaps
  };
  const Mode modes[] = {
      {"passes", {}, {"na", "nA"}},
      {"fits", {"--converge", "--max-sweeps=20000", "--bootstrap=2"}, {"NA"}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const e2e::Result r = e2e::run(inputs("?"), with(kShort, mode.args), "", e2e::Stdin::devnull);
    ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
    const json c = json::parse(r.file("results.json")).at("cases")[0];
    EXPECT_EQ(c.at("missing_values"), json::parse("[2, 1, 0]"));
    EXPECT_TRUE(c.at("unconstrained").at("finite").get<bool>());
    EXPECT_TRUE(c.at("test").at("sampled").get<bool>());
    const std::string err = r.file(".stderr");
    EXPECT_NE(err.find("Data set 1: 3 of 16 measurements are missing (character 1: 2, "
                       "character 2: 1)"),
              std::string::npos)
        << err;
    for (const char* mark : mode.others) {
      SCOPED_TRACE(mark);
      const e2e::Result n = e2e::run(inputs(mark), with(kShort, mode.args), "", e2e::Stdin::devnull);
      ASSERT_EQ(n.status, 0) << n.file(".stderr");
      EXPECT_EQ(n.outfile, r.outfile);
      EXPECT_EQ(n.file("results.json"), r.file("results.json"));
      EXPECT_EQ(n.file(".stderr"), err);
    }
  }
}

// With measurements only, the fits and the test are exact: no chains, no
// Monte Carlo error, no picture of the chains' path (the estimate's and
// the test's are drawn).
TEST(GapsRun, ContinuousCharactersAloneAreFittedExactly) {
  const e2e::Result r = e2e::run(
      inputs("NA", false),
      with(kShort, {"--no-discrete", "--converge", "--plots=pics", "--table=t.tsv"}), "",
      e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const json c = json::parse(r.file("results.json")).at("cases")[0];
  EXPECT_EQ(c.at("missing_values"), json::parse("[2, 1]"));
  for (const char* pass : {"unconstrained", "constrained"}) {
    SCOPED_TRACE(pass);
    const json& p = c.at(pass);
    EXPECT_TRUE(p.at("converged").get<bool>());
    EXPECT_EQ(p.at("chains").size(), 0u);
    for (const json& e : p.at("errors").at("entries")) EXPECT_EQ(e.at("mc_se"), 0.0);
  }
  EXPECT_FALSE(c.at("test").at("sampled").get<bool>());
  EXPECT_EQ(c.at("test").at("mc_standard_error"), 0.0);
  EXPECT_NE(r.file(".stderr").find("(exact), df = 1"), std::string::npos) << r.file(".stderr");
  std::vector<std::string> pictures;
  for (const auto& e : std::filesystem::directory_iterator(r.dir + "/pics"))
    pictures.push_back(e.path().filename().string());
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, (std::vector<std::string>{"case1_forest.svg", "case1_heatmap.svg", "case1_test.svg"}));
  // The table's row of the correlation: its Monte Carlo error is 0.
  const std::string table = r.file("t.tsv");
  EXPECT_NE(table.find("\n1\tunconstrained\t1\t2\t"), std::string::npos) << table;
  const std::size_t row = table.find("\n1\tunconstrained\t1\t2\t");
  const std::string line = table.substr(row + 1, table.find('\n', row + 1) - row - 1);
  std::vector<std::string> cells;
  for (std::size_t at = 0, tab; at <= line.size(); at = tab + 1) {
    tab = std::min(line.find('\t', at), line.size());
    cells.push_back(line.substr(at, tab - at));
  }
  ASSERT_EQ(cells.size(), 15u) << line;
  EXPECT_EQ(cells[12], "0") << line;
}

// A tip on a branch of length 0 with a missing measurement: the passes'
// sampler never moves it, and says so.
TEST(GapsRun, AHeldMissingValueIsWarnedOf) {
  e2e::Files f = inputs("?");
  f["intree"] = "((A:0.3,B:0):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
                "(G:0.45,H:0.3):0.15):0.1):0.2);\n";
  const e2e::Result r = e2e::run(f, kShort, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const std::string warning =
      "WARNING: 1 tip with missing measurements on a branch of length 0: the sampler never "
      "moves its missing values";
  EXPECT_NE(r.file(".stderr").find(warning), std::string::npos) << r.file(".stderr");
  const json w = json::parse(r.file("results.json")).at("cases")[0].at("unconstrained").at("warnings");
  bool found = false;
  for (const json& line : w) found = found || line.get<std::string>().rfind(warning, 0) == 0;
  EXPECT_TRUE(found) << w;
}

}  // namespace

// Characters of more than two states end to end: the default passes and
// the fit report their thresholds in the results file, the report, the
// table and the heat map, the bootstrap their intervals; a character that
// leaves out a state stops the run.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/tsv.h"
#include "vornix/error.h"

namespace {

// Eight species, one continuous character and one of three states.
e2e::Files inputs(const std::string& states) {
  std::string infile =
      "8 1\n"
      "A         0.9\nB         0.4\nC         1.3\nD         -0.2\n"
      "E         -0.8\nF         -0.3\nG         0.5\nH         -1.1\n"
      "8 1\n";
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  for (std::size_t s = 0; s < 8; s++)
    infile += std::string(names[s]) + "         " + states[s] + "\n";
  return {{"infile", infile},
          {"intree",
           "((A:0.3,B:0.4):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
           "(G:0.45,H:0.3):0.15):0.1):0.2);\n"}};
}

const std::vector<std::string> kShort = {"-y", "--seed=5", "--continuous", "--no-progress",
                                         "-B", "100", "-N", "3", "-S", "500"};

TEST(Multistate, DefaultPassesReportTheirThresholds) {
  std::vector<std::string> args = kShort;
  args.push_back("--results=results.json");
  e2e::Result r = e2e::run(inputs("10212010"), args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const auto j = nlohmann::json::parse(r.file("results.json"));
  const auto& pass = j["cases"][0]["unconstrained"];
  ASSERT_EQ(pass["thresholds"].size(), 1u);
  ASSERT_EQ(pass["thresholds"][0].size(), 2u);
  EXPECT_EQ(pass["thresholds"][0][0].get<double>(), 0.0);
  EXPECT_GT(pass["thresholds"][0][1].get<double>(), 0.0);
  EXPECT_FALSE(pass.contains("thresholds_se"));
  EXPECT_NE(r.outfile.find(" Thresholds of the liabilities (the first of each is 0)"),
            std::string::npos);
}

// With binary characters only, nothing of the thresholds appears.
TEST(Multistate, BinaryCharactersShowNoThresholds) {
  std::vector<std::string> args = kShort;
  args.push_back("--results=results.json");
  args.push_back("--plots=pics");
  e2e::Result r = e2e::run(inputs("10110100"), args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.file("results.json"));
  EXPECT_FALSE(j["cases"][0]["unconstrained"].contains("thresholds"));
  EXPECT_EQ(r.outfile.find("Thresholds"), std::string::npos);
  EXPECT_EQ(r.file("pics/case1_heatmap.svg").find("Thresholds"), std::string::npos);
}

TEST(Multistate, FitGivesThresholdsWithStandardErrors) {
  std::vector<std::string> args = {"-y", "--seed=5", "--continuous", "--no-progress",
                                   "--converge", "--results=results.json", "--table=table.tsv",
                                   "--plots=pics"};
  e2e::Result r = e2e::run(inputs("10212010"), args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const auto pass = nlohmann::json::parse(r.file("results.json"))["cases"][0]["unconstrained"];
  ASSERT_EQ(pass["thresholds_se"][0].size(), 2u);
  EXPECT_EQ(pass["thresholds_se"][0][0].get<double>(), 0.0);
  const double se = pass["thresholds_se"][0][1].get<double>();
  EXPECT_TRUE(std::isfinite(se) && se > 0.0);
  // The table's row of the free threshold.
  const auto rows = tsv::rows_of(r.file("table.tsv"));
  ASSERT_EQ(rows.back()[3], "t2");
  EXPECT_EQ(rows.back()[5], "threshold");
  EXPECT_NE(r.file(".stderr").find("threshold 2 of character 2:"), std::string::npos);
  // The heat map tells the thresholds under its title.
  const std::string line = vornix::format(
      "Thresholds of 2: 0.000, %.3f (std. error %.3f)",
      pass["thresholds"][0][1].get<double>(), se);
  EXPECT_NE(r.file("pics/case1_heatmap.svg").find(line), std::string::npos) << line;
}

// The bootstrap's percentile intervals of the thresholds: in the results
// file (the fixed one 0), the table's bootstrap columns and standard error.
TEST(Multistate, BootstrapGivesThresholdIntervals) {
  const std::vector<std::string> args = {"-y", "--seed=5", "--continuous", "--no-progress",
                                         "--bootstrap=3", "--results=results.json",
                                         "--table=table.tsv"};
  e2e::Result r = e2e::run(inputs("10212010"), args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const auto pass = nlohmann::json::parse(r.file("results.json"))["cases"][0]["unconstrained"];
  const auto& lower = pass["bootstrap"]["thresholds_lower95"];
  const auto& upper = pass["bootstrap"]["thresholds_upper95"];
  ASSERT_EQ(lower.size(), 1u);
  ASSERT_EQ(upper[0].size(), 2u);
  EXPECT_EQ(lower[0][0].get<double>(), 0.0);
  EXPECT_EQ(upper[0][0].get<double>(), 0.0);
  const double lo = lower[0][1].get<double>(), hi = upper[0][1].get<double>();
  EXPECT_TRUE(lo > 0.0 && lo <= hi) << lo << " " << hi;
  const auto rows = tsv::rows_of(r.file("table.tsv"));
  ASSERT_EQ(rows.back()[3], "t2");
  EXPECT_NEAR(std::stod(rows.back()[13]), lo, 1e-9);  // ten digits
  EXPECT_NEAR(std::stod(rows.back()[14]), hi, 1e-9);
  EXPECT_NE(r.file(".stderr").find(vornix::format(", bootstrap 95%% interval [%.4f, %.4f]", lo, hi)),
            std::string::npos)
      << r.file(".stderr");
}

TEST(Multistate, AStateLeftOutStopsTheRun) {
  e2e::Result r = e2e::run(inputs("03230020"), kShort, "", e2e::Stdin::devnull);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("ERROR: discrete character 1 (character 2) has the states 0, 2, 3 but "
                       "not 1"),
            std::string::npos)
      << r.out;
}

}  // namespace

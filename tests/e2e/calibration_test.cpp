// The test's small-sample calibration end to end: the calibrated p-value on
// standard error beside the chi-square one, both in the results file with
// how the calibration was made; standard output and the report as without
// it; none with continuous characters only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"

namespace {

using nlohmann::json;

// Fourteen species, two binary characters, one in each set.
e2e::Files inputs() {
  return {{"infile",
           "14 2\n"
           "A         10\nB         11\nC         01\nD         00\nE         10\n"
           "F         11\nG         00\nH         01\nI         11\nJ         00\n"
           "K         10\nL         00\nM         01\nN         11\n"},
          {"intree",
           "(((A:0.3,B:0.4):0.25,(C:0.2,D:0.5):0.3):0.2,(((E:0.35,F:0.25):0.2,"
           "(G:0.45,H:0.3):0.15):0.1,((I:0.3,J:0.2):0.3,(K:0.4,(L:0.2,(M:0.3,N:0.1):0.2)"
           ":0.15):0.1):0.2):0.3);\n"},
          {"weights", "01\n"}};
}

std::vector<std::string> args(const std::string& calibration) {
  return {"-y", "--seed=5", "--no-progress", "--test", "-B20", "-N2", "-S500", "-F1000",
          "--lrt-sweeps=20000", "--results=results.json", "--calibration=" + calibration};
}

std::string g4(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

TEST(Calibration, BesideTheChiSquarePValueAndNothingElseChanges) {
  const e2e::Result r = e2e::run(inputs(), args("12"), "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const json doc = json::parse(r.file("results.json"));
  EXPECT_EQ(doc.at("settings").at("calibration"), 12);
  const json& t = doc.at("cases")[0].at("test");
  const json& c = t.at("calibration");
  EXPECT_EQ(c.at("replicates"), 12);
  const long run = c.at("run").get<long>();
  EXPECT_GE(run, 10);
  EXPECT_LE(run, 12);
  EXPECT_EQ(c.at("statistics").size(), static_cast<std::size_t>(run));
  EXPECT_EQ(c.at("used").get<long>() + c.at("failed").get<long>(), run);
  EXPECT_EQ(c.at("reference_df"), json::parse("[1, " + std::to_string(c.at("used").get<long>()) + "]"));
  EXPECT_EQ(t.at("p_value_used"), "calibrated");
  const double p = t.at("calibrated_p_value").get<double>(), chi = t.at("p_value").get<double>();
  EXPECT_EQ(c.at("p_value").get<double>(), p);
  const std::string err = r.file(".stderr");
  EXPECT_NE(err.find("df = 1, p = " + g4(p) + " (calibrated; chi-square p = " + g4(chi) + ")\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  calibration: 2 log LR against " + g4(c.at("mean_statistic").get<double>()) +
                     ", its mean over " + std::to_string(c.at("used").get<long>()) +
                     " replicates simulated under independence (F on 1 and "),
            std::string::npos)
      << err;

  // Without it: the same statistic, chi-square p-value, standard output
  // and report; the chi-square p-value is the one used.
  const e2e::Result plain = e2e::run(inputs(), args("0"), "", e2e::Stdin::devnull);
  ASSERT_EQ(plain.status, 0) << plain.file(".stderr");
  EXPECT_EQ(plain.out, r.out);
  EXPECT_EQ(plain.outfile, r.outfile);
  const json pd = json::parse(plain.file("results.json"));
  EXPECT_EQ(pd.at("settings").at("calibration"), 0);
  const json& pt = pd.at("cases")[0].at("test");
  EXPECT_EQ(pt.at("statistic"), t.at("statistic"));
  EXPECT_EQ(pt.at("p_value"), t.at("p_value"));
  EXPECT_EQ(pt.at("p_value_used"), "chi-square");
  EXPECT_FALSE(pt.contains("calibration"));
  EXPECT_FALSE(pt.contains("calibrated_p_value"));
  const std::string perr = plain.file(".stderr");
  EXPECT_NE(perr.find("df = 1, p = " + g4(chi) + "\n"), std::string::npos) << perr;
}

// Every character continuous: the statistic is exact and the chi-square
// p-value is the one used, with no calibration.
TEST(Calibration, NoneWithContinuousCharactersOnly) {
  const e2e::Files files = {
      {"infile", "6 2\nA         0.1 0.3\nB         0.4 -0.2\nC         -0.5 0.1\n"
                 "D         0.9 0.8\nE         -0.3 -0.6\nF         0.2 0.5\n"},
      {"intree", "((A:0.3,B:0.2):0.2,((C:0.4,D:0.1):0.3,(E:0.2,F:0.3):0.1):0.2);\n"},
      {"weights", "01\n"}};
  const e2e::Result r = e2e::run(
      files, {"-y", "--seed=3", "--no-progress", "--continuous", "--no-discrete", "--test", "-B0",
              "-N2", "-S20", "-F20", "--results=results.json"},
      "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const json t = json::parse(r.file("results.json")).at("cases")[0].at("test");
  EXPECT_EQ(t.at("p_value_used"), "chi-square");
  EXPECT_FALSE(t.contains("calibration"));
  EXPECT_NE(r.file(".stderr").find("(exact), df = 1, p = "), std::string::npos);
}

}  // namespace

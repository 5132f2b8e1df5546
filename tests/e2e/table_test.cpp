// --data=FILE end to end: a table as R writes it gives the run of the same
// data in the data file's own form, its columns' names as the characters'
// names; its faults end the run at its start, naming the table.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

using optrun::Args;

const char* const kTree = "(((Alpha:1,Beta:1):0.5,Gamma:1.5):1,(Delta:2,(Eps_x:1,Zeta:1):1):0.5);\n";

Args quick() {
  return {"--yes", "--seed=12345", "--chains=2", "--steps=200", "--burnin=20",
          "--no-progress", "--terminal=none", "--results=r.json"};
}

Args with(Args a, const Args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(TableRun, ATableGivesTheRunOfTheSameDataFile) {
  // write.csv of a data frame with two measures and a factor, one state
  // missing, a name with a blank; and the same with measurements not made
  // (NA, an empty field), which are missing values as "?" is.
  const struct {
    const char* label;
    std::string csv, classic;
  } cases[] = {
      {"every measurement made",
       "\"\",\"gape\",\"buccal\",\"feeding\"\n"
       "\"Alpha\",0.11,-0.01,\"pisc\"\n\"Beta\",-0.13,-0.02,\"benthic\"\n"
       "\"Gamma\",-0.15,0.01,NA\n\"Delta\",0.2,0.04,\"pisc\"\n"
       "\"Eps x\",0.05,-0.03,\"benthic\"\n\"Zeta\",-0.02,0.02,\"pisc\"\n",
       "6 2\ngape buccal\nAlpha 0.11 -0.01\nBeta -0.13 -0.02\nGamma -0.15 0.01\n"
       "Delta 0.2 0.04\n\"Eps x\" 0.05 -0.03\nZeta -0.02 0.02\n"
       "6 1\nfeeding\nAlpha 1\nBeta 0\nGamma ?\nDelta 1\n\"Eps x\" 0\nZeta 1\n"},
      {"measurements not made",
       "\"\",\"gape\",\"buccal\",\"feeding\"\n"
       "\"Alpha\",0.11,-0.01,\"pisc\"\n\"Beta\",-0.13,NA,\"benthic\"\n"
       "\"Gamma\",-0.15,0.01,NA\n\"Delta\",,0.04,\"pisc\"\n"
       "\"Eps x\",0.05,-0.03,\"benthic\"\n\"Zeta\",-0.02,0.02,\"pisc\"\n",
       "6 2\ngape buccal\nAlpha 0.11 -0.01\nBeta -0.13 ?\nGamma -0.15 0.01\n"
       "Delta ? 0.04\n\"Eps x\" 0.05 -0.03\nZeta -0.02 0.02\n"
       "6 1\nfeeding\nAlpha 1\nBeta 0\nGamma ?\nDelta 1\n\"Eps x\" 0\nZeta 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const e2e::Result byhand = optrun::run({{"infile", c.classic}, {"intree", kTree}},
                                           with(quick(), {"--continuous", "--relaxed-names"}));
    ASSERT_EQ(byhand.status, 0) << byhand.out;
    // The table alone says the data hold both kinds.
    const e2e::Result table = optrun::run({{"data.csv", c.csv}, {"intree", kTree}},
                                          with(quick(), {"--data=data.csv"}));
    ASSERT_EQ(table.status, 0) << table.out << table.file(".stderr");
    EXPECT_EQ(table.out, byhand.out);
    EXPECT_EQ(table.outfile, byhand.outfile);
    const std::string r = table.file("r.json");
    EXPECT_NE(r.find("\"names\": [\"gape\", \"buccal\", \"feeding\"]"), std::string::npos) << r;
    EXPECT_NE(r.find("\"infile\": \"data.csv\""), std::string::npos) << r;
  }
  // The gaps are counted by the names of their columns.
  const e2e::Result gaps = optrun::run({{"data.csv", cases[1].csv}, {"intree", kTree}},
                                       with(quick(), {"--data=data.csv"}));
  const std::string r = gaps.file("r.json");
  EXPECT_NE(r.find("\"missing_values\""), std::string::npos) << r;
}

TEST(TableRun, FaultsEndTheRunAtItsStart) {
  const std::string csv =
      "sp,x,h\nAlpha,1,a\nBeta,2,b\nGamma,3,c\nDelta,1,a\nEps_x,2,b\nZeta,3,a\n";
  const std::string eleven =
      "sp,h\nAlpha,a\nBeta,b\nGamma,c\nDelta,d\nEps_x,e\nZeta,f\nEta,g\nTheta,h\nIota,i\n"
      "Kappa,j\nLambda,k\n";
  const struct {
    const char* label;
    Args args;
    const char* message;
  } cases[] = {
      {"eleven states", {"--data=eleven.csv"},
       "ERROR: the data table \"eleven.csv\": the column \"h\" has 11 states (a, b, c, d, e, f, "
       "g, h, i, j, k); a discrete column has at most 10 (--columns leaves it out)\n"},
      {"a kind the options deny", {"--data=t.csv", "--columns=x", "--discrete=yes"},
       "ERROR: --discrete is given, but the data table \"t.csv\" has no discrete column\n"},
      {"both data files", {"--data=t.csv", "--infile=t.csv"},
       "ERROR: --data and --infile name the data file both; give one of them\n"},
      {"a schedule of data sets", {"--data=t.csv", "--columns=x", "--schedule=datasets",
                                   "--datasets=2"},
       "ERROR: a data table (--data) holds one data set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const e2e::Result r = optrun::run({{"t.csv", csv}, {"eleven.csv", eleven}, {"intree", kTree}},
                                      with(quick(), c.args));
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Only the measure: a continuous run, though --discrete is the default.
  const e2e::Result r = optrun::run({{"t.csv", csv}, {"intree", kTree}},
                                    with(quick(), {"--data=t.csv", "--columns=x"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.file("r.json").find("\"discrete\": false"), std::string::npos);
}

}  // namespace

// The maximum-likelihood options run end to end: --converge with the table
// of estimates and the results file, the same with threads, and a table
// that R reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/tsv.h"

namespace {

// Eight species, one continuous and one binary character.
e2e::Files inputs() {
  return {{"infile",
           "8 1\n"
           "A         0.9\nB         0.4\nC         1.3\nD         -0.2\n"
           "E         -0.8\nF         -0.3\nG         0.5\nH         -1.1\n"
           "8 1\n"
           "A         1\nB         0\nC         1\nD         1\n"
           "E         0\nF         0\nG         0\nH         0\n"},
          {"intree",
           "((A:0.3,B:0.4):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
           "(G:0.45,H:0.3):0.15):0.1):0.2);\n"}};
}

using tsv::rows_of;

TEST(Converge, TableResultsAndThreadsAgree) {
  const std::vector<std::string> args = {"-y", "--seed=5", "--continuous", "--no-progress", "--converge",
                             "--table=table.tsv", "--results=results.json"};
  e2e::Result r = e2e::run(inputs(), args, "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  EXPECT_NE(r.outfile.find("Covariance matrix of continuous character"), std::string::npos);
  const auto rows = rows_of(r.file("table.tsv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(r.file("table.tsv").substr(0, r.file("table.tsv").find('\n')),
            "case\tpass\ti\tj\tname_i\tname_j\tcovariance\tcovariance_se\tcorrelation\t"
            "correlation_se\tlower95\tupper95\tmc_se\tboot_lower95\tboot_upper95");
  // The pairs 1-1, 1-2, 2-2 of case 1; the correlation's interval holds it.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"1", "1"}, {"1", "2"}, {"2", "2"}};
  for (std::size_t k = 0; k < 3; k++) {
    ASSERT_EQ(rows[k + 1].size(), 15u);
    // No bootstrap: its interval is not known.
    EXPECT_EQ(rows[k + 1][13], "NA");
    EXPECT_EQ(rows[k + 1][14], "NA");
    EXPECT_EQ(rows[k + 1][0], "1");
    EXPECT_EQ(rows[k + 1][1], "unconstrained");
    EXPECT_EQ(rows[k + 1][2], pairs[k].first);
    EXPECT_EQ(rows[k + 1][3], pairs[k].second);
  }
  const double rho = std::atof(rows[2][8].c_str()), lo = std::atof(rows[2][10].c_str()),
               hi = std::atof(rows[2][11].c_str());
  EXPECT_LT(lo, rho);
  EXPECT_LT(rho, hi);
  EXPECT_EQ(rows[3][8], "NA");  // no correlation on the diagonal

  const nlohmann::json doc = nlohmann::json::parse(r.file("results.json"));
  const nlohmann::json& pass = doc.at("cases")[0].at("unconstrained");
  EXPECT_TRUE(pass.at("converged").get<bool>());
  EXPECT_LE(pass.at("distance").get<double>(), 0.01);
  EXPECT_LE(pass.at("mc_error").get<double>(), 0.005);
  EXPECT_EQ(pass.at("errors").at("entries").size(), 3u);
  // The errors come from chains of 20,000 sweeps at the least.
  EXPECT_GE(pass.at("errors").at("sweeps").get<long>(), 20000);
  EXPECT_NEAR(pass.at("errors").at("entries")[1].at("correlation").get<double>(), rho, 1e-8);
  // Every chain of the fit reports the sweeps it ran: the count of the
  // pass grows by them and the 200 of burn-in before each chain.
  long state = 0;
  for (const nlohmann::json& chain : pass.at("chains")) {
    EXPECT_EQ(chain.at("state").get<long>() - state, chain.at("steps").get<long>() + 200)
        << chain.dump();
    state = chain.at("state").get<long>();
  }
  EXPECT_EQ(state, pass.at("sweeps").get<long>());

  // With threads the case draws from the same stream of its own.
  std::vector<std::string> threaded = args;
  threaded.push_back("--threads=2");
  e2e::Result t = e2e::run(inputs(), threaded, "", e2e::Stdin::devnull);
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.outfile, r.outfile);
  EXPECT_EQ(t.file("table.tsv"), r.file("table.tsv"));

  // R reads the table as numbers where there are numbers.
  if (std::system("command -v Rscript > /dev/null 2>&1") == 0) {
    const std::string cmd = "cd '" + r.dir +
                            "' && Rscript -e 'x <- read.delim(\"table.tsv\"); "
                            "stopifnot(ncol(x) == 15, nrow(x) == 3, is.numeric(x$correlation), "
                            "is.numeric(x$mc_se), x$pass[1] == \"unconstrained\")' "
                            "> /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

}  // namespace

// --bootstrap=N end to end: the replicates' intervals and the test's
// bootstrap p-value in the results file, the table and on standard error;
// the fits and the report as without it; the same results on one thread
// and on three.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/tsv.h"

namespace {

using nlohmann::json;

// Eight species, one continuous and one binary character, one in each set.
e2e::Files inputs() {
  return {{"infile",
           "8 1\n"
           "A         0.9\nB         0.4\nC         1.3\nD         -0.2\n"
           "E         -0.8\nF         -0.3\nG         0.5\nH         -1.1\n"
           "8 1\n"
           "A         1\nB         0\nC         1\nD         1\n"
           "E         0\nF         0\nG         ?\nH         0\n"},
          {"intree",
           "((A:0.3,B:0.4):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
           "(G:0.45,H:0.3):0.15):0.1):0.2);\n"},
          {"weights", "01\n"}};
}

const std::vector<std::string> kArgs = {
    "-y", "--seed=5", "--continuous", "--no-progress", "--test", "--max-sweeps=20000",
    "--lrt-nodes=2", "--lrt-sweeps=200", "--calibration=0", "--table=table.tsv",
    "--results=results.json"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

using tsv::rows_of;

// The case with every "bootstrap" member taken out.
json without_bootstrap(json c) {
  for (const char* pass : {"unconstrained", "constrained", "test"}) c[pass].erase("bootstrap");
  return c;
}

TEST(BootstrapRun, IntervalsAndPValueEverywhereAndTheSameOnAnyThreads) {
  const e2e::Result r =
      e2e::run(inputs(), with(kArgs, {"--bootstrap=4", "--threads=1"}), "", e2e::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
  const json doc = json::parse(r.file("results.json"));
  EXPECT_EQ(doc.at("settings").at("bootstrap"), 4);
  const json& c = doc.at("cases")[0];
  for (const char* pass : {"unconstrained", "constrained"}) {
    SCOPED_TRACE(pass);
    const json& b = c.at(pass).at("bootstrap");
    EXPECT_EQ(b.at("replicates"), 4);
    EXPECT_EQ(b.at("used").get<long>() + b.at("failed").get<long>(), 4);
    ASSERT_EQ(b.at("entries").size(), 3u);
    const json& e = b.at("entries")[1];
    EXPECT_EQ(e.at("i"), 2);
    EXPECT_EQ(e.at("j"), 1);
    EXPECT_LE(e.at("correlation_lower95").get<double>(), e.at("correlation_upper95").get<double>());
    // The liability's variance is held at 1 in every fit.
    EXPECT_EQ(b.at("entries")[2].at("lower95"), 1.0);
  }
  // Under independence every replicate's covariance is 0.
  EXPECT_EQ(c.at("constrained").at("bootstrap").at("entries")[1].at("upper95"), 0.0);
  const json& tb = c.at("test").at("bootstrap");
  ASSERT_EQ(tb.at("statistics").size(), 4u);
  const long used = tb.at("used").get<long>();
  EXPECT_EQ(used + tb.at("failed").get<long>(), 4);
  EXPECT_DOUBLE_EQ(tb.at("p_value").get<double>(),
                   (1.0 + tb.at("exceeding").get<double>()) / (used + 1.0));

  const std::string err = r.file(".stderr");
  EXPECT_NE(err.find("bootstrap 95% interval"), std::string::npos) << err;
  EXPECT_NE(err.find("Parametric bootstrap: 4 replicates"), std::string::npos) << err;
  EXPECT_NE(err.find("Parametric bootstrap under independence: p = "), std::string::npos) << err;

  // The table: both passes' rows end in the bootstrap's interval, numbers
  // off the diagonal.
  const auto rows = rows_of(r.file("table.tsv"));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0][13], "boot_lower95");
  EXPECT_EQ(rows[0][14], "boot_upper95");
  for (std::size_t k : {2u, 5u}) {
    ASSERT_EQ(rows[k].size(), 15u);
    EXPECT_EQ(rows[k][2] + rows[k][3], "12");
    EXPECT_NE(rows[k][13], "NA");
    EXPECT_NE(rows[k][14], "NA");
  }

  // On three threads: the same numbers everywhere.
  const e2e::Result t =
      e2e::run(inputs(), with(kArgs, {"--bootstrap=4", "--threads=3"}), "", e2e::Stdin::devnull);
  ASSERT_EQ(t.status, 0) << t.file(".stderr");
  EXPECT_EQ(json::parse(t.file("results.json")).at("cases"), doc.at("cases"));
  EXPECT_EQ(t.file("table.tsv"), r.file("table.tsv"));
  EXPECT_EQ(t.outfile, r.outfile);

  // Without the bootstrap the fits, the test and the report are the same:
  // the replicates draw from streams of their own.
  const e2e::Result plain =
      e2e::run(inputs(), with(kArgs, {"--converge", "--threads=1"}), "", e2e::Stdin::devnull);
  ASSERT_EQ(plain.status, 0) << plain.file(".stderr");
  EXPECT_EQ(plain.outfile, r.outfile);
  const json pc = json::parse(plain.file("results.json")).at("cases")[0];
  EXPECT_EQ(without_bootstrap(c), pc);
  EXPECT_FALSE(pc.at("unconstrained").contains("bootstrap"));
  EXPECT_FALSE(json::parse(plain.file("results.json")).at("settings").contains("bootstrap"));
}

}  // namespace

namespace {

// With progress shown: labelled lines on standard error for the
// bootstrap's replicates and the test's path, each step's last line before
// the summary that follows it, in the log as text; the outputs as without.
TEST(BootstrapRun, ProgressOfTheReplicatesAndThePathIsLabelled) {
  std::vector<std::string> args;
  for (const std::string& a : kArgs)
    if (a != "--no-progress") args.push_back(a);
  const e2e::Result quiet =
      e2e::run(inputs(), with(kArgs, {"--bootstrap=4", "--threads=1"}), "", e2e::Stdin::devnull);
  ASSERT_EQ(quiet.status, 0) << quiet.file(".stderr");
  for (const char* threads : {"--threads=1", "--threads=2"}) {
    SCOPED_TRACE(threads);
    const e2e::Result r = e2e::run(inputs(), with(args, {"--bootstrap=4", threads, "--log=run.log"}),
                                   "", e2e::Stdin::devnull);
    ASSERT_EQ(r.status, 0) << r.file(".stderr");
    EXPECT_EQ(r.outfile, quiet.outfile);
    EXPECT_EQ(json::parse(r.file("results.json")).at("cases"),
              json::parse(quiet.file("results.json")).at("cases"));
    const std::string err = r.file(".stderr");
    std::size_t at = 0;
    for (const char* line :
         {"Bootstrap of the unconstrained fit: 0 of 4 replicates done, ",
          "Bootstrap of the unconstrained fit: 4 of 4 replicates done, ",
          "Bootstrap under independence: 0 of 4 replicates done, ",
          "Bootstrap under independence: 4 of 4 replicates done, ",
          "Test's path: 0 of 2 points done, ", "Test's path: 1 of 2 points done, ",
          "Test's path: 2 of 2 points done, ", "Test of independence (case 1)"}) {
      const std::size_t next = err.find(line, at);
      ASSERT_NE(next, std::string::npos) << line << "\n" << err;
      at = next;
    }
    // A step's last line says the time it took.
    const std::size_t end = err.find("Test's path: 2 of 2 points done, ");
    EXPECT_NE(err.substr(end, err.find('\n', end) - end).find(" in all"), std::string::npos)
        << err;
    // In the serial run each pass's summary follows its bootstrap's end.
    if (std::string(threads) == "--threads=1")
      EXPECT_LT(err.find("Bootstrap of the unconstrained fit: 4 of 4"),
                err.find("Case 1, unconstrained pass"))
          << err;
    const std::string log = r.file("run.log");
    EXPECT_NE(log.find("Bootstrap under independence: 4 of 4 replicates done, "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\033'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
  }
}

}  // namespace

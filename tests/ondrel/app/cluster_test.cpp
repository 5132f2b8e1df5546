// A cluster job under mpirun gives the outputs of the same run with threads
// in one process, byte for byte, and bad input on process 0 ends every
// process with the usual message and status.  Built with the cluster build
// only.
#ifdef ONDREL_MPI
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

// The arguments that run the program under mpirun with `np` processes.
optrun::Args undermpi(int np, const optrun::Args& args) {
  optrun::Args a = {"--oversubscribe", "-np", std::to_string(np)};
  if (geteuid() == 0) a.insert(a.begin(), "--allow-run-as-root");
  a.push_back(ONDREL_BINARY);
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

using e2e::repeat;

e2e::Files sunfishtrees(int n) {
  return {{"infile", e2e::fixture("golden/sunfish_short/infile")},
          {"intree", repeat(e2e::fixture("golden/sunfish_short/intree"), n)}};
}

const optrun::Args common = {
    "--yes", "--seed=12345", "--continuous", "--chains=3", "--steps=300",
    "--burnin=20", "--no-progress", "--terminal=none", "--schedule=trees",
    "--results=results.json", "--trace=trace.tsv"};

using e2e::withouttimes;

TEST(Cluster, ThreeProcessesGiveTheOutputsOfThreads) {
  optrun::Args args = common;
  args.push_back("--trees=7");
  args.push_back("--threads=2");
  e2e::Result one = optrun::run(sunfishtrees(7), args);
  ASSERT_EQ(one.status, 0) << one.out;
  e2e::Result many = optrun::run(sunfishtrees(7), undermpi(3, args), "",
                                 optrun::Stdin::devnull, ONDREL_MPIEXEC);
  ASSERT_EQ(many.status, 0) << many.out;
  EXPECT_EQ(many.outfile, one.outfile);
  EXPECT_EQ(many.file("trace.tsv"), one.file("trace.tsv"));
  EXPECT_EQ(withouttimes(many.file("results.json")),
            withouttimes(one.file("results.json")));
}

// The lines of a text that start with `word`.
std::string lineswith(const std::string& text, const std::string& word) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, word.size(), word) == 0) out += text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

// Every field of a case's passes reaches process 0: here the tip on a
// branch of length 0, whose WARNING every case gets.
TEST(Cluster, TwoProcessesGiveTheResultsAndWarningsOfOneThread) {
  const e2e::Files files = {
      {"infile", e2e::fixture("golden/discrete_edge/infile")},
      {"intree", repeat(e2e::fixture("golden/discrete_edge/intree"), 8)}};
  const optrun::Args args = {"--yes", "--seed=5", "--schedule=trees", "--trees=8", "-B", "50",
                             "-N", "3", "-S", "2000", "--no-progress", "--terminal=none",
                             "--results=results.json"};
  optrun::Args threaded = args;
  threaded.push_back("--threads=1");
  e2e::Result one = optrun::run(files, threaded);
  ASSERT_EQ(one.status, 0) << one.out;
  e2e::Result many = optrun::run(files, undermpi(2, args), "", optrun::Stdin::devnull,
                                 ONDREL_MPIEXEC);
  ASSERT_EQ(many.status, 0) << many.out;
  EXPECT_EQ(many.outfile, one.outfile);
  EXPECT_EQ(withouttimes(many.file("results.json")), withouttimes(one.file("results.json")));
  const std::string warnings = lineswith(one.file(".stderr"), "WARNING: 1 tip with discrete");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 8) << one.file(".stderr");
  EXPECT_EQ(lineswith(many.file(".stderr"), "WARNING"), lineswith(one.file(".stderr"), "WARNING"));
}

// A character of three states: the cases run on other processes read it
// as one (its thresholds drawn in the passes, their errors from the fit's
// chain) and give process 0 the outputs of threads.
TEST(Cluster, ThresholdsOfACharacterOfThreeStatesAsWithThreads) {
  const e2e::Files files = {
      {"infile",
       "8 1\nA         0.9\nB         0.4\nC         1.3\nD         -0.2\n"
       "E         -0.8\nF         -0.3\nG         0.5\nH         -1.1\n"
       "8 1\nA         1\nB         0\nC         2\nD         1\n"
       "E         2\nF         0\nG         1\nH         0\n"},
      {"intree", repeat("((A:0.3,B:0.4):0.25,((C:0.2,D:0.5):0.3,((E:0.35,F:0.25):0.2,"
                        "(G:0.45,H:0.3):0.15):0.1):0.2);\n",
                        4)}};
  optrun::Args args = common;
  args.push_back("--trees=4");
  args.push_back("--errors");
  optrun::Args threaded = args;
  threaded.push_back("--threads=2");
  e2e::Result one = optrun::run(files, threaded);
  ASSERT_EQ(one.status, 0) << one.out;
  e2e::Result many = optrun::run(files, undermpi(3, args), "", optrun::Stdin::devnull,
                                 ONDREL_MPIEXEC);
  ASSERT_EQ(many.status, 0) << many.out;
  EXPECT_NE(one.file("results.json").find("\"thresholds_se\""), std::string::npos);
  EXPECT_EQ(many.outfile, one.outfile);
  EXPECT_EQ(withouttimes(many.file("results.json")), withouttimes(one.file("results.json")));
}

TEST(Cluster, BadInputEndsEveryProcess) {
  optrun::Args args = common;
  args.push_back("--trees=5");  // the fifth names species the data lack
  args.push_back("--threads=2");
  e2e::Files files = sunfishtrees(4);
  files["intree"] += "(Zeta:1.0,Eta:1.0);\n";
  e2e::Result many =
      optrun::run(files, undermpi(3, args), "", optrun::Stdin::devnull, ONDREL_MPIEXEC);
  EXPECT_NE(many.status, 0);
  EXPECT_NE(many.out.find("ERROR: Cannot find species: Zeta"), std::string::npos) << many.out;
  EXPECT_NE(many.outfile.find("Tree # 4:"), std::string::npos);
}

// A case that fails on another process ends the run as with threads: the
// same message after the same reports.
TEST(Cluster, AFailedComputationEndsTheRunAsWithThreads) {
  const e2e::Files files = {{"infile", e2e::fixture("failures/infile")},
                            {"intree", e2e::fixture("failures/intree")}};
  const optrun::Args args = {"--yes", "--seed=5", "--no-discrete", "--continuous",
                             "--schedule=datasets", "--datasets=2", "--converge",
                             "--no-progress", "--terminal=none", "--threads=1"};
  e2e::Result one = optrun::run(files, args);
  e2e::Result many =
      optrun::run(files, undermpi(2, args), "", optrun::Stdin::devnull, ONDREL_MPIEXEC);
  EXPECT_EQ(one.status, 255);
  EXPECT_EQ(many.status, 255);
  ASSERT_NE(one.out.rfind("ERROR"), std::string::npos) << one.out;
  ASSERT_NE(many.out.rfind("ERROR"), std::string::npos) << many.out;
  EXPECT_EQ(many.out.substr(many.out.rfind("ERROR")), one.out.substr(one.out.rfind("ERROR")));
  EXPECT_EQ(many.outfile, one.outfile);
}

// Degenerate data on the processes of a job: each case's warning reaches
// the terminal from whichever process ran it, and the fits stop the run with
// the error of the first case.
TEST(Cluster, DegenerateDataWarnedOrRefused) {
  e2e::Files files = sunfishtrees(4);
  std::string& data = files["infile"];
  data.replace(data.find("-0.133000"), 9, "nan");
  optrun::Args args = common;
  args.push_back("--trees=4");
  args.push_back("--threads=1");
  const std::string fault = "the value of continuous character 1 of species L.gibbosus is nan";
  e2e::Result warned = optrun::run(files, undermpi(2, args), "", optrun::Stdin::devnull,
                                   ONDREL_MPIEXEC);
  ASSERT_EQ(warned.status, 0) << warned.out;
  const std::string err = warned.file(".stderr");
  long count = 0;
  for (std::size_t at = err.find("WARNING: " + fault); at != std::string::npos;
       at = err.find("WARNING: " + fault, at + 1))
    count++;
  EXPECT_EQ(count, 4) << err;
  args.push_back("--converge");
  e2e::Result refused = optrun::run(files, undermpi(2, args), "", optrun::Stdin::devnull,
                                    ONDREL_MPIEXEC);
  EXPECT_EQ(refused.status, 255);
  std::string said = refused.out;
  for (std::size_t at; (at = said.find("\n       ")) != std::string::npos;) said.replace(at, 8, " ");
  EXPECT_NE(said.find("ERROR: case 1 (data set 1 on tree 1): " + fault), std::string::npos)
      << refused.out;
}

}  // namespace
#endif

// Cases on worker threads: the outputs depend on the seed and the inputs
// only, whatever the number of threads, and a failing case ends the run as
// it would end one case after another.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

// One run setup: the name shown in failure traces, the input files by name, and the options
// without any --threads, which each test appends for itself.
struct Schedule {
  const char* name;
  e2e::Files files;
  optrun::Args args;
};

using e2e::repeat;

using e2e::withouttimes;

std::vector<Schedule> schedules() {
  const std::string infile = e2e::fixture("golden/sunfish_short/infile");
  const std::string intree = e2e::fixture("golden/sunfish_short/intree");
  const std::string xinfile = e2e::fixture("golden/datasets_x_trees/infile");
  const std::string xintree = e2e::fixture("golden/datasets_x_trees/intree");
  // The seed is fixed so that runs can be compared, and the results and trace files are requested
  // so that they can be compared along with the report.
  const optrun::Args common = {"--yes", "--seed=12345", "--chains=3",
                               "--steps=300", "--burnin=20", "--no-progress",
                               "--terminal=none", "--results=results.json",
                               "--trace=trace.tsv"};
  std::vector<Schedule> v;
  // The tree text is repeated as often as --trees asks for, 5 times here and 3 times in
  // test_on_trees. This entry must stay first: another test takes it by index 0 and looks for its
  // fifth tree.
  v.push_back({"trees",
               {{"infile", infile}, {"intree", repeat(intree, 5)}},
               {"--continuous", "--schedule=trees", "--trees=5"}});
  v.push_back({"datasets_x_trees",
               {{"infile", xinfile}, {"intree", xintree}},
               {"--schedule=datasets-x-trees", "--datasets=2", "--trees=2",
                "--print-data"}});
  v.push_back({"test_on_trees",
               {{"infile", infile},
                {"intree", repeat(intree, 3)},
                {"weights", "011\n"}},
               {"--continuous", "--schedule=trees", "--trees=3", "--test",
                "--final-steps=600"}});
  // The shared options go in front, so a schedule's own options follow them and a test's --threads
  // comes last.
  for (Schedule& s : v) s.args.insert(s.args.begin(), common.begin(), common.end());
  return v;
}

TEST(Threads, OutputsAreTheSameForEveryNumberOfThreads) {
  for (const Schedule& s : schedules()) {
    SCOPED_TRACE(s.name);
    e2e::Result first;
    for (const char* n : {"--threads=1", "--threads=3", "--threads=8"}) {
      optrun::Args args = s.args;
      args.push_back(n);
      e2e::Result r = optrun::run(s.files, args);
      // A failed ASSERT leaves the whole test, so the remaining schedules are not run either.
      ASSERT_EQ(r.status, 0) << r.out;
      // Guards against runs that agree only because their reports are empty.
      EXPECT_NE(r.outfile.find("Covariance matrix"), std::string::npos);
      // A negative status marks first as not yet set. Only status 0 gets past the ASSERT above, so
      // the --threads=1 run is stored once and the runs with 3 and 8 threads are compared with it.
      if (first.status < 0) {
        first = r;
        continue;
      }
      EXPECT_EQ(r.outfile, first.outfile) << n;
      EXPECT_EQ(r.file("trace.tsv"), first.file("trace.tsv")) << n;
      EXPECT_EQ(withouttimes(r.file("results.json")),
                withouttimes(first.file("results.json")))
          << n;
    }
  }
}

TEST(Threads, DrawOtherNumbersThanTheSingleStreamInTheSameLayout) {
  const Schedule s = schedules()[0];
  // No --threads option at all, which is a different case from --threads=1.
  e2e::Result serial = optrun::run(s.files, s.args);
  optrun::Args args = s.args;
  args.push_back("--threads=2");
  e2e::Result threaded = optrun::run(s.files, args);
  ASSERT_EQ(serial.status, 0);
  ASSERT_EQ(threaded.status, 0);
  EXPECT_NE(serial.outfile, threaded.outfile);  // other random numbers
  // The same headings, line for line.
  auto headings = [](const std::string& t) {
    std::string h, line;
    for (char ch : t) {
      line += ch;
      if (ch != '\n') continue;
      // Keeps lines without digits, blank ones included, and numbered headers such as "Tree # 5:"
      // because of their '#'. Rows of figures are dropped, since the two runs draw different
      // numbers.
      if (line.find_first_of("0123456789") == std::string::npos ||
          line.find('#') != std::string::npos)
        h += line;
      line.clear();
    }
    return h;
  };
  EXPECT_EQ(headings(threaded.outfile), headings(serial.outfile));
  EXPECT_NE(threaded.outfile.find("Tree # 5:"), std::string::npos);
  // No per-chain progress table with threads.
  EXPECT_EQ(threaded.out.find("Chain 1:"), std::string::npos);
}

// Data set 3 of 4 is cut short: the run ends with the serial run's message
// and status, after the reports of data sets 1 and 2.
TEST(Threads, AFailingCaseEndsTheRunAfterTheEarlierCases) {
  std::string one = e2e::fixture("golden/sunfish_short/infile");
  std::string bad = one.substr(0, one.size() / 2);
  // Two whole copies and a half: the third data set breaks off, and the fourth that --datasets=4
  // asks for is not there.
  e2e::Files files = {{"infile", one + one + bad},
                      {"intree", e2e::fixture("golden/sunfish_short/intree")}};
  optrun::Args args = {"--yes", "--seed=12345", "--chains=2", "--steps=200",
                       "--burnin=10", "--no-progress", "--terminal=none",
                       "--continuous", "--schedule=datasets", "--datasets=4"};
  e2e::Result serial = optrun::run(files, args);
  ASSERT_EQ(serial.status, 255);
  for (const char* n : {"--threads=1", "--threads=4"}) {
    optrun::Args a = args;
    a.push_back(n);
    e2e::Result r = optrun::run(files, a);
    EXPECT_EQ(r.status, 255) << n;
    // Compares from the last "ERROR" to the end, so earlier terminal output may differ. Without
    // that word rfind gives npos and substr throws, which also fails the test.
    const std::string tail = serial.out.substr(serial.out.rfind("ERROR"));
    EXPECT_EQ(r.out.substr(r.out.rfind("ERROR")), tail) << n;
    EXPECT_NE(r.outfile.find("Data set # 2:"), std::string::npos);
    EXPECT_EQ(r.outfile.find("Data set # 4:"), std::string::npos);
    // Both finished data sets are reported in full.
    const size_t two = r.outfile.find("Data set # 2:");
    // Searching from the header of data set 2 keeps the same heading in data set 1 from satisfying
    // the check.
    EXPECT_NE(r.outfile.find("Transform from liabilities", two), std::string::npos);
  }
}

}  // namespace

namespace {

// Every case's stream derives from the seed: another seed, other numbers.
TEST(Threads, TheSeedChoosesTheStreams) {
  const e2e::Files files = {
      {"infile", e2e::fixture("golden/sunfish_short/infile")},
      {"intree", e2e::fixture("golden/sunfish_short/intree")}};
  const optrun::Args args = {"--yes", "--continuous", "--chains=2",
                             "--steps=200", "--burnin=5", "--no-progress",
                             "--terminal=none", "--threads=2"};
  std::string reports[3];
  // The first and third seeds are equal: reports 0 and 2 must match, which shows that the
  // difference between 0 and 1 comes from the seed and not from thread timing.
  const char* seeds[] = {"--seed=12345", "--seed=777", "--seed=12345"};
  for (int i = 0; i < 3; i++) {
    optrun::Args a = args;
    a.push_back(seeds[i]);
    e2e::Result r = optrun::run(files, a);
    ASSERT_EQ(r.status, 0);
    reports[i] = r.outfile;
  }
  EXPECT_NE(reports[0], reports[1]);
  EXPECT_EQ(reports[0], reports[2]);
}

}  // namespace

// Whatever ends a run ends it the same way on every path (one case after
// another, threads, a cluster job): an ERROR message on standard output
// after the reports of the cases that finished, and status 255 -- never an
// abort.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

// Two data sets of continuous characters: the first sound, the second with
// a character that never changes, whose fit has no positive-definite
// estimate.
const e2e::Files TWO_SETS = {{"infile", e2e::fixture("failures/infile")},
                             {"intree", e2e::fixture("failures/intree")}};

bool aborted(const e2e::Result& r) {
  return r.file(".stderr").find("terminate called") != std::string::npos;
}

TEST(Failures, AFailedComputationEndsTheRunAfterTheFinishedCasesOnEveryPath) {
  const e2e::Files& files = TWO_SETS;
  const optrun::Args args = {"--yes", "--seed=5", "--no-discrete", "--continuous",
                             "--schedule=datasets", "--datasets=2", "--converge",
                             "--no-progress", "--terminal=none"};
  std::string message;
  for (const char* threads : {"", "--threads=1", "--threads=3"}) {
    optrun::Args a = args;
    if (*threads != '\0') a.push_back(threads);
    const e2e::Result r = optrun::run(files, a);
    EXPECT_EQ(r.status, 255) << threads;
    EXPECT_FALSE(aborted(r)) << threads;
    ASSERT_NE(r.out.rfind("ERROR"), std::string::npos) << threads << r.out;
    const std::string tail = r.out.substr(r.out.rfind("ERROR"));
    if (message.empty()) message = tail;
    EXPECT_EQ(tail, message) << threads;
    // The first data set is reported in full, the second not at all.
    const std::size_t second = r.outfile.find("Data set # 2:");
    ASSERT_NE(second, std::string::npos) << threads;
    EXPECT_NE(r.outfile.rfind("Transform from", second), std::string::npos) << threads;
    EXPECT_EQ(r.outfile.find("Covariance matrix", second), std::string::npos) << threads;
  }
}

// A results file of the wrong shape given to --resume.
TEST(Failures, AResultsFileOfTheWrongShapeIsAnErrorNotAnAbort) {
  for (const char* json : {"{\"program\": 5}", "{\"program\": \"ondrel\", \"complete\": 1}",
                           "[1, 2]", "{\"cases\": \"x\"}", "{\"program\": \"ondrel\", "
                           "\"complete\": false, \"resume\": 3}"}) {
    e2e::Files files = TWO_SETS;
    files["r.json"] = json;
    const e2e::Result r = optrun::run(
        files,
        {"--yes", "--seed=5", "--no-discrete", "--continuous", "--resume", "--results=r.json",
         "--no-progress", "--terminal=none"});
    EXPECT_EQ(r.status, 255) << json;
    EXPECT_FALSE(aborted(r)) << json;
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << json << "\n" << r.out;
  }
}

}  // namespace

// What a resumed run continues: cases read back from a results file lay
// out as they were written (awkward numbers, non-finite values, names with
// bytes that are not UTF-8), a trace continued after a cut ends as one
// written in one go, and a results file continued from a checkpoint ends
// as one never stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "ondrel/out/results.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/trace.h"
#include "vornix/safefile.h"

namespace {

using namespace ondrel;
using json = nlohmann::ordered_json;

// Fixed header used on both sides of the comparisons, so a difference in text can only come from
// the cases or from how the file was continued.
results::header someheader() {
  results::header h;
  h.version = "9.9";
  h.settings.proposal = 0.1;
  h.settings.schedule = "one";
  h.seed = 4711;
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // the f of "file" would be one. The byte 0xff never occurs in valid UTF-8.
  h.files = {"in\xff" "file", "intree", std::nullopt, "outfile"};
  return h;
}

struct caserecord {
  CaseInfo info;
  CaseResult result;
};

// Depends only on kth, so separate calls give the same record. Even kth also get a constrained
// pass and a test, so cases 1 to 4 cover both shapes.
caserecord somecase(long kth) {
  // The two values near the bottom of the range are subnormal, and -0.0 shows whether the sign
  // survives the round trip.
  const double awkward[] = {0.1, 1.0 / 3.0, -2.5e-310, 1e300, 123456789.0,
                            -0.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 5e-324};
  caserecord c;
  c.info.number = kth;
  c.info.species = 5;
  c.info.chars1 = 3;
  PassResult& p = c.result.unconstrained;
  p.covariance = p.transform = p.eigenvectors = Matrix(3);
  for (int i = 0; i < 9; i++) {
    // The index steps 1, 2 and 7 share no factor with 9, so each matrix takes all nine values
    // once. For kth 1 the first covariance is 1/3 * 1, for kth 2 it is -2.5e-310 * 2.
    p.covariance[i / 3][i % 3] = awkward[(i + kth) % 9] * static_cast<double>(kth);
    p.transform[i / 3][i % 3] = awkward[(2 * i + kth) % 9];
    p.eigenvectors[i / 3][i % 3] = awkward[(i * 7) % 9];
  }
  p.variances = {3.0, 2.0 / 7.0, 1e-20};
  p.chains = {ChainRecord{false, 1, 30, 40, 0.25, 0.1 * static_cast<double>(kth)}};
  if (kth % 2 == 0) {
    c.result.constrained = p;
    TestResult t;
    t.set1 = {1};
    t.set2 = {2, 3};
    t.statistic = 7.123456789012345;
    t.df = 2;
    // 0xc3 opens a two-byte UTF-8 sequence that the end of the string leaves incomplete.
    t.warnings = {"WARNING: odd\xc3"};
    c.result.test = t;
  }
  return c;
}

TEST(ResultsResume, CasesReadBackLayOutAsTheyWereWritten) {
  results::document whole(someheader());
  for (long k = 1; k <= 4; k++) whole.addcase(somecase(k).info, somecase(k).result);
  // Parsed into ordered_json, which keeps members in file order; sorted keys would change the text
  // compared below.
  const json read = json::parse(whole.text(), nullptr, true);
  results::document again(someheader());
  for (const json& c : read["cases"]) again.addcase(c);
  EXPECT_EQ(again.text(), whole.text());
}

class ContinuedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/ondrel-cont-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

tracerow somerow(long kase, long chain) {
  tracerow r;
  r.state = 100 * chain;
  r.kase = kase;
  r.chain = chain;
  r.n = 2;
  // Two by two, row by row, to match n. kase is a divisor and must not be 0.
  r.covariance = {1.0 / kase, 0.5, 0.5, 2.0};
  r.rate = 0.25;
  r.norm = 1e-3 * chain;
  return r;
}

TEST_F(ContinuedOutput, ATraceContinuedAfterACutEndsAsOneWrittenInOneGo) {
  const std::string whole = dir_ + "/whole.tsv", cut = dir_ + "/cut.tsv";
  {
    chaintrace t(whole);
    for (long k = 1; k <= 3; k++)
      for (long c = 1; c <= 2; c++) t.row(somerow(k, c));
    t.finish();
  }
  long long kept = 0;
  {
    chaintrace t(cut);
    t.row(somerow(1, 1));
    t.row(somerow(1, 2));
    // Taken once both chains of case 1 are written, so it marks the end of the last whole case.
    kept = t.bytes();
    t.row(somerow(2, 1));  // a case cut short
  }
  // With 0 everything is written again from case 1. The second round then cuts that full file back
  // to case 1 and continues from case 2.
  for (long long keep : {0LL, kept}) {
    SCOPED_TRACE(keep);
    {
      chaintrace t(cut, keep);
      for (long k = keep == 0 ? 1 : 2; k <= 3; k++)
        for (long c = 1; c <= 2; c++) t.row(somerow(k, c));
      t.finish();
    }
    EXPECT_EQ(e2e::slurp(cut), e2e::slurp(whole));
  }
}

TEST_F(ContinuedOutput, AResultsFileContinuedFromACheckpointEndsAsOneNeverStopped) {
  const std::string whole = dir_ + "/whole.json", cut = dir_ + "/cut.json";
  auto point = [](long done) { return json{{"cases_done", done}}; };
  // Leaves the checkpoint to the caller, so a run can stop between a case and its checkpoint.
  auto runcase = [](ResultsRecorder& r, long k) {
    r.case_started(somecase(k).info);
    PassResult pass;
    pass.covariance = Matrix(3);
    pass.transform = Matrix(3);
    pass.eigenvectors = Matrix(3);
    pass.variances = {1.0, 1.0, 1.0};
    r.pass_finished(pass);
  };
  // The file put in place as the run does with its other outputs.
  auto place = [](ResultsRecorder& r, const std::string& path) {
    vornix::atomic_replace(path, r.text());
    r.placed(nullptr);
  };
  {
    // No cases and a count of 0 make this a start from nothing. Declared before the recorder that
    // gets its address, so it outlives it.
    const ResultsRecorder::Continuation from{json::array(), point(0)};
    ResultsRecorder r(whole, someheader(), false, &from);
    place(r, whole);
    for (long k = 1; k <= 3; k++) {
      runcase(r, k);
      r.checkpoint(point(k));
    }
    r.finish();
  }
  {
    const ResultsRecorder::Continuation from{json::array(), point(0)};
    ResultsRecorder r(cut, someheader(), false, &from);
    place(r, cut);
    runcase(r, 1);
    r.checkpoint(point(1));
    // The scope ends without finish(), which stands in for the stop.
    runcase(r, 2);  // stopped before its checkpoint
  }
  const json stopped = json::parse(e2e::slurp(cut));
  EXPECT_EQ(stopped["resume"], point(1));
  ASSERT_EQ(stopped["cases"].size(), 1u);  // a case is written with its checkpoint
  {
    // Taken from the stopped file itself. It holds only case 1, so case 2 is run again.
    const ResultsRecorder::Continuation from{stopped["cases"], stopped["resume"]};
    ResultsRecorder r(cut, someheader(), false, &from);
    place(r, cut);
    for (long k = 2; k <= 3; k++) {
      runcase(r, k);
      r.checkpoint(point(k));
    }
    r.finish();
  }
  EXPECT_EQ(e2e::slurp(cut), e2e::slurp(whole));
}

}  // namespace

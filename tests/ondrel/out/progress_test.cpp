// The progress line of a run on threads: cases done, threads, time so far,
// and an estimate of the time left only once it can be trusted.
#include "ondrel/out/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(RunProgressText, EstimatesTheTimeLeftOnceEveryThreadFinishedACase) {
  const struct {
    long done, cases;
    unsigned threads;
    double elapsed;
    const char* text;
  } table[] = {
      {0, 64, 1, 0.2, "0 of 64 cases done, 0 s so far"},
      {1, 64, 1, 2.0, "1 of 64 cases done, 2 s so far, about 2 min 6 s left"},
      // The first cases of 15 threads finish together: no estimate from
      // the first one, which would be 15 times too long.
      {1, 64, 15, 2.0, "1 of 64 cases done on 15 threads, 2 s so far"},
      {14, 64, 15, 2.0, "14 of 64 cases done on 15 threads, 2 s so far"},
      {15, 64, 15, 2.0, "15 of 64 cases done on 15 threads, 2 s so far, about 7 s left"},
      // More threads than cases: the wave is every case.
      {3, 4, 8, 1.0, "3 of 4 cases done on 8 threads, 1 s so far"},
      {4, 4, 8, 1.0, "4 of 4 cases done on 8 threads, 1 s in all"},
      {32, 64, 8, 4000.0, "32 of 64 cases done on 8 threads, 1 h 6 min so far, about 1 h 6 min left"},
  };
  for (const auto& row : table)
    EXPECT_EQ(ondrel::run_progress_text(row.done, row.cases, row.threads, row.elapsed),
              row.text);
}

}  // namespace

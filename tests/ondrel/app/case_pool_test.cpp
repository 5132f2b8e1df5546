// The warning for threads on a process bound to fewer cores than it has
// threads (as mpirun binds each process to one core unless told otherwise).
#include "ondrel/app/case_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace {

TEST(BindingWarning, OnlyWhenTheThreadsMustTakeTurnsOnFewerCores) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one core only";
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const unsigned all = ondrel::available_cores();
  if (all >= 2) {
    EXPECT_EQ(ondrel::binding_warning(all), "");
  }
  // Oversubscribing an unbound process is the user's choice: no warning.
  if (all == static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))) {
    EXPECT_EQ(ondrel::binding_warning(4 * all), "");
  }

  int first = 0;
  while (!CPU_ISSET(first, &saved)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::string one_thread = ondrel::binding_warning(1);
  const std::string four = ondrel::binding_warning(4);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(one_thread, "");
  EXPECT_NE(four.find("WARNING: 4 threads, but this process may run on only 1 of"),
            std::string::npos)
      << four;
  EXPECT_NE(four.find("--bind-to none"), std::string::npos);
}

}  // namespace

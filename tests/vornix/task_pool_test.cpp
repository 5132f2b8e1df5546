// Work on threads, committed in submission order: whatever order the work
// finishes in, the commits come in the order of submission, and a failed
// task's error comes after the commits of every earlier task.
#include "vornix/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(TaskPool, CommitsInSubmissionOrderAndFailsAfterTheEarlierTasks) {
  for (unsigned threads : {1u, 4u}) {
    vornix::TaskPool pool(threads);
    std::vector<int> committed;
    for (int k = 0; k < 8; k++)
      pool.submit(
          [k](unsigned) {
            // The early tasks take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (8 - k)));
            if (k == 5) throw std::runtime_error("task 5");
          },
          [&committed, k] { committed.push_back(k); });
    try {
      pool.drain();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 5");
    }
    EXPECT_EQ(committed, (std::vector<int>{0, 1, 2, 3, 4, 5})) << threads;
    pool.drain();
    EXPECT_EQ(committed.size(), 8u) << threads;
  }
}

}  // namespace

// A case whose computation fails ends the run with a message naming the
// step, the case, its data set and tree, and the reason; the program's own
// errors and running out of memory pass through as they are.
#include "ondrel/app/case_job.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/stops.h"

namespace {

TEST(CaseFailures, NameTheStepAndTheCase) {
  ondrel::CaseInfo info;
  info.number = 4;
  info.dataset = 2;
  info.tree = 3;
  EXPECT_TRUE(support::stops<vornix::Error>(
      [&] {
        ondrel::run_naming_failure(info, [] {
          ondrel::case_step("the constrained fit",
                            [] { throw std::domain_error("matrix not positive definite"); });
        });
      },
      "ERROR: the constrained fit of case 4 (data set 2 on tree 3) failed:\n"
      "       matrix not positive definite\n"
      "       The data may not allow the estimate: look for a character whose\n"
      "       values are all equal, two characters with the same values, or\n"
      "       branch lengths that are all zero or very large.\n"));
  // The innermost step is named.
  try {
    ondrel::case_step("the test", [] {
      ondrel::case_step("the fit", [] { throw std::invalid_argument("x"); });
    });
    ADD_FAILURE() << "no failure";
  } catch (const ondrel::CaseFailure& e) {
    EXPECT_EQ(e.step(), "the fit");
    EXPECT_EQ(e.cause(), "x");
  }
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] {
        ondrel::run_naming_failure(info, [] {
          ondrel::case_step("the fit", [] { throw vornix::InputError("ERROR: own\n"); });
        });
      },
      "ERROR: own\n"));
  EXPECT_THROW(ondrel::run_naming_failure(
                   info, [] { ondrel::case_step("the fit", [] { throw std::bad_alloc(); }); }),
               std::bad_alloc);
}

}  // namespace

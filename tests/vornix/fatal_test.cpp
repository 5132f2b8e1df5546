/*
 * Checks how a run ends when something goes wrong: refused memory requests, input that stops
 * early, exceptions turned into a closing message, and signals. The first two go through
 * support::stops, which wants the exact exception type, text and status 255. stop_for is called
 * directly, since it returns the text and status instead of ending the run. The signal tests run
 * in a child process, because the handler finishes by aborting.
 */
#include "vornix/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "support/stops.h"
#include "vornix/stdio_redirect.h"

namespace {

TEST(Mymalloc, BlocksAreZeroFilled) {
  for (long size : {1L, 7L, 4096L, 100000L}) {
    unsigned char* p = static_cast<unsigned char*>(mymalloc(size));
    for (long i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << size << " " << i;
    std::free(p);
  }
}

// The largest size accepted; one byte more is among the refused sizes below. Index 999999999 is
// the last byte of the block.
TEST(Mymalloc, AcceptsTheUpperBound) {
  unsigned char* p = static_cast<unsigned char*>(mymalloc(1000000000L));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[999999999L], 0);
  std::free(p);
}

std::string refusal(const std::string& count) {
  return "ERROR: a function asked for an inappropriate amount of memory:  " +
         count +
         " bytes\n"
         "       This can mean one of two things:\n"
         "       1.  The input file is incorrect (perhaps it was not saved "
         "as Text Only),\n"
         "       2.  There is a bug in the program.\n"
         "       Please check your input file carefully.\n"
         "       If it seems to be a bug, please mail " +
         std::string(maintainer_address) +
         "\n"
         "       with the name of the program, your computer system type,\n"
         "       a full description of the problem, and with the input data "
         "file.\n";
}

class MymallocRefuses : public testing::TestWithParam<long> {};

TEST_P(MymallocRefuses, WithTheCountShown) {
  const long size = GetParam();
  EXPECT_TRUE(support::stops<vornix::InputError>([&] { mymalloc(size); },
                                                 refusal(std::to_string(size))));
}

// Zero, a negative count, and the first one above the accepted 1000000000.
INSTANTIATE_TEST_SUITE_P(BadSizes, MymallocRefuses,
                         testing::Values(0L, -5L, 1000000001L));

TEST(Fatal, AnInputEndingEarlyIsAnInputOrADialogueError) {
  // Both ends share this text, so only the exception type tells them apart; stops compares typeid,
  // and a class merely derived from the expected one would fail.
  const std::string eof = "\n\nERROR: Unexpected end-of-file.\n\n";
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [] { throw vornix::end_of_file(); }, eof));
  EXPECT_TRUE(support::stops<vornix::DialogueError>(
      [] { throw vornix::end_of_answers(); }, eof));
}

// Whatever a run throws ends it with a message and status 255 (or the
// error's own status).
TEST(Fatal, EveryFailureHasItsStop) {
  struct Row {
    const char* what;
    std::exception_ptr failure;
    std::string text;
    int status;
  };
  // The program's own errors keep their text and status. Other standard exceptions get "ERROR: "
  // in front and a line end only where they have none, so "x\n" does not gain a second one.
  const Row rows[] = {
      {"the program's error", std::make_exception_ptr(vornix::InputError("ERROR: bad\n")),
       "ERROR: bad\n", 255},
      {"its own status", std::make_exception_ptr(vornix::Error("", 3)), "", 3},
      {"out of memory", std::make_exception_ptr(std::bad_alloc()),
       "Error allocating memory\n", 255},
      {"a standard error", std::make_exception_ptr(std::domain_error("not positive definite")),
       "ERROR: not positive definite\n", 255},
      {"one ending its line", std::make_exception_ptr(std::runtime_error("x\n")), "ERROR: x\n",
       255},
      {"anything else", std::make_exception_ptr(42),
       "ERROR: the run failed for a reason it cannot name\n", 255},
  };
  for (const Row& r : rows) {
    const vornix::Stop stop = vornix::stop_for(r.failure);
    EXPECT_EQ(stop.text, r.text) << r.what;
    EXPECT_EQ(stop.status, r.status) << r.what;
  }
}

struct CrashCase {
  int sig;
  // A piece of a regular expression, so a full stop has to be escaped.
  const char* line;
};

class CrashHandler : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandler, PrintsItsLineAndAborts) {
  const CrashCase& c = GetParam();
  const std::string expected =
      std::string("^printed before\nERROR:  ") + c.line +
      "\n"
      "       This may have been caused by an incorrectly formatted input "
      "file\n"
      "       or input tree file\\.  You should check those files "
      "carefully\\.\n"
      "       If this seems to be a bug, please mail " +
      maintainer_address +
      "\n"
      "       with the name of the program, your computer system type,\n"
      "       a full description of the problem, and with the input data "
      "file\\.\n$";
  // The child's standard error is what gets matched, hence the redirection first. The printf line
  // is still buffered, so the pattern holds only if the handler flushes it ahead of its own
  // message. Whichever signal is raised, the child must die of SIGABRT.
  EXPECT_EXIT(
      {
        testio::stdout_to_stderr();
        install_crash_handler();
        std::printf("printed before\n");  // still in the buffer
        std::raise(c.sig);
      },
      testing::KilledBySignal(SIGABRT), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashHandler,
    testing::Values(
        CrashCase{SIGSEGV, "This program has caused a Segmentation fault\\."},
        CrashCase{SIGFPE, "This program has caused a Floating Point Exception"},
        CrashCase{SIGILL, "This program has attempted an illegal instruction"},
        CrashCase{SIGPIPE, "This program tried to write to a broken pipe"},
        CrashCase{SIGBUS, "This program had a bus error"}));

}  // namespace

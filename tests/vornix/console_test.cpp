/*
 * Checks the reading of terminal answers and lines, the attempt counter, and the screen clearing.
 * Input comes either from a temporary stream or from a replaced standard input, and successive
 * calls read on from where the last one stopped, so the order of the expectations follows the
 * order of the input lines. Calls that must end the run go through support::stops, which compares
 * the error's type and its whole text.
 */
#include "vornix/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/stops.h"
#include "vornix/stdio_redirect.h"

namespace {

// The rewind is needed between writing and reading the same stream. The caller closes it, which
// also removes the temporary file.
FILE* stream_of(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// The 'z' in the last place shows that the end of the long line was not lost.
TEST(Fgetline, ReadsLongLinesWholeAndKeepsCarriageReturns) {
  std::string longline(1000, 'a');
  longline[999] = 'z';
  FILE* f = stream_of(longline + "\nshort\r\n\nlast\n");
  EXPECT_EQ(std::string(fgetline(f)), longline);
  EXPECT_EQ(std::string(fgetline(f)), "short\r");
  EXPECT_EQ(std::string(fgetline(f)), "");
  EXPECT_EQ(std::string(fgetline(f)), "last");
  std::fclose(f);
}

const std::string EOF_TEXT = "\n\nERROR: Unexpected end-of-file.\n\n";

// "no end" is not handed back as a line: without its line feed it counts as input that ended
// early.
TEST(Fgetline, LastLineWithoutLineFeedIsEndOfInput) {
  FILE* f = stream_of("first\nno end");
  EXPECT_EQ(std::string(fgetline(f)), "first");
  EXPECT_TRUE(support::stops<vornix::DialogueError>([&] { fgetline(f); },
                                                    EOF_TEXT));
  std::fclose(f);
}

// One call takes one line: a blank or empty line gives '\0' rather than being skipped, and what
// follows the first letter, as in "r and more", is dropped.
TEST(MenuGetchar, FirstNonBlankUpperCased) {
  testio::set_stdin("  q\n \t \n\nr and more\n\t?x\n");
  EXPECT_EQ(menu_getchar(), 'Q');
  EXPECT_EQ(menu_getchar(), '\0');
  EXPECT_EQ(menu_getchar(), '\0');
  EXPECT_EQ(menu_getchar(), 'R');
  EXPECT_EQ(menu_getchar(), '?');
}

TEST(Getstryng, CutsLineEndsAndOverlongNames) {
  std::string longname(150, 'n');
  testio::set_stdin("name.txt\r\n" + longname + "\nnext\n");
  char buf[200];
  getstryng(buf);
  EXPECT_EQ(std::string(buf), "name.txt");
  getstryng(buf);
  EXPECT_EQ(std::string(buf), std::string(99, 'n'));
  // The rest of the overlong line is not taken as the next answer.
  getstryng(buf);
  EXPECT_EQ(std::string(buf), "next");
}

TEST(Getstryng, EndOfInput) {
  testio::set_stdin("");
  char buf[200];
  EXPECT_TRUE(support::stops<vornix::DialogueError>([&] { getstryng(buf); },
                                                    EOF_TEXT));
}

TEST(Countup, CountsBelowTheLimit) {
  long n = 0;
  for (int i = 0; i < 9; i++) countup(&n, 10);
  EXPECT_EQ(n, 9);
}

// With a limit of 10, n goes from 9 to 10 and the call throws. The new count is stored before the
// throw, so the caller's variable shows the limit.
TEST(Countup, TheLimitEndsTheRun) {
  for (long limit : {10L, 20L}) {
    long n = limit - 1;
    EXPECT_TRUE(support::stops<vornix::DialogueError>(
        [&] { countup(&n, limit); },
        "\nERROR: Made " + std::to_string(limit) +
            " attempts to read input in loop. Aborting run.\n"));
    EXPECT_EQ(n, limit);
  }
}

TEST(Uppercase, OnlyLowerCaseLettersChange) {
  const char in[] = {'a', 'z', 'A', '7', '?', ' ', '\0'};
  const char out[] = {'A', 'Z', 'A', '7', '?', ' ', '\0'};
  for (std::size_t i = 0; i < sizeof in; i++) {
    char c = in[i];
    uppercase(&c);
    EXPECT_EQ(c, out[i]);
  }
}

// The two flags are carried from one round to the next, so the order of the table matters: from
// (0, 1) each call steps to (0, 0), then (1, 0), then back to (0, 1).
TEST(Terminal, ClearingAndCyclingTheType) {
  boolean pc = 0, an = 1;
  struct {
    boolean pc, an;
    const char* clear;
  } const expect[] = {{0, 0, "\n\n"}, {1, 0, "\033[2J\033[H"},
                      {0, 1, "\033[2J\033[H"}};
  for (const auto& e : expect) {
    initterminal(&pc, &an);
    EXPECT_EQ(pc, e.pc);
    EXPECT_EQ(an, e.an);
    testio::start_capture();
    cleerhome(pc, an);
    EXPECT_EQ(testio::end_capture(), e.clear);
  }
}

}  // namespace

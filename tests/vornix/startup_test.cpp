#include <gtest/gtest.h>

#include "vornix/stdio_redirect.h"
#include "vornix/vornix.h"

namespace {

// The start-up routine sets the terminal to ANSI and clears the screen.
TEST(Init, SetsTheTerminalAndClearsTheScreen) {
  ibmpc = 1;
  ansi = 0;
  testio::start_capture();
  init(0, nullptr);
  EXPECT_EQ(testio::end_capture(), "\033[2J\033[H");
  EXPECT_EQ(ibmpc, 0u);
  EXPECT_EQ(ansi, 1u);
}

}  // namespace

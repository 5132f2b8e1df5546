#include <gtest/gtest.h>

#include "vornix/stdio_redirect.h"
#include "vornix/vornix.h"

namespace {

// The start-up routine clears the screen of an ANSI terminal.
TEST(Init, ClearsTheScreen) {
  testio::start_capture();
  init(true, false, true);
  EXPECT_EQ(testio::end_capture(), "\033[2J\033[H");
}

}  // namespace

#include <gtest/gtest.h>

#include "ondrel/ondrel.h"

TEST(Smoke, DefaultSettings) {
  EXPECT_EQ(ondrel::cycles, 20);
  EXPECT_EQ(ondrel::steps, 100000);
}

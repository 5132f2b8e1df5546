/*
 * Checks some values a default-constructed Settings starts with, without running the program.
 */
#include <gtest/gtest.h>

#include "ondrel/model/settings.h"

TEST(Smoke, DefaultSettings) {
  const ondrel::Settings st;
  EXPECT_EQ(st.cycles, 20);
  EXPECT_EQ(st.steps, 100000);
  EXPECT_TRUE(st.discrete);
  EXPECT_FALSE(st.continuous);
}

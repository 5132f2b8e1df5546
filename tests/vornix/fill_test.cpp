// Many normal deviates at once give the stream one at a time gives.
#include <gtest/gtest.h>

#include <vector>

#include "vornix/random.h"

namespace {

TEST(NormalFill, SameStreamAsOneAtATime) {
  for (std::uint32_t seed : {1u, 12345u, 4294967295u, 2718281829u}) {
    for (long count : {0L, 1L, 5L, 7L, 8L, 9L, 16L, 23L, 61L}) {
      rngstate a{seed}, b{seed}, c{seed};
      std::vector<double> one(count), many(count + 1, -99.0),
          portable(count + 1, -99.0);
      for (long i = 0; i < count; i++) one[i] = normrand(a);
      normrand_fill(b, many.data(), count);
      normrand_fill_portable(c, portable.data(), count);
      for (long i = 0; i < count; i++) {
        ASSERT_EQ(many[i], one[i]) << seed << " " << count << " " << i;
        ASSERT_EQ(portable[i], one[i]);
      }
      EXPECT_EQ(many[count], -99.0);  // nothing written past the end
      EXPECT_EQ(b.s, a.s);
      EXPECT_EQ(c.s, a.s);
      // The next draw follows on.
      EXPECT_EQ(randum(b), randum(a));
      EXPECT_EQ(normrand_skip(count) * seed, c.s);
    }
  }
}

}  // namespace

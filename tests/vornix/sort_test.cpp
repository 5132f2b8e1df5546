/*
 * Checks that shellsort puts a double array in ascending order and moves a long array in step with
 * it, on small fixed, equal and random input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vornix/sort.h"

TEST(Shellsort, CarriesTheCompanionAlong) {
  double a[] = {3, 1, 2};
  long b[] = {0, 1, 2};
  shellsort(a, b, 3);
  EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<long>(b, b + 3), (std::vector<long>{1, 2, 0}));
}

TEST(Shellsort, ZeroOrOneEntryChangesNothing) {
  double a[] = {5, 4};
  long b[] = {7, 8};
  shellsort(a, b, 0);
  shellsort(a, b, 1);
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(a[1], 4);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 8);
}

TEST(Shellsort, EqualKeysKeepTheirCompanions) {
  double a[] = {2, 2, 2, 2, 2};
  long b[] = {0, 1, 2, 3, 4};
  shellsort(a, b, 5);
  for (long i = 0; i < 5; i++) EXPECT_EQ(b[i], i);
}

TEST(Shellsort, RandomArraysSortWithTheirCompanions) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  for (long n : {2L, 7L, 16L, 33L}) {
    std::vector<double> a(n), orig;
    std::vector<long> b(n);
    for (long i = 0; i < n; i++) {
      a[i] = u(gen);
      b[i] = i;
    }
    orig = a;
    shellsort(a.data(), b.data(), n);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    // b started as the indices, so b[i] tells where the key now at i came from.
    for (long i = 0; i < n; i++) EXPECT_EQ(a[i], orig[b[i]]);
    // Sorted, the companions must be 0 to n - 1 again, which shows that no index was lost or
    // doubled.
    std::vector<long> perm = b;
    std::sort(perm.begin(), perm.end());
    for (long i = 0; i < n; i++) EXPECT_EQ(perm[i], i);
  }
}

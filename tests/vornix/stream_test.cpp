// The splittable streams: the Philox bijection against its published
// answers, the fixed layout of streams, exact save and restore, independence
// of streams, and the distribution of the deviates against the normal law.
#include "vornix/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using vornix::Stream;
using vornix::philox::Counter;
using vornix::philox::Key;
using vornix::philox::philox4x64_10;

TEST(Philox, KnownAnswers) {
  const std::uint64_t F = ~std::uint64_t(0);
  struct Case {
    Counter in;
    Key key;
    Counter out;
  } cases[] = {
      {{{0, 0, 0, 0}},
       {{0, 0}},
       {{0x16554d9eca36314cu, 0xdb20fe9d672d0fdcu, 0xd7e772cee186176bu,
         0x7e68b68aec7ba23bu}}},
      {{{F, F, F, F}},
       {{F, F}},
       {{0x87b092c3013fe90bu, 0x438c3c67be8d0224u, 0x9cc7d7c69cd777b6u,
         0xa09caebf594f0ba0u}}},
      {{{0x243f6a8885a308d3u, 0x13198a2e03707344u, 0xa4093822299f31d0u,
         0x082efa98ec4e6c89u}},
       {{0x452821e638d01377u, 0xbe5466cf34e90c6cu}},
       {{0xa528f45403e61d95u, 0x38c72dbd566e9788u, 0xa5a1610e72fd18b5u,
         0x57bd43b5e52b7fe6u}}},
  };
  for (const Case& c : cases) EXPECT_EQ(philox4x64_10(c.in, c.key), c.out);
}

TEST(Philox, PortableProductIsExact) {
  const std::uint64_t F = ~std::uint64_t(0);
  struct Case {
    std::uint64_t a, b, hi, lo;
  } cases[] = {
      {0, F, 0, 0},
      {1, F, 0, F},
      {F, F, F - 1, 1},
      {std::uint64_t(1) << 32, std::uint64_t(1) << 32, 1, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFE00000001u},
      // Carries from both middle products into the high word.
      {0x80000000FFFFFFFFu, 0xFFFFFFFF80000000u, 0x80000000BFFFFFFEu,
       0x8000000080000000u},
      {0xD2E7470EE14C6C93u, 0x243f6a8885a308d3u, 0x1DDCC4ACD0BA92B6u,
       0xC219BC7795FB1529u},
  };
  for (const Case& c : cases) {
    std::uint64_t hi, lo;
    vornix::philox::mulhilo_portable(c.a, c.b, hi, lo);
    EXPECT_EQ(hi, c.hi) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(lo, c.lo) << std::hex << c.a << " " << c.b;
    vornix::philox::mulhilo(c.a, c.b, hi, lo);
    EXPECT_EQ(hi, c.hi);
    EXPECT_EQ(lo, c.lo);
  }
}

TEST(PortableMaths, LogAndExpWithinFewUnitsInTheLastPlace) {
  using vornix::streamdetail::portable_exp;
  using vornix::streamdetail::portable_log;
  EXPECT_EQ(portable_log(1.0), 0.0);
  EXPECT_EQ(portable_exp(0.0), 1.0);
  const double ulp = 2.220446049250313e-16;
  // Logarithms over the range the uniforms cover, near 1 included.
  for (double x = 0x1p-53; x < 1.0; x *= 1.0137)
    ASSERT_LE(std::fabs(portable_log(x) - std::log(x)), 3 * ulp * std::fabs(std::log(x)))
        << x;
  for (double x : {1.0 - 0x1p-53, 1.0 + 0x1p-52, 1.4142135623730951, 0.70710678118654746})
    EXPECT_LE(std::fabs(portable_log(x) - std::log(x)), 3 * ulp * std::fabs(std::log(x)))
        << x;
  for (double x = -700.0; x < 700.0; x += 0.0137)
    ASSERT_LE(std::fabs(portable_exp(x) - std::exp(x)), 3 * ulp * std::exp(x)) << x;
}

// The ziggurat closes: the top layer has the area of the others.
TEST(Ziggurat, LayersCloseAtTheTop) {
  const auto& L = vornix::streamdetail::layers();
  EXPECT_NEAR(L.fx[255] + L.V / L.x[255], 1.0, 1e-13);
  for (int i = 1; i < 256; i++) ASSERT_LT(L.x[i + 1], L.x[i]) << i;
}

// The layout of the words is fixed: saved runs and other programs rely on
// it.
TEST(Stream, WordsFollowTheFixedLayout) {
  const std::uint64_t seed = 0x0123456789ABCDEFu, id = 5, sub = 77;
  Stream s(seed, id, sub);
  Stream child = s.split(3);
  const Counter w = philox4x64_10({{3, 1, sub, 0}}, {{seed, id}});
  for (std::uint64_t p = 0; p < 10; p++) {
    EXPECT_EQ(s.next_u64(), philox4x64_10({{p / 4, 0, sub, 0}}, {{seed, id}})[p % 4]);
    EXPECT_EQ(child.next_u64(),
              philox4x64_10({{p / 4, 0, w[0], w[1]}}, {{seed, id}})[p % 4]);
  }
  Stream c = vornix::case_stream(12345, 9);
  EXPECT_EQ(c.next_u64(), philox4x64_10({{0, 0, 9, 0}}, {{12345, 0}})[0]);
}

// The first deviates of two streams, and a sum over many deviates that
// passes through every branch of the ziggurat: the 64-bit and the 32-bit
// build must give these digits.
TEST(Stream, GoldenValues) {
  Stream s = vornix::case_stream(12345, 1);
  const double uniforms[] = {0x1.70e1158393923p-1, 0x1.294a68b6f21p-1,
                             0x1.7c51d655a0d85p-1, 0x1.274affebd64fap-2};
  for (double u : uniforms) EXPECT_EQ(s.uniform(), u);
  Stream t = vornix::case_stream(12345, 1).split(7);
  const double normals[] = {-0x1.e6e432f777b14p+0, 0x1.8669e096c0143p-1,
                            -0x1.30a682f5e6741p+1, -0x1.2da1a34dff38bp+1,
                            -0x1.2546f06235ac7p-5, 0x1.075813aa776cdp+0};
  for (double z : normals) EXPECT_EQ(t.normal(), z);
  Stream w = vornix::case_stream(12345, 2);
  double sum = 0.0;
  std::vector<double> tails;
  for (long i = 0; i < 200000; i++) {
    const double z = w.normal();
    sum += z;
    if (std::fabs(z) > vornix::streamdetail::Layers::R && tails.size() < 3)
      tails.push_back(z);
  }
  EXPECT_EQ(tails, (std::vector<double>{3.8703107668795944, 3.7213877193507887,
                                        3.7515475790631556}));
  EXPECT_EQ(sum, -284.5275569174641);
}

// A stream restored from its state, or moved on by discard, goes on exactly
// as the stream it was taken from, wherever it stood within a block.
TEST(Stream, StateRestoresExactly) {
  for (long drawn : {0L, 1L, 2L, 3L, 4L, 5L, 7L, 8L, 1001L}) {
    Stream a(99, 3, 4);
    a = a.split(2);
    for (long i = 0; i < drawn; i++) a.next_u64();
    a.normal();  // a deviate that may take more than one word
    const Stream::State st = a.state();
    Stream b = Stream::from_state(st);
    EXPECT_EQ(b.state(), st);
    EXPECT_EQ(b.split(11).next_u64(), a.split(11).next_u64());
    Stream c = Stream::from_state(st);
    const std::uint64_t skip = static_cast<std::uint64_t>(drawn % 7);
    c.discard(skip);
    for (int i = 0; i < 20; i++) {
      const std::uint64_t x = a.next_u64();
      ASSERT_EQ(b.next_u64(), x) << drawn << " " << i;
      if (i >= static_cast<int>(skip)) {
        ASSERT_EQ(c.next_u64(), x) << drawn << " " << i;
      }
    }
    EXPECT_EQ(a.normal(), b.normal());
    EXPECT_EQ(a.state(), b.state());
  }
}

// The counts reach points outside the inner rectangles and the tail.
TEST(Stream, NormalFillGivesTheSameValuesAsOneAtATime) {
  for (long before : {0L, 1L, 3L, 7L}) {
    for (long count : {0L, 1L, 4L, 5L, 63L, 1000L, 30000L}) {
      Stream a(7, 1), b(7, 1);
      for (long i = 0; i < before; i++) {
        a.next_u64();
        b.next_u64();
      }
      std::vector<double> one(count), many(count + 1, -99.0);
      for (long i = 0; i < count; i++) one[i] = vornix::normrand(a);
      vornix::normrand_fill(b, many.data(), count);
      for (long i = 0; i < count; i++) ASSERT_EQ(many[i], one[i]) << count << " " << i;
      EXPECT_EQ(many[count], -99.0);  // nothing written past the end
      EXPECT_EQ(a.state(), b.state());
    }
  }
}

// Streams that differ in seed, id, substream or lineage give different,
// uncorrelated uniforms; a child does not depend on how far its parent has
// been drawn.
TEST(Stream, DistinctStreamsAreUncorrelated) {
  Stream base(2024, 0, 0);
  Stream drawn = base;
  for (int i = 0; i < 13; i++) drawn.next_u64();
  EXPECT_EQ(drawn.split(1).state(), base.split(1).state());
  std::vector<Stream> streams = {base,
                                 Stream(2025, 0, 0),
                                 Stream(2024, 1, 0),
                                 Stream(2024, 0, 1),
                                 base.split(0),
                                 base.split(1),
                                 base.split(0).split(0),
                                 Stream(2024, 0, 1).split(0)};
  const long n = 20000;
  std::vector<std::vector<double>> u(streams.size(), std::vector<double>(n));
  for (size_t k = 0; k < streams.size(); k++)
    for (long i = 0; i < n; i++) u[k][i] = vornix::randum(streams[k]);
  // Under independence each correlation has sd 1 / sqrt(n).
  const double bound = 4.5 / std::sqrt(static_cast<double>(n));
  auto corr = [](const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) {
      sx += x[i];
      sy += y[i];
      sxx += x[i] * x[i];
      syy += y[i] * y[i];
      sxy += x[i] * y[i];
    }
    const double cxy = sxy - sx * sy / n, cxx = sxx - sx * sx / n,
                 cyy = syy - sy * sy / n;
    return cxy / std::sqrt(cxx * cyy);
  };
  for (size_t a = 0; a < streams.size(); a++) {
    for (size_t b = a + 1; b < streams.size(); b++) {
      EXPECT_NE(u[a][0], u[b][0]) << a << " " << b;
      EXPECT_LT(std::fabs(corr(u[a], u[b])), bound) << a << " " << b;
    }
    // Successive values of one stream.
    std::vector<double> lag(u[a].begin() + 1, u[a].end());
    lag.push_back(u[a][0]);
    EXPECT_LT(std::fabs(corr(u[a], lag)), bound) << a;
  }
}

TEST(Stream, UniformsLieInsideTheUnitIntervalWithTheRightMoments) {
  Stream s(31, 4);
  const long n = 1000000;
  double lo = 1.0, hi = 0.0, sum = 0.0, sq = 0.0;
  for (long i = 0; i < n; i++) {
    const double u = s.uniform();
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    sum += u;
    sq += (u - 0.5) * (u - 0.5);
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  // Mean 1/2 (sd of the mean 0.289 / sqrt(n)), variance 1/12 (sd
  // sqrt(1/180 / n)).
  EXPECT_NEAR(sum / n, 0.5, 5 * 0.2887 / std::sqrt(double(n)));
  EXPECT_NEAR(sq / n, 1.0 / 12.0, 5 * std::sqrt(1.0 / 180.0 / n));
}

// The first four moments and the tail frequencies of a million deviates
// against the normal law; a sum of uniforms (kurtosis 2.9, nothing beyond
// 6) or a layer out of place fails them.
TEST(Stream, NormalMomentsAndTails) {
  Stream s = vornix::case_stream(4242, 1);
  const long n = 1000000;
  double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  long beyond3 = 0, beyond4 = 0, beyondR = 0;
  const double R = vornix::streamdetail::Layers::R;
  for (long i = 0; i < n; i++) {
    const double z = s.normal();
    const double z2 = z * z;
    m1 += z;
    m2 += z2;
    m3 += z2 * z;
    m4 += z2 * z2;
    const double a = std::fabs(z);
    beyond3 += a > 3.0;
    beyond4 += a > 4.0;
    beyondR += a > R;
  }
  const double N = static_cast<double>(n);
  // Standard errors of the sample moments of a normal law: sqrt(k / n) with
  // k = 1, 2, 15, 96 for the raw moments 1..4.
  EXPECT_NEAR(m1 / N, 0.0, 5 * std::sqrt(1.0 / N));
  EXPECT_NEAR(m2 / N, 1.0, 5 * std::sqrt(2.0 / N));
  EXPECT_NEAR(m3 / N, 0.0, 5 * std::sqrt(15.0 / N));
  EXPECT_NEAR(m4 / N, 3.0, 5 * std::sqrt(96.0 / N));
  // P(|Z| > t) = erfc(t / sqrt 2); counts are binomial.
  struct Tail {
    long count;
    double p;
  } tails[] = {{beyond3, 0.002699796063260189},
               {beyond4, 6.334248366623985e-05},
               {beyondR, 0.00025803248765390093}};
  for (const Tail& t : tails)
    EXPECT_NEAR(t.count, N * t.p, 5 * std::sqrt(N * t.p * (1 - t.p))) << t.p;
}

// Kolmogorov-Smirnov distance of 10^5 deviates from the normal cdf, and of
// the deviates of the tail alone from the normal law beyond R.
TEST(Stream, NormalKolmogorovSmirnov) {
  auto ks = [](std::vector<double> x, auto cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
      const double f = cdf(x[i]);
      d = std::max({d, (i + 1) / n - f, f - i / n});
    }
    return d * std::sqrt(n);
  };
  // sqrt(n) D exceeds 1.95 with probability 0.001.
  Stream s(8, 8, 8);
  std::vector<double> z(100000);
  s.normal_fill(z.data(), static_cast<long>(z.size()));
  EXPECT_LT(ks(z, [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }), 1.95);

  const double R = vornix::streamdetail::Layers::R;
  const double tailR = std::erfc(R / std::sqrt(2.0));
  std::vector<double> tail;
  Stream t(9, 9, 9);
  // 2000 tail deviates are expected from 7.75 million draws.
  for (long i = 0; i < 10000000 && tail.size() < 2000; i++) {
    const double a = std::fabs(t.normal());
    if (a > R) tail.push_back(a);
  }
  ASSERT_EQ(tail.size(), 2000u);
  EXPECT_LT(ks(tail, [&](double x) {
              return 1.0 - std::erfc(x / std::sqrt(2.0)) / tailR;
            }),
            1.95);
}

}  // namespace

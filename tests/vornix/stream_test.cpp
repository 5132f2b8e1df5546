// The splittable streams: the Philox bijection against its published
// answers, its fast form against the plain one, the fixed layout of
// streams, exact save and restore, independence of streams, and the
// distribution of the deviates against the normal law.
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
using vornix::philox::philox4x32_10;

TEST(Philox, KnownAnswers) {
  const std::uint32_t F = ~std::uint32_t(0);
  struct Case {
    Counter in;
    Key key;
    Counter out;
  } cases[] = {
      {{{0, 0, 0, 0}}, {{0, 0}}, {{0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}}},
      {{{F, F, F, F}}, {{F, F}}, {{0x408f276du, 0x41c83b0eu, 0xa20bc7c6u, 0x6d5451fdu}}},
      {{{0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u}},
       {{0xa4093822u, 0x299f31d0u}},
       {{0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}}},
  };
  for (const Case& c : cases) EXPECT_EQ(philox4x32_10(c.in, c.key), c.out);
}

// Word p of the stream named (key, lineage), by its definition.
std::uint64_t defined_word(std::uint64_t key, std::uint64_t lineage, std::uint64_t p) {
  const std::uint64_t b = p / 2;
  const Counter x = philox4x32_10(
      {{std::uint32_t(b), std::uint32_t(b >> 32), std::uint32_t(lineage),
        std::uint32_t(lineage >> 32)}},
      {{std::uint32_t(key), std::uint32_t(key >> 32)}});
  return p % 2 == 0 ? x[0] | std::uint64_t(x[1]) << 32 : x[2] | std::uint64_t(x[3]) << 32;
}

// The fast form of the words and its plain twin give the defined words,
// for runs of blocks of every length up to three vectors' worth, from any
// first block, across the carry into the block number's high half, and
// with names that use both halves of the key and of the lineage; and both
// give the same golden words on every build.
TEST(Philox, FastWordsAreThePlainOnes) {
  const std::uint64_t firsts[] = {0, 1, 5, 0xFFFFFFFFu - 3, 0x7FFFFFFFFFFFFFE0u};
  const std::uint64_t names[][2] = {
      {0, 0}, {12345, 9}, {0x0123456789ABCDEFu, 0xFEDCBA9876543210u}};
  for (const auto& name : names)
    for (std::uint64_t first : firsts)
      for (long blocks = 0; blocks <= 25; blocks++) {
        std::vector<std::uint64_t> fast(2 * blocks + 1, 7), plain(2 * blocks + 1, 7);
        vornix::philox::stream_words(name[0], name[1], first, blocks, fast.data());
        vornix::philox::stream_words_portable(name[0], name[1], first, blocks, plain.data());
        ASSERT_EQ(fast, plain) << first << " " << blocks;
        for (long w = 0; w < 2 * blocks; w++)
          ASSERT_EQ(plain[w], defined_word(name[0], name[1], 2 * first + w)) << first << " " << w;
        EXPECT_EQ(fast[2 * blocks], 7u);  // nothing written past the end
      }
  const std::uint64_t golden[4] = {0xca2066bc418e2005u, 0x42ea800de306fddeu, 0xdf215a186cea7438u,
                                   0x947332b8845fdd1du};
  std::uint64_t fast[32], plain[32];
  vornix::philox::stream_words(0x0123456789ABCDEFu, 0xFEDCBA9876543210u, 0xFFFFFFFEu, 16, fast);
  vornix::philox::stream_words_portable(0x0123456789ABCDEFu, 0xFEDCBA9876543210u, 0xFFFFFFFEu, 16,
                                        plain);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(fast[9 * i], golden[i]) << i;
    EXPECT_EQ(plain[9 * i], golden[i]) << i;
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

// The bounds that settle most outer points without the exponential: across
// the outer part of every layer the chord and the tangent lie on the sides
// of the density that the layer's shape says, to within the rounding of a
// double (well inside the margin the sampler allows); only the layer
// holding 1 has neither.
TEST(Ziggurat, BoundsLieOnEitherSideOfTheDensity) {
  const auto& L = vornix::streamdetail::layers();
  int neither = 0;
  for (int i = 1; i < 256; i++) {
    const auto& b = L.bounds[i];
    if (b.shape == 0) {
      neither++;
      EXPECT_LT(L.x[i + 1], 1.0);
      EXPECT_GT(L.x[i], 1.0);
      continue;
    }
    for (int step = 0; step <= 200; step++) {
      const double r = L.x[i + 1] + (L.x[i] - L.x[i + 1]) * step / 200.0;
      const double f = std::exp(-0.5 * r * r);
      const double chord = L.fx[i + 1] + b.chord * (r - L.x[i + 1]);
      const double tangent = b.fmid + b.slope * (r - b.mid);
      const double above = b.shape > 0 ? chord : tangent, below = b.shape > 0 ? tangent : chord;
      ASSERT_GE(above, f - 1e-16) << i << " " << r;
      ASSERT_LE(below, f + 1e-16) << i << " " << r;
    }
  }
  EXPECT_EQ(neither, 1);
}

// The layout of the words is fixed: saved runs and other programs rely on
// it.
TEST(Stream, WordsFollowTheFixedLayout) {
  const std::uint64_t key = 0x0123456789ABCDEFu, lineage = 0x8000000500000077u;
  Stream s(key, lineage);
  Stream child = s.split(3);
  const Counter w = philox4x32_10(
      {{3, 1u << 31, std::uint32_t(lineage), std::uint32_t(lineage >> 32)}},
      {{std::uint32_t(key), std::uint32_t(key >> 32)}});
  const std::uint64_t ckey = w[0] | std::uint64_t(w[1]) << 32,
                      clineage = w[2] | std::uint64_t(w[3]) << 32;
  EXPECT_EQ(child.state(), (Stream::State{ckey, clineage, 0}));
  // The child of c and of c + 2^63 is the same.
  EXPECT_EQ(s.split(3 + (std::uint64_t(1) << 63)).state(), child.state());
  for (std::uint64_t p = 0; p < 70; p++) {
    EXPECT_EQ(s.next_u64(), defined_word(key, lineage, p));
    EXPECT_EQ(child.next_u64(), defined_word(ckey, clineage, p));
  }
  Stream c = vornix::case_stream(12345, 9);
  EXPECT_EQ(c.state(), (Stream::State{12345, 9, 0}));
  EXPECT_EQ(c.next_u64(), defined_word(12345, 9, 0));
}

// The first deviates of two streams, and a sum over many deviates that
// passes through every branch of the ziggurat: the 64-bit and the 32-bit
// build must give these digits.
TEST(Stream, GoldenValues) {
  Stream s = vornix::case_stream(12345, 1);
  const double uniforms[] = {0x1.db36fc56f85a7p-1, 0x1.170a55a2ddb15p-1,
                             0x1.42141ca93cc38p-1, 0x1.6658076aedf87p-1};
  for (double u : uniforms) EXPECT_EQ(s.uniform(), u);
  Stream t = vornix::case_stream(12345, 1).split(7);
  const double normals[] = {-0x1.47c2b6297d866p-1, -0x1.4ab2bbade6ecap-1,
                            -0x1.e4eecb30fb697p-2, 0x1.8d9ea4a2da15ep+0,
                            0x1.3092894fb2eb4p-4,  0x1.2dda7e22347bp-2};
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
  EXPECT_EQ(tails, (std::vector<double>{-4.0447848603846701, 3.7481093341106853,
                                        3.7731440027932481}));
  EXPECT_EQ(sum, 553.52847479670709);
}

// A stream restored from its state, or moved on by discard, goes on exactly
// as the stream it was taken from, wherever it stood within a block.
TEST(Stream, StateRestoresExactly) {
  for (long drawn : {0L, 1L, 2L, 3L, 4L, 5L, 7L, 8L, 31L, 32L, 33L, 1001L}) {
    Stream a(99, 4);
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

// The counts reach points outside the inner rectangles and the tail, and
// the end of the buffer of words from anywhere within it.
TEST(Stream, FillsGiveTheSameValuesAsOneAtATime) {
  for (long before : {0L, 1L, 3L, 7L, 31L}) {
    for (long count : {0L, 1L, 4L, 5L, 32L, 63L, 1000L, 30000L}) {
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
      for (long i = 0; i < count; i++) one[i] = vornix::randum(a);
      vornix::randum_fill(b, many.data(), count);
      for (long i = 0; i < count; i++) ASSERT_EQ(many[i], one[i]) << count << " " << i;
      EXPECT_EQ(many[count], -99.0);
      EXPECT_EQ(a.state(), b.state());
    }
  }
}

// Streams that differ in either half of the key or of the lineage give different,
// uncorrelated uniforms; a child does not depend on how far its parent has
// been drawn.
TEST(Stream, DistinctStreamsAreUncorrelated) {
  Stream base(2024, 0);
  Stream drawn = base;
  for (int i = 0; i < 13; i++) drawn.next_u64();
  EXPECT_EQ(drawn.split(1).state(), base.split(1).state());
  std::vector<Stream> streams = {base,
                                 Stream(2025, 0),
                                 Stream(2024 + (std::uint64_t(1) << 32), 0),
                                 Stream(2024, 1),
                                 Stream(2024, std::uint64_t(1) << 32),
                                 base.split(0),
                                 base.split(1),
                                 base.split(0).split(0),
                                 Stream(2024, 1).split(0)};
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
  Stream s(8, 8);
  std::vector<double> z(100000);
  s.normal_fill(z.data(), static_cast<long>(z.size()));
  EXPECT_LT(ks(z, [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }), 1.95);

  const double R = vornix::streamdetail::Layers::R;
  const double tailR = std::erfc(R / std::sqrt(2.0));
  std::vector<double> tail;
  Stream t(9, 9);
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

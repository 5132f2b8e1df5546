// Independent, splittable random streams.
//
// A stream is counter based: its words are the outputs of Philox4x64-10, a
// keyed bijection on 256-bit counters, so that any word of any stream can be
// formed without forming the words before it, and streams that differ in
// key or counter share nothing.
//
// Layout.  A stream is named by its key {seed, stream_id} and its lineage,
// two 64-bit words.  Word p of the stream (p = 0, 1, 2, ...) is word p % 4
// of
//     philox4x64_10(counter {p / 4, 0, lineage[0], lineage[1]},
//                   key {seed, stream_id}).
// Stream(seed, stream_id, substream) has the lineage {substream, 0}.  The
// child c of a stream has the same key and the lineage made of the first two
// words of
//     philox4x64_10(counter {c, 1, lineage[0], lineage[1]}, key),
// which no word of any stream is (the second counter word tells them
// apart).  A child depends only on its parent's name and c, never on how far
// the parent has been drawn.  Two lineages met in one run are the same only
// by a chance of about 2^-128 per pair.
//
// The stream of a case: case number c of a run with seed s draws from
// case_stream(s, c) = Stream(s, 0, c), that is key {s, 0} and counter
// {p / 4, 0, c, 0}; whatever needs streams of its own within the case
// (chains, threads, replicates) splits them off the case's stream.
//
// Deviates.  uniform() takes the top 53 bits k of a word and gives k / 2^53,
// drawing again when k = 0, so it lies in (0, 1).  normal() is an exact
// standard normal deviate by the ziggurat method with 256 layers: one word
// gives the layer (its low 8 bits), the sign (bit 8) and a uniform (its top
// 53 bits); the rare points outside the inner rectangles are settled by a
// rejection test against the density, and the tail beyond the base layer is
// sampled exactly by Marsaglia's exponential method.  All the arithmetic is
// basic double operations and square roots, with logarithm and exponential
// of our own, so the 64-bit and the 32-bit (SSE2) build give the same digits.
//
// A stream gives 2^64 words; past them it begins again.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace vornix {

namespace philox {

using Counter = std::array<std::uint64_t, 4>;
using Key = std::array<std::uint64_t, 2>;

// The high and low 64 bits of the 128-bit product a * b, from 32-bit
// pieces (exact on every machine).
inline void mulhilo_portable(std::uint64_t a, std::uint64_t b,
                             std::uint64_t& hi, std::uint64_t& lo) {
  const std::uint64_t m32 = 0xFFFFFFFFu;
  const std::uint64_t a0 = a & m32, a1 = a >> 32;
  const std::uint64_t b0 = b & m32, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1;
  const std::uint64_t p10 = a1 * b0, p11 = a1 * b1;
  // Below 3 * 2^32: no overflow.
  const std::uint64_t mid = (p00 >> 32) + (p01 & m32) + (p10 & m32);
  lo = (mid << 32) | (p00 & m32);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// The same product, with the machine's 128-bit integers where it has them.
inline void mulhilo(std::uint64_t a, std::uint64_t b, std::uint64_t& hi,
                    std::uint64_t& lo) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  hi = static_cast<std::uint64_t>(p >> 64);
  lo = static_cast<std::uint64_t>(p);
#else
  mulhilo_portable(a, b, hi, lo);
#endif
}

// Ten rounds of the Philox 4x64 bijection of `counter` under `key`.
Counter philox4x64_10(Counter counter, Key key);
// The same for two counters at once (out[j] of in[j]), faster than one at
// a time.
void philox4x64_10_x2(const Counter* in, Key key, Counter* out);

}  // namespace philox

namespace streamdetail {

// Natural logarithm of a positive, finite, normal x and exponential of x in
// [-700, 700], within a few units in the last place, from basic operations
// only: the same digits on every build.
double portable_log(double x);
double portable_exp(double x);

// The ziggurat of the standard normal density f(x) = exp(-x^2 / 2), 256
// layers of equal area V.  x[0] = V / f(R) is the width of the base layer
// (the rectangle under f(R) with the tail beyond R folded into it),
// x[1] = R, x[i + 1] = f^-1(f(x[i]) + V / x[i]), x[256] = 0; fx[i] = f(x[i])
// (fx[0] = 0, fx[256] = 1).  Layer i >= 1 spans heights fx[i]..fx[i + 1].
struct Layers {
  static constexpr double R = 3.654152885361009;     // right edge of layer 1
  static constexpr double V = 0.004928673233974655;  // area of each layer
  double x[257];
  double fx[257];
  Layers();
};
inline const Layers& layers() {
  static const Layers l;
  return l;
}

constexpr double TWO_M53 = 1.0 / 9007199254740992.0;  // 2^-53, exact

}  // namespace streamdetail

class Stream {
 public:
  // Everything that fixes the stream and its position, to save and restore
  // a stream exactly: its name and the number of words given out.
  struct State {
    std::uint64_t seed = 0;
    std::uint64_t stream_id = 0;
    std::array<std::uint64_t, 2> lineage = {{0, 0}};
    std::uint64_t position = 0;
    bool operator==(const State& o) const {
      return seed == o.seed && stream_id == o.stream_id &&
             lineage == o.lineage && position == o.position;
    }
    bool operator!=(const State& o) const { return !(*this == o); }
  };

  Stream(std::uint64_t seed, std::uint64_t stream_id,
         std::uint64_t substream = 0);

  // The child `child` of this stream, at its beginning.
  Stream split(std::uint64_t child) const;

  std::uint64_t next_u64() {
    const unsigned i = static_cast<unsigned>(position_ % WORDS);
    if (i == 0) refill();
    ++position_;
    return blocks_[i >> 2][i & 3u];
  }
  // Skips n words: the same as n calls of next_u64.
  void discard(std::uint64_t n);

  // In (0, 1): 53 random bits, never 0 or 1.
  double uniform() {
    for (;;) {
      const std::uint64_t k = next_u64() >> 11;
      if (k != 0) return to_double(k) * streamdetail::TWO_M53;
    }
  }

  // A standard normal deviate.
  double normal() {
    const streamdetail::Layers& L = streamdetail::layers();
    for (;;) {
      const std::uint64_t u = next_u64();
      const unsigned i = static_cast<unsigned>(u & 255u);
      const double z = to_double(u >> 11) * streamdetail::TWO_M53 * L.x[i];
      double r = z;
      if (z < L.x[i + 1] || outer(i, r)) return with_sign(r, u);
    }
  }
  // out[0..n-1]: the same values as n calls of normal(), quicker.
  void normal_fill(double* out, long n);

  State state() const;
  static Stream from_state(const State& s);

 private:
  Stream() = default;
  // The words are made two blocks at a time: blocks_ holds the words
  // WORDS * (position_ / WORDS) onwards whenever position_ % WORDS != 0.
  static constexpr unsigned WORDS = 8;
  void refill();
  // A point of layer i at abscissa r outside the layer's inner rectangle:
  // true when it is accepted, with the deviate in r (a tail deviate for the
  // base layer, which is always accepted).
  bool outer(unsigned i, double& r);
  // r with its sign bit flipped when bit 8 of u is set; without a branch,
  // which would be mispredicted half of the time.
  static double with_sign(double r, std::uint64_t u) {
    std::uint64_t b;
    std::memcpy(&b, &r, sizeof b);
    b ^= (u & 256u) << 55;
    std::memcpy(&r, &b, sizeof r);
    return r;
  }
  // Exact below 2^53; the signed conversion is the quick one on both
  // builds.
  static double to_double(std::uint64_t k) {
    return static_cast<double>(static_cast<std::int64_t>(k));
  }

  philox::Key key_ = {{0, 0}};
  std::array<std::uint64_t, 2> lineage_ = {{0, 0}};
  std::uint64_t position_ = 0;
  philox::Counter blocks_[2] = {};
};

// The stream of case `case_number` of a run with seed `seed`.
inline Stream case_stream(std::uint64_t seed, std::uint64_t case_number) {
  return Stream(seed, 0, case_number);
}

// The names the engine uses on the program's single stream, so that kernels
// can be written once for either kind of stream.
inline double randum(Stream& s) { return s.uniform(); }
inline double normrand(Stream& s) { return s.normal(); }
inline void normrand_fill(Stream& s, double* out, long count) {
  s.normal_fill(out, count);
}

}  // namespace vornix

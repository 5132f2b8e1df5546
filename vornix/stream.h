// Independent, splittable random streams.
//
// A stream is counter based: its words are the outputs of Philox4x32-10, a
// keyed bijection on 128-bit counters, so that any word of any stream can be
// formed without forming the words before it, and streams that differ in
// name share nothing.
//
// Layout.  A stream is named by two 64-bit words, its key K and its lineage
// L.  Word p of the stream (p = 0, 1, 2, ...) is made from block b = p / 2,
//     x = philox4x32_10(counter {b % 2^32, b / 2^32, L % 2^32, L / 2^32},
//                       key {K % 2^32, K / 2^32}),
// as x[0] + 2^32 x[1] when p is even and x[2] + 2^32 x[3] when p is odd.
// Stream(K, L) is that stream.  The child c of a stream (c < 2^63; c is taken
// modulo 2^63) is named by the block
//     x = philox4x32_10(counter {c % 2^32, c / 2^32 + 2^31, L % 2^32,
//                                L / 2^32}, key {K % 2^32, K / 2^32}):
// its key is x[0] + 2^32 x[1], its lineage x[2] + 2^32 x[3].  No word of any
// stream comes from such a block (a word's block number is below 2^63), and
// a child depends only on its parent's name and c, never on how far the
// parent has been drawn.  Two children met in one run have the same name
// only by a chance of about 2^-128 per pair.
//
// The stream of a case: case number c of a run with seed s draws from
// case_stream(s, c) = Stream(s, c); whatever needs streams of its own within
// the case (chains, threads, replicates) splits them off the case's stream.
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
// The words are made sixteen blocks at a time, by vector instructions
// where the processor has them (AVX2) and otherwise by a plain loop; both
// give the same words.
//
// A stream gives 2^64 words; past them it begins again.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vornix {

// The name of the generator the streams' words come from, as the results
// file and its checkpoints record it.
inline constexpr const char* kStreamGenerator = "philox4x32-10";

namespace philox {

using Counter = std::array<std::uint32_t, 4>;
using Key = std::array<std::uint32_t, 2>;

// Ten rounds of the Philox 4x32 bijection of `counter` under `key`.
Counter philox4x32_10(Counter counter, Key key);

// The words of blocks first, first + 1, ..., first + blocks - 1 of the
// stream named (key, lineage), two per block, into out[0 .. 2 blocks - 1]:
// with vector instructions where the processor has them.
void stream_words(std::uint64_t key, std::uint64_t lineage, std::uint64_t first,
                  long blocks, std::uint64_t* out);
// The same words, one block at a time by philox4x32_10: the plain form the
// fast one is checked against.
void stream_words_portable(std::uint64_t key, std::uint64_t lineage,
                           std::uint64_t first, long blocks, std::uint64_t* out);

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
// For the low 9 bits j of a word, which give the layer i = j % 256 and the
// sign (j >= 256 for minus), cell[j] holds the layer's width over 2^53 with
// that sign (exact), so that the point k / 2^53 of the way across the layer
// is k cell[j].width, the same double as +-(k / 2^53) x[i]; and the right
// edge x[i + 1] of the layer's inner rectangle.
// Across the outer part of layer i >= 1 (from x[i + 1] to x[i]) f is
// convex (beyond 1) or concave (below 1), except in the layer that holds
// 1: bounds[i] gives the chord through the part's corners and the tangent
// at its midpoint, one above f and the other below it there (shape +1:
// the chord above, -1: the tangent above, 0: neither).
struct Layers {
  static constexpr double R = 3.654152885361009;     // right edge of layer 1
  static constexpr double V = 0.004928673233974655;  // area of each layer
  struct Cell {
    double width;
    double inner;
  };
  struct Bounds {
    double chord;  // the chord's slope
    double mid, fmid, slope;  // the tangent's point, f there, its slope
    int shape;
  };
  double x[257];
  double fx[257];
  Cell cell[512];
  Bounds bounds[256];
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
    std::uint64_t key = 0;
    std::uint64_t lineage = 0;
    std::uint64_t position = 0;
    bool operator==(const State& o) const {
      return key == o.key && lineage == o.lineage && position == o.position;
    }
    bool operator!=(const State& o) const { return !(*this == o); }
  };

  explicit Stream(std::uint64_t key, std::uint64_t lineage = 0)
      : key_(key), lineage_(lineage), layers_(&streamdetail::layers()) {}

  // The child `child` of this stream, at its beginning.
  Stream split(std::uint64_t child) const;

  std::uint64_t next_u64() {
    const unsigned i = static_cast<unsigned>(position_ % WORDS);
    if (i == 0) refill();
    ++position_;
    return words_[i];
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
    for (;;) {
      const std::uint64_t u = next_u64();
      const streamdetail::Layers::Cell& cell = layers_->cell[u & 511u];
      const double z = to_double(u >> 11) * cell.width;
      double r = std::fabs(z);
      if (r < cell.inner) return z;
      if (outer(static_cast<unsigned>(u & 255u), r)) return with_sign(r, u);
    }
  }
  // out[0..n-1]: the same values as n calls of normal(), quicker.
  void normal_fill(double* out, long n);
  // out[0..n-1]: the same values as n calls of uniform().
  void uniform_fill(double* out, long n);

  State state() const { return State{key_, lineage_, position_}; }
  static Stream from_state(const State& s);

 private:
  // The words are made sixteen blocks at a time: words_ holds the words
  // WORDS * (position_ / WORDS) onwards whenever position_ % WORDS != 0.
  static constexpr unsigned WORDS = 32;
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

  std::uint64_t key_ = 0;
  std::uint64_t lineage_ = 0;
  std::uint64_t position_ = 0;
  // The ziggurat, at hand without the check that it has been made.
  const streamdetail::Layers* layers_;
  std::uint64_t words_[WORDS] = {};
};

// The stream of case `case_number` of a run with seed `seed`.
inline Stream case_stream(std::uint64_t seed, std::uint64_t case_number) {
  return Stream(seed, case_number);
}

// The names the engine uses on the program's single stream, so that kernels
// can be written once for either kind of stream.
inline double randum(Stream& s) { return s.uniform(); }
inline double normrand(Stream& s) { return s.normal(); }
inline void normrand_fill(Stream& s, double* out, long count) {
  if (count > 0) s.normal_fill(out, count);
}
inline void randum_fill(Stream& s, double* out, long count) {
  if (count > 0) s.uniform_fill(out, count);
}

}  // namespace vornix

// Independent, splittable random streams: Philox4x32-10 and the ziggurat.
#include "vornix/stream.h"

#include <cmath>
#include <cstring>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace vornix {

namespace {

constexpr std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
constexpr std::uint64_t join(std::uint32_t lo, std::uint32_t hi) {
  return lo | (static_cast<std::uint64_t>(hi) << 32);
}

}  // namespace

namespace philox {

namespace {

constexpr std::uint32_t M0 = 0xD2511F53u;  // round multipliers
constexpr std::uint32_t M1 = 0xCD9E8D57u;
constexpr std::uint32_t W0 = 0x9E3779B9u;  // key increments
constexpr std::uint32_t W1 = 0xBB67AE85u;

}  // namespace

Counter philox4x32_10(Counter c, Key k) {
  for (int round = 0; round < 10; round++) {
    if (round > 0) {
      k[0] += W0;
      k[1] += W1;
    }
    const std::uint64_t p0 = static_cast<std::uint64_t>(M0) * c[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(M1) * c[2];
    c = Counter{{high(p1) ^ c[1] ^ k[0], low(p1), high(p0) ^ c[3] ^ k[1], low(p0)}};
  }
  return c;
}

void stream_words_portable(std::uint64_t key, std::uint64_t lineage, std::uint64_t first,
                           long blocks, std::uint64_t* out) {
  for (long j = 0; j < blocks; j++) {
    const std::uint64_t b = first + static_cast<std::uint64_t>(j);
    const Counter x =
        philox4x32_10({{low(b), high(b), low(lineage), high(lineage)}}, {{low(key), high(key)}});
    out[2 * j] = join(x[0], x[1]);
    out[2 * j + 1] = join(x[2], x[3]);
  }
}

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Eight blocks at a time: each 64-bit lane holds one 32-bit word of one
// block in its low half, four blocks to a vector, two vectors of blocks
// side by side so that the products of one wait while those of the other
// are formed.  A lane's high half is never read by the products and is
// cleared when the words are put together, so it may hold anything.
__attribute__((target("avx2"))) void words_avx2(std::uint64_t key, std::uint64_t lineage,
                                                 std::uint64_t first, long blocks,
                                                 std::uint64_t* out) {
  constexpr int SETS = 2;
  const __m256i m0 = _mm256_set1_epi64x(M0), m1 = _mm256_set1_epi64x(M1);
  const __m256i w0 = _mm256_set1_epi64x(W0), w1 = _mm256_set1_epi64x(W1);
  const __m256i l0 = _mm256_set1_epi64x(low(lineage)), l1 = _mm256_set1_epi64x(high(lineage));
  const __m256i key0 = _mm256_set1_epi64x(low(key)), key1 = _mm256_set1_epi64x(high(key));
  const __m256i iota = _mm256_set_epi64x(3, 2, 1, 0);
  long j = 0;
  for (; j + 4 * SETS <= blocks; j += 4 * SETS) {
    __m256i a[SETS], b[SETS], c[SETS], d[SETS];
    for (int s = 0; s < SETS; s++) {
      const __m256i n = _mm256_add_epi64(
          _mm256_set1_epi64x(static_cast<long long>(first + static_cast<std::uint64_t>(j + 4 * s))),
          iota);
      a[s] = n;
      b[s] = _mm256_srli_epi64(n, 32);
      c[s] = l0;
      d[s] = l1;
    }
    // The round keys are added lane by lane in 32 bits, as in the plain
    // form.
    __m256i k0 = key0, k1 = key1;
#pragma GCC unroll 10
    for (int round = 0; round < 10; round++) {
#pragma GCC unroll 4
      for (int s = 0; s < SETS; s++) {
        const __m256i p0 = _mm256_mul_epu32(a[s], m0), p1 = _mm256_mul_epu32(c[s], m1);
        // The key goes into the other word while the products are formed,
        // off the path from one product to the next; the empty statement
        // keeps the compiler from folding the two exclusive ors back
        // into one chain.
        __m256i bk = _mm256_xor_si256(b[s], k0), dk = _mm256_xor_si256(d[s], k1);
        __asm__("" : "+x"(bk), "+x"(dk));
        a[s] = _mm256_xor_si256(_mm256_srli_epi64(p1, 32), bk);
        b[s] = p1;
        c[s] = _mm256_xor_si256(_mm256_srli_epi64(p0, 32), dk);
        d[s] = p0;
      }
      k0 = _mm256_add_epi32(k0, w0);
      k1 = _mm256_add_epi32(k1, w1);
    }
    // Words 2i and 2i + 1 of block i: the low halves of a, b and of c, d
    // joined, then the blocks put in order.
    for (int s = 0; s < SETS; s++) {
      const __m256i u = _mm256_blend_epi32(a[s], _mm256_slli_epi64(b[s], 32), 0xAA);
      const __m256i v = _mm256_blend_epi32(c[s], _mm256_slli_epi64(d[s], 32), 0xAA);
      const __m256i lo = _mm256_unpacklo_epi64(u, v), hi = _mm256_unpackhi_epi64(u, v);
      __m256i* o = reinterpret_cast<__m256i*>(out + 2 * (j + 4 * s));
      _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  if (j < blocks)
    stream_words_portable(key, lineage, first + static_cast<std::uint64_t>(j), blocks - j,
                          out + 2 * j);
}

typedef void (*wordsfn)(std::uint64_t, std::uint64_t, std::uint64_t, long, std::uint64_t*);
wordsfn choosewords() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? words_avx2 : stream_words_portable;
}
#endif

}  // namespace

void stream_words(std::uint64_t key, std::uint64_t lineage, std::uint64_t first, long blocks,
                  std::uint64_t* out) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // Chosen on first use by what the processor has; only read afterwards.
  static const wordsfn words = choosewords();
  words(key, lineage, first, blocks, out);
#else
  stream_words_portable(key, lineage, first, blocks, out);
#endif
}

}  // namespace philox

namespace streamdetail {

namespace {

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// ln 2 in two parts: LN2_HI has 32 significant bits, so that k * LN2_HI is
// exact for every exponent k met here.
constexpr double LN2_HI = 6.93147180369123816490e-01;
constexpr double LN2_LO = 1.90821492927058770002e-10;
constexpr double INV_LN2 = 1.44269504088896338700e+00;
constexpr double SQRT2 = 1.41421356237309514547e+00;

}  // namespace

// x = 2^e m with m in (sqrt(1/2), sqrt(2)]; ln m = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| < 0.172, summed to s^23 (the next term is below
// 10^-18 of the sum).
double portable_log(double x) {
  const std::uint64_t b = bits_of(x);
  int e = static_cast<int>((b >> 52) & 0x7FFu) - 1023;
  double m = from_bits((b & 0x000FFFFFFFFFFFFFu) | (std::uint64_t(1023) << 52));
  if (m > SQRT2) {
    m *= 0.5;
    e += 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double p = 1.0 / 23.0;
  p = p * s2 + 1.0 / 21.0;
  p = p * s2 + 1.0 / 19.0;
  p = p * s2 + 1.0 / 17.0;
  p = p * s2 + 1.0 / 15.0;
  p = p * s2 + 1.0 / 13.0;
  p = p * s2 + 1.0 / 11.0;
  p = p * s2 + 1.0 / 9.0;
  p = p * s2 + 1.0 / 7.0;
  p = p * s2 + 1.0 / 5.0;
  p = p * s2 + 1.0 / 3.0;
  const double lnm = 2.0 * s + 2.0 * s * s2 * p;
  const double k = static_cast<double>(e);
  return k * LN2_HI + (lnm + k * LN2_LO);
}

// x = k ln 2 + r with |r| <= ln 2 / 2; e^r = 1 + r + r^2 P(r) by its series
// to r^14 / 14! (the next term is below 10^-18 of the sum), scaled by 2^k.
// P is summed in pairs of terms, then pairs of pairs (powers r^2, r^4,
// r^8), so that its products do not wait on each other one by one; the 1
// is added last.
double portable_exp(double x) {
  const double t = x * INV_LN2;
  const int k = static_cast<int>(t < 0.0 ? t - 0.5 : t + 0.5);
  const double kd = static_cast<double>(k);
  const double r = (x - kd * LN2_HI) - kd * LN2_LO;
  // c[n] = 1 / n! (n = 2 .. 14 are used).
  static constexpr double c[15] = {1.0,
                                   1.0,
                                   1.0 / 2,
                                   1.0 / 6,
                                   1.0 / 24,
                                   1.0 / 120,
                                   1.0 / 720,
                                   1.0 / 5040,
                                   1.0 / 40320,
                                   1.0 / 362880,
                                   1.0 / 3628800,
                                   1.0 / 39916800,
                                   1.0 / 479001600,
                                   1.0 / 6227020800,
                                   1.0 / 87178291200};
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double a0 = c[2] + c[3] * r, a1 = c[4] + c[5] * r, a2 = c[6] + c[7] * r,
               a3 = c[8] + c[9] * r, a4 = c[10] + c[11] * r, a5 = c[12] + c[13] * r;
  const double b0 = a0 + a1 * r2, b1 = a2 + a3 * r2, b2 = a4 + a5 * r2;
  const double d0 = b0 + b1 * r4, d1 = b2 + c[14] * r4;
  const double p = 1.0 + (r + r2 * (d0 + d1 * r8));
  // 2^k is formed from its bits (k is within the normal exponents for x in
  // [-700, 700]).
  return p * from_bits(static_cast<std::uint64_t>(k + 1023) << 52);
}

Layers::Layers() {
  x[1] = R;
  fx[1] = portable_exp(-0.5 * R * R);
  x[0] = V / fx[1];
  fx[0] = 0.0;
  for (int i = 1; i < 255; i++) {
    fx[i + 1] = fx[i] + V / x[i];
    x[i + 1] = std::sqrt(-2.0 * portable_log(fx[i + 1]));
  }
  x[256] = 0.0;
  fx[256] = 1.0;
  for (int j = 0; j < 512; j++) {
    const int i = j % 256;
    cell[j].width = (j < 256 ? TWO_M53 : -TWO_M53) * x[i];
    cell[j].inner = x[i + 1];
  }
  bounds[0] = Bounds{0.0, 0.0, 0.0, 0.0, 0};
  for (int i = 1; i < 256; i++) {
    Bounds& b = bounds[i];
    b.chord = (fx[i] - fx[i + 1]) / (x[i] - x[i + 1]);
    b.mid = 0.5 * (x[i] + x[i + 1]);
    b.fmid = portable_exp(-0.5 * b.mid * b.mid);
    b.slope = -b.mid * b.fmid;
    b.shape = x[i + 1] >= 1.0 ? 1 : (x[i] <= 1.0 ? -1 : 0);
  }
}

}  // namespace streamdetail

namespace {

// The deviates of words w[0], w[1], ... into out[0], out[1], ... while
// their points fall inside the inner rectangles of their layers, at most n
// of them; returns how many were made (fewer than n when w[that count]
// falls outside).
long inner_points(const std::uint64_t* w, long n, const streamdetail::Layers::Cell* cell,
                  double* out) {
  for (long m = 0; m < n; m++) {
    const std::uint64_t u = w[m];
    const streamdetail::Layers::Cell& c = cell[u & 511u];
    const double z = static_cast<double>(static_cast<std::int64_t>(u >> 11)) * c.width;
    if (!(std::fabs(z) < c.inner)) return m;
    out[m] = z;
  }
  return n;
}

}  // namespace

Stream Stream::split(std::uint64_t child) const {
  // Block numbers from 2^63 on name children; the words of a stream come
  // from the blocks below.
  const std::uint64_t c = child | (std::uint64_t(1) << 63);
  const philox::Counter w = philox::philox4x32_10(
      {{low(c), high(c), low(lineage_), high(lineage_)}}, {{low(key_), high(key_)}});
  return Stream(join(w[0], w[1]), join(w[2], w[3]));
}

void Stream::refill() {
  philox::stream_words(key_, lineage_, (position_ / WORDS) * (WORDS / 2), WORDS / 2, words_);
}

void Stream::discard(std::uint64_t n) {
  position_ += n;
  if (position_ % WORDS) refill();
}

bool Stream::outer(unsigned i, double& r) {
  using streamdetail::portable_log;
  const streamdetail::Layers& L = *layers_;
  if (i == 0) {
    // The tail beyond R: R + a with a exponential of rate R, kept with
    // probability exp(-a^2 / 2).
    for (;;) {
      const double a = -portable_log(uniform()) / streamdetail::Layers::R;
      const double b = -portable_log(uniform());
      if (b + b > a * a) {
        r = streamdetail::Layers::R + a;
        return true;
      }
    }
  }
  const double y = L.fx[i] + uniform() * (L.fx[i + 1] - L.fx[i]);
  // Most points are settled by the bounds of f across the layer without
  // its exponential; the margin is far beyond the rounding of the bounds
  // and of f, so that they settle only points the exponential would settle
  // the same way.
  const streamdetail::Layers::Bounds& b = L.bounds[i];
  if (b.shape != 0) {
    constexpr double MARGIN = 1.0 / 281474976710656.0;  // 2^-48
    const double chord = L.fx[i + 1] + b.chord * (r - L.x[i + 1]);
    const double tangent = b.fmid + b.slope * (r - b.mid);
    const double above = b.shape > 0 ? chord : tangent;
    const double below = b.shape > 0 ? tangent : chord;
    if (y > above + MARGIN) return false;
    if (y < below - MARGIN) return true;
  }
  return y < streamdetail::portable_exp(-0.5 * r * r);
}

// normal() on the words of the buffer in place: the deviates of the words
// whose points fall inside their inner rectangles in one go, and a point
// outside by outer(), which draws from the stream itself.
void Stream::normal_fill(double* out, long n) {
  const streamdetail::Layers::Cell* cell = layers_->cell;
  double* const end = out + n;
  while (out < end) {
    const unsigned i = static_cast<unsigned>(position_ % WORDS);
    if (i == 0) refill();
    const long left = end - out;
    const long room = static_cast<long>(WORDS - i);
    const long want = left < room ? left : room;
    const long made = inner_points(words_ + i, want, cell, out);
    out += made;
    position_ += static_cast<std::uint64_t>(made);
    if (made == want) continue;
    const std::uint64_t u = words_[i + made];
    ++position_;
    double r = std::fabs(to_double(u >> 11) * cell[u & 511u].width);
    if (outer(static_cast<unsigned>(u & 255u), r)) *out++ = with_sign(r, u);
  }
}

void Stream::uniform_fill(double* out, long n) {
  double* const end = out + n;
  while (out < end) {
    const unsigned first = static_cast<unsigned>(position_ % WORDS);
    if (first == 0) refill();
    const long left = end - out;
    const unsigned stop = left < static_cast<long>(WORDS - first)
                              ? first + static_cast<unsigned>(left)
                              : WORDS;
    for (unsigned i = first; i < stop; i++) {
      const std::uint64_t k = words_[i] >> 11;
      // A word whose top 53 bits are 0 is passed over, as uniform() does.
      if (k != 0) *out++ = to_double(k) * streamdetail::TWO_M53;
    }
    position_ += stop - first;
  }
}

Stream Stream::from_state(const State& s) {
  Stream r(s.key, s.lineage);
  r.position_ = s.position;
  if (r.position_ % WORDS) r.refill();
  return r;
}

}  // namespace vornix

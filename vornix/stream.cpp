// Independent, splittable random streams: Philox4x64-10 and the ziggurat.
#include "vornix/stream.h"

#include <cmath>
#include <cstring>

namespace vornix {

namespace philox {

namespace {
constexpr std::uint64_t M0 = 0xD2E7470EE14C6C93u;  // round multipliers
constexpr std::uint64_t M1 = 0xCA5A826395121157u;
constexpr std::uint64_t W0 = 0x9E3779B97F4A7C15u;  // key increments
constexpr std::uint64_t W1 = 0xBB67AE8584CAA73Bu;
}  // namespace

void philox4x64_10_x2(const Counter* in, Key k, Counter* out) {
  // The two blocks' products do not wait on each other; more blocks at
  // once run out of registers.
  std::uint64_t a0 = in[0][0], a1 = in[0][1], a2 = in[0][2], a3 = in[0][3];
  std::uint64_t b0 = in[1][0], b1 = in[1][1], b2 = in[1][2], b3 = in[1][3];
  for (int round = 0; round < 10; round++) {
    if (round > 0) {
      k[0] += W0;
      k[1] += W1;
    }
    std::uint64_t ahi0, alo0, ahi1, alo1, bhi0, blo0, bhi1, blo1;
    mulhilo(M0, a0, ahi0, alo0);
    mulhilo(M1, a2, ahi1, alo1);
    mulhilo(M0, b0, bhi0, blo0);
    mulhilo(M1, b2, bhi1, blo1);
    a0 = ahi1 ^ a1 ^ k[0];
    a1 = alo1;
    a2 = ahi0 ^ a3 ^ k[1];
    a3 = alo0;
    b0 = bhi1 ^ b1 ^ k[0];
    b1 = blo1;
    b2 = bhi0 ^ b3 ^ k[1];
    b3 = blo0;
  }
  out[0] = Counter{{a0, a1, a2, a3}};
  out[1] = Counter{{b0, b1, b2, b3}};
}

Counter philox4x64_10(Counter c, Key k) {
  for (int round = 0; round < 10; round++) {
    if (round > 0) {
      k[0] += W0;
      k[1] += W1;
    }
    std::uint64_t hi0, lo0, hi1, lo1;
    mulhilo(M0, c[0], hi0, lo0);
    mulhilo(M1, c[2], hi1, lo1);
    c = Counter{{hi1 ^ c[1] ^ k[0], lo1, hi0 ^ c[3] ^ k[1], lo0}};
  }
  return c;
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

// x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its series to r^14 / 14!
// (the next term is below 10^-18 of the sum), scaled by 2^k.
double portable_exp(double x) {
  const double t = x * INV_LN2;
  const int k = static_cast<int>(t < 0.0 ? t - 0.5 : t + 0.5);
  const double kd = static_cast<double>(k);
  const double r = (x - kd * LN2_HI) - kd * LN2_LO;
  static constexpr double inv[15] = {
      0.0,        1.0,        1.0 / 2,  1.0 / 3,  1.0 / 4,
      1.0 / 5,    1.0 / 6,    1.0 / 7,  1.0 / 8,  1.0 / 9,
      1.0 / 10,   1.0 / 11,   1.0 / 12, 1.0 / 13, 1.0 / 14};
  double p = 1.0;
  for (int j = 14; j >= 1; j--) p = 1.0 + p * r * inv[j];
  // p is now e^r; 2^k is formed from its bits (k is within the normal
  // exponents for x in [-700, 700]).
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
}

}  // namespace streamdetail

Stream::Stream(std::uint64_t seed, std::uint64_t stream_id,
               std::uint64_t substream)
    : key_{{seed, stream_id}}, lineage_{{substream, 0}} {}

Stream Stream::split(std::uint64_t child) const {
  const philox::Counter w =
      philox::philox4x64_10({{child, 1, lineage_[0], lineage_[1]}}, key_);
  Stream s;
  s.key_ = key_;
  s.lineage_ = {{w[0], w[1]}};
  return s;
}

void Stream::refill() {
  const std::uint64_t first = (position_ / WORDS) * 2;
  const philox::Counter in[2] = {{{first, 0, lineage_[0], lineage_[1]}},
                                 {{first + 1, 0, lineage_[0], lineage_[1]}}};
  philox::philox4x64_10_x2(in, key_, blocks_);
}

void Stream::discard(std::uint64_t n) {
  position_ += n;
  if (position_ % WORDS) refill();
}

bool Stream::outer(unsigned i, double& r) {
  using streamdetail::portable_log;
  const streamdetail::Layers& L = streamdetail::layers();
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
  return y < streamdetail::portable_exp(-0.5 * r * r);
}

// normal() on the words of the buffer in place: the inner loop touches
// the stream only when a point falls outside the inner rectangles.
void Stream::normal_fill(double* out, long n) {
  const streamdetail::Layers& L = streamdetail::layers();
  long j = 0;
  while (j < n) {
    unsigned i = static_cast<unsigned>(position_ % WORDS);
    if (i == 0) refill();
    const std::uint64_t base = position_ - i;
    bool outside = false;
    while (i < WORDS && j < n) {
      const std::uint64_t u = blocks_[i >> 2][i & 3u];
      ++i;
      const unsigned layer = static_cast<unsigned>(u & 255u);
      const double z = to_double(u >> 11) * streamdetail::TWO_M53 * L.x[layer];
      if (z < L.x[layer + 1]) {
        out[j++] = with_sign(z, u);
        continue;
      }
      position_ = base + i;
      double r = z;
      if (outer(layer, r)) out[j++] = with_sign(r, u);
      outside = true;
      break;
    }
    if (!outside) position_ = base + i;
  }
}

Stream::State Stream::state() const {
  State s;
  s.seed = key_[0];
  s.stream_id = key_[1];
  s.lineage = lineage_;
  s.position = position_;
  return s;
}

Stream Stream::from_state(const State& s) {
  Stream r;
  r.key_ = {{s.seed, s.stream_id}};
  r.lineage_ = s.lineage;
  r.position_ = s.position;
  if (r.position_ % WORDS) r.refill();
  return r;
}

}  // namespace vornix

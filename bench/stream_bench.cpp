// Cost of a normal deviate: the splittable stream (one at a time, in
// blocks) next to the program's single stream in its fast form, and the
// cost of the stream's raw words and uniforms.
//
// Argument: the number of deviates per measurement (default 20 million).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vornix/random.h"
#include "vornix/stream.h"

using clk = std::chrono::steady_clock;

static volatile double sink;
static volatile std::uint64_t sinku;

// Nanoseconds per item of `body(n)`, the best of three runs.
template <class F>
static double ns_per(long n, F body) {
  double best = 1e300;
  for (int rep = 0; rep < 3; rep++) {
    const auto t0 = clk::now();
    body(n);
    const double t = std::chrono::duration<double>(clk::now() - t0).count();
    if (t < best) best = t;
  }
  return best * 1e9 / static_cast<double>(n);
}

int main(int argc, char** argv) {
  const long N = argc > 1 ? std::atol(argv[1]) : 20000000;
  double block[64];

  const double legacy_one = ns_per(N, [](long n) {
    rngstate r{12345};
    double acc = 0.0;
    for (long i = 0; i < n; i++) acc += normrand(r);
    sink = acc;
  });
  const double legacy_block = ns_per(N, [&](long n) {
    rngstate r{12345};
    double acc = 0.0;
    for (long i = 0; i < n; i += 64) {
      normrand_fill(r, block, 64);
      acc += block[63];
    }
    sink = acc;
  });
  const double stream_one = ns_per(N, [](long n) {
    vornix::Stream s = vornix::case_stream(12345, 1);
    double acc = 0.0;
    for (long i = 0; i < n; i++) acc += vornix::normrand(s);
    sink = acc;
  });
  const double stream_block = ns_per(N, [&](long n) {
    vornix::Stream s = vornix::case_stream(12345, 1);
    double acc = 0.0;
    for (long i = 0; i < n; i += 64) {
      vornix::normrand_fill(s, block, 64);
      acc += block[63];
    }
    sink = acc;
  });
  const double stream_word = ns_per(N, [](long n) {
    vornix::Stream s = vornix::case_stream(12345, 1);
    std::uint64_t acc = 0;
    for (long i = 0; i < n; i++) acc ^= s.next_u64();
    sinku = acc;
  });
  const double stream_uniform = ns_per(N, [](long n) {
    vornix::Stream s = vornix::case_stream(12345, 1);
    double acc = 0.0;
    for (long i = 0; i < n; i++) acc += vornix::randum(s);
    sink = acc;
  });

  std::printf("ns per normal deviate, %ld deviates, best of 3\n", N);
  std::printf("%-34s %10s %10s\n", "", "one", "in blocks");
  std::printf("%-34s %10.2f %10.2f\n", "single stream (sum of 12 uniforms)",
              legacy_one, legacy_block);
  std::printf("%-34s %10.2f %10.2f\n", "splittable stream (ziggurat)",
              stream_one, stream_block);
  std::printf("splittable stream: %.2f ns per 64-bit word, %.2f ns per uniform\n",
              stream_word, stream_uniform);
  return 0;
}

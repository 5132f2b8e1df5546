/*
 * Checks the random number stream in its two forms, an array of six base-64 digits with the lowest
 * first and a single 32-bit word, and the prompt that reads its seed. Known values pin the stream
 * down, then both forms are run side by side and must agree bit for bit. Each draw advances the
 * state it is given, so the two need the same draws in the same order. The prompt tests feed
 * standard input, capture what is shown and compare the seed in each form it is returned in.
 */
#include "vornix/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/digit_random.h"
#include "support/stops.h"
#include "vornix/stdio_redirect.h"

namespace {

// Splits the value into digits, lowest first: 12345 gives 57, 0, 3, 0, 0, 0, as 57 + 3 * 4096 =
// 12345. The value must not be negative, or the remainders would be too.
void setseed(longer s, long value) {
  for (int i = 0; i < 6; i++) {
    s[i] = value % 64;
    value /= 64;
  }
}

TEST(Random, Seed12345GivesKnownUniformsAndDigits) {
  longer s;
  setseed(s, 12345);
  EXPECT_EQ(randum(s), 0.7843347128946334);
  // The new state behind the first uniform: these digits make 3368691941, and dividing that by
  // 2^32 gives 0.78433...
  const long digits[6] = {37, 35, 34, 50, 8, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(s[i], digits[i]) << "digit " << i;
  EXPECT_EQ(randum(s), 0.7379809396807104);
  EXPECT_EQ(randum(s), 0.7236220345366746);

  rngstate r{12345u};
  EXPECT_EQ(randum(r), 0.7843347128946334);
  EXPECT_EQ(randum(r), 0.7379809396807104);
  EXPECT_EQ(randum(r), 0.7236220345366746);
}

TEST(Random, SeedOneGivesTheMultiplier) {
  longer s;
  setseed(s, 1);
  // From state 1 the product is the multiplier itself, still below 2^32, so nothing wraps.
  EXPECT_EQ(randum(s), 1664525.0 / 4294967296.0);
  rngstate r{1u};
  EXPECT_EQ(randum(r), 1664525.0 / 4294967296.0);
}

TEST(Random, StateConversionsRoundTrip) {
  for (std::uint32_t v : {1u, 12345u, 0x80000001u, 0xffffffffu}) {
    longer s;
    state_to_seed(v, s);
    for (int i = 0; i < 6; i++) {
      EXPECT_GE(s[i], 0);
      EXPECT_LT(s[i], 64);
    }
    // Five digits hold 30 of the 32 bits, which leaves two for the last.
    EXPECT_LE(s[5], 3);
    EXPECT_EQ(seed_to_state(s), v);
  }
}

// The fast form follows the digit form bit for bit, uniforms and normals
// interleaved, over many seeds.
TEST(Random, FastFormEqualsDigitForm) {
  // 400 odd seeds spread over the 32-bit range, 6500 draws each.
  for (std::uint32_t k = 0; k < 400; k++) {
    // From k = 201 the product wraps modulo 2^32. It stays even, so adding 1 still gives an odd
    // seed.
    const std::uint32_t start = 1u + k * 10737418u * 2u;
    longer s;
    state_to_seed(start, s);
    rngstate r{start};
    for (int j = 0; j < 500; j++) {
      double a = randum(s), b = randum(r);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << start << " " << j;
      a = normrand(s);
      b = normrand(r);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << start << " " << j;
      ASSERT_EQ(seed_to_state(s), r.s);
    }
  }
  // One long stream as well.
  longer s;
  state_to_seed(12345u, s);
  rngstate r{12345u};
  // Three rounds take 12 + 1 + 1 steps, so the stream advances 1.4 million steps.
  for (int k = 0; k < 300000; k++) {
    double a = (k % 3 == 0) ? normrand(s) : randum(s);
    double b = (k % 3 == 0) ? normrand(r) : randum(r);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
  }
  ASSERT_EQ(seed_to_state(s), r.s);
}

// A normal deviate is the sum of the next twelve uniforms minus 6 and
// leaves the stream twelve steps on.
TEST(Random, NormalUsesExactlyTwelveUniforms) {
  longer a, b;
  setseed(a, 4711);
  setseed(b, 4711);
  randum(a);
  randum(b);
  double sum = 0.0;
  for (int i = 0; i < 12; i++) sum += randum(b);
  // Exact equality is possible because the uniforms are multiples of 2^-32, whose sum fits a
  // double without rounding.
  EXPECT_EQ(normrand(a), sum - 6.0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(a[i], b[i]);
  EXPECT_EQ(randum(a), randum(b));

  rngstate r{4711u}, q{4711u};
  randum(r);
  randum(q);
  sum = 0.0;
  for (int i = 0; i < 12; i++) sum += randum(q);
  EXPECT_EQ(normrand(r), sum - 6.0);
  EXPECT_EQ(r.s, q.s);
}

TEST(Random, UniformsStayInsideTheOpenInterval) {
  rngstate r{1u};
  for (int i = 0; i < 100000; i++) {
    double u = randum(r);
    // An odd state times the odd multiplier stays odd modulo 2^32, so it never becomes 0.
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    double z = normrand(r);
    ASSERT_GT(z, -6.0);
    ASSERT_LT(z, 6.0);
  }
}

const char* const PROMPT = "Random number seed (must be odd)?\n";

std::string prompts(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += PROMPT;
  return s;
}

// Answers to the seed prompt: how many prompts are shown and which value is
// taken.
struct SeedCase {
  const char* input;
  // Includes the prompt of the accepted answer: 4, -3 and 0 are refused and 7 is taken, which
  // makes four.
  int prompts;
  long value;
};

class SeedPrompt : public testing::TestWithParam<SeedCase> {};

TEST_P(SeedPrompt, RefusesEvenAndNegativeAnswers) {
  const SeedCase& c = GetParam();
  testio::set_stdin(c.input);
  testio::start_capture();
  const Seed s = askseed(0);
  EXPECT_EQ(testio::end_capture(), prompts(c.prompts));
  EXPECT_EQ(s.answer, c.value);
  EXPECT_EQ(s.value(), c.value);
  longer want;
  setseed(want, c.value);
  for (int i = 0; i < 6; i++) EXPECT_EQ(s.digits[i], want[i]) << "digit " << i;
  EXPECT_EQ(s.state.s, static_cast<std::uint32_t>(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SeedPrompt,
    testing::Values(SeedCase{"12345\n", 1, 12345},
                    SeedCase{"4\n-3\n0\n7\n", 4, 7},
                    SeedCase{"  \n\n 99 and the rest\n", 1, 99},
                    // Only one character of a non-number is consumed.
                    SeedCase{"x13\n", 2, 13},
                    SeedCase{"2147483647\n", 1, 2147483647L}));

#if LONG_MAX > 2147483647L
// An answer beyond six base-64 digits keeps its low six digits.
TEST(SeedPromptWide, KeepsLowSixDigitsOfALargeAnswer) {
  testio::set_stdin("68719476737\n");  // 2^36 + 1
  testio::start_capture();
  Seed s = askseed(0);
  testio::end_capture();
  for (int i = 0; i < 6; i++) EXPECT_EQ(s.digits[i], i == 0 ? 1 : 0);
  EXPECT_EQ(s.state.s, 1u);
  // 2^32 + 12345 gives the stream of 12345.
  testio::set_stdin("4294979641\n");
  // Here 2^32 lies in the sixth digit, as 4 * 64^5, and must drop out in the first step.
  testio::start_capture();
  s = askseed(0);
  testio::end_capture();
  EXPECT_EQ(randum(s.digits), 0.7843347128946334);
  EXPECT_EQ(randum(s.state), 0.7843347128946334);
}
#endif

// The seed prompt asked ten times, then the stop after the tenth attempt.
testing::AssertionResult tenattempts(const std::string& input) {
  std::string prompts;
  for (int i = 0; i < 10; i++) prompts += "Random number seed (must be odd)?\n";
  testio::set_stdin(input);
  return support::stops<vornix::DialogueError>(
      [&] { askseed(0); },
      "\nERROR: Made 10 attempts to read input in loop. Aborting run.\n",
      prompts);
}

TEST(SeedPrompt, TenthAnswerEndsTheRunUnexamined) {
  // The last answer, 5, would be a valid seed, but the limit is reached first.
  EXPECT_TRUE(tenattempts("2\n4\n6\n8\n10\n12\n14\n16\n18\n5\n"));
}

TEST(SeedPrompt, EndOfInputEndsAfterTenPrompts) {
  EXPECT_TRUE(tenattempts(""));
}

}  // namespace

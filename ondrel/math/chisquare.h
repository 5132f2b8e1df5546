// The upper tails of the chi-square and the F distribution, for the
// p-values of the likelihood-ratio test.
#pragma once

namespace ondrel {

// Regularized upper incomplete gamma function Q(a, x) = Γ(a, x) / Γ(a), for
// a > 0: by its series for x < a + 1 and by its continued fraction beyond.
// Not a number when a is not positive or either argument is not a number.
double gammaq(double a, double x);

// Probability that a chi-square variable with df degrees of freedom exceeds
// statistic: Q(df/2, statistic/2); 1 for a statistic of 0 or less; not a
// number when df < 1 or the statistic is not finite.
double chisquarep(double statistic, long df);

// Regularized incomplete beta function I_x(a, b), for a, b > 0 and x in
// [0, 1], by its continued fraction (on the side of x where it converges
// fast); not a number outside that range.
double betai(double a, double b, double x);

// Probability that an F variable with d1 and d2 degrees of freedom exceeds
// f: I_{d2 / (d2 + d1 f)}(d2/2, d1/2); 1 for f of 0 or less; not a number
// when f is not finite or a degree of freedom is not positive.
double fisherp(double f, double d1, double d2);

}  // namespace ondrel

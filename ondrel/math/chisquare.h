// The upper tail of the chi-square distribution, for the p-value of the
// likelihood-ratio test.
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

}  // namespace ondrel

#include "ondrel/engine/maximum.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "ondrel/engine/chain_keeper.h"
#include "ondrel/engine/converge.h"
#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/plain_forms.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/mle.h"
#include "vornix/error.h"

namespace ondrel {

namespace {

double correlation(const Matrix& m, long i, long j) {
  return m[i][j] / std::sqrt(m[i][i] * m[j][j]);
}

// Every character continuous: S1 = Σ u uᵀ / (n − 1) of the contrasts, or
// under independence its block-diagonal part, with the errors of the exact
// information of n − 1 independent contrasts (no Monte Carlo error).
PassResult closed_form_fit(const CaseInput& in, bool constrained) {
  const long c = in.data.chars();
  std::vector<int> set(static_cast<std::size_t>(c), 0);
  if (constrained) set.assign(in.sets.begin(), in.sets.end());
  const math::ClosedFormTest t =
      math::closed_form_test(plain_tree(in.tree), continuous_values(in.data), set);
  FitResult exact;
  exact.covariance = constrained ? t.s0 : t.s1;
  exact.converged = true;
  PassResult p = fitted_pass(exact, constrained, in.settings.tolerance);
  mle::Shape shape;
  shape.c1 = static_cast<int>(c);
  if (constrained) shape.groups = set;
  const std::vector<mle::Param> params = mle::free_parameters(shape);
  const Matrix& r = exact.covariance;
  const Matrix information =
      mle::expected_information(r, static_cast<double>(in.data.species - 1), params);
  attach_errors(p, mle::estimate_from(r, shape, information, Matrix(params.size())), 0);
  return p;
}

// The fit from the pass's final matrix (or the test's of the same model),
// with its standard errors and chains.
PassResult sampled_fit(const CaseInput& in, const vornix::Stream& own, const PassResult& pass,
                       const TestFit* reuse) {
  const bool constrained = pass.constrained;
  FitOptions o = fit_options(in.settings);
  o.independent = constrained;
  FitResult fit;
  std::vector<ChainRecord> chains;
  if (reuse != nullptr && reuse->made) {
    fit = reuse->fit;
    chains = reuse->chains;
  } else {
    ChainKeeper keeper;
    vornix::Stream s = own.split(constrained ? kConstrainedFit : kUnconstrainedFit);
    fit = fit_mle(in, pass.covariance, s, o, Observers{&keeper});
    chains = keeper.chains;
  }
  PassResult p = fitted_pass(fit, constrained, o.tolerance);
  p.chains = chains;
  p.held_tips = pass.held_tips;
  // The exact fit takes every missing measurement into account.
  if (!fit.exact) p.held_gaps = pass.held_gaps;
  vornix::Stream e =
      own.split(constrained ? kConstrainedMaximumErrors : kUnconstrainedMaximumErrors);
  long used = 0;
  const mle::Estimates errors = fitted_errors(in, fit, constrained, o.burnin,
                                              std::max(fit.last_chain, kErrorSweeps), e,
                                              nullptr, used);
  attach_errors(p, errors, used);
  return p;
}

// The fit of either kind; a closed form that does not apply (tips joined by
// a path of length 0, too few species) leaves it to the sampled fit.  With
// missing measurements and no discrete character the fit (its errors too)
// is the exact one of the measurements made, which the contrasts' closed
// form cannot give.
PassResult fit_after(const CaseInput& in, const vornix::Stream& own, const PassResult& pass,
                     const TestFit* reuse, bool& closed) {
  closed = false;
  if (in.data.chars2 == 0 && !fitted_exactly(in.data)) {
    try {
      PassResult p = closed_form_fit(in, pass.constrained);
      closed = true;
      return p;
    } catch (const std::domain_error&) {
    } catch (const std::invalid_argument&) {
    }
  }
  return sampled_fit(in, own, pass, reuse);
}

}  // namespace

PassMaximum maximum_after(const CaseInput& in, const vornix::Stream& own, const PassResult& pass,
                          const TestFit* reuse) {
  PassMaximum m;
  m.constrained = pass.constrained;
  m.discrete = in.data.chars2 > 0;
  try {
    m.fit = fit_after(in, own, pass, reuse, m.closed_form);
    m.made = true;
  } catch (const vornix::Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    m.failure = e.what();
    return m;
  }
  // The largest difference; a correlation that is not finite makes it
  // unknown (NaN), naming that one.
  const Matrix& a = pass.covariance;
  const Matrix& b = m.fit.covariance;
  bool first = true;
  for (long i = 1; i < a.n(); i++)
    for (long j = 0; j < i; j++) {
      const double x = correlation(a, i, j), y = correlation(b, i, j);
      const double d = std::fabs(x - y);
      const bool known = !std::isnan(m.distance);
      if (first || (known && (std::isnan(d) || d > m.distance))) {
        m.distance = d;
        m.i = i;
        m.j = j;
        m.pass_correlation = x;
        m.fit_correlation = y;
      }
      first = false;
    }
  return m;
}

}  // namespace ondrel

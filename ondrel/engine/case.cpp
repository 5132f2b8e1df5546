/*
 * Estimates a case's covariance by repeated Markov chains, once freely and, when testing is on,
 * again with the covariances between sets held at 0, and then compares the two fits. Within a pass
 * a single EngineState carries values, transform and thresholds from the burn-in through every
 * chain. Each chain averages its sweeps' covariances into CC, and correct_transform() works that
 * average into the transform the next chain starts from. The estimate after the last chain is the
 * pass's result, which decompose() completes before the observers see it.
 */
#include "ondrel/engine/case.h"

#include <cmath>

#include "ondrel/engine/case_failure.h"
#include "ondrel/engine/diagnostic.h"
#include "ondrel/engine/sound_test.h"
#include "ondrel/engine/threshold_update.h"
#include "vornix/random.h"
#include "vornix/stream.h"
#include "vornix/sort.h"

namespace ondrel {

namespace {

bool allfinite(const Matrix& m) {
  for (double v : m.values())
    if (!std::isfinite(v)) return false;
  return true;
}

// One pass of chains.
template <class Rng>
PassResult run_pass(const CaseInput& in, bool constrained, Rng& rng,
                    const Observers& observers, Kernel kernel) {
  const Settings& st = in.settings;
  const FlatTree& tree = in.tree;
  for (EngineObserver* o : observers) o->pass_started(constrained, st.burnin);
  EngineState s(in.data, tree);
  init_values(s, in.data, tree);
  set_transform(s, tree);
  for (long i = 0; i < st.burnin; i++) {
    sweep(s, tree, rng, st.stepsize, kernel);
    if (s.ordered) update_thresholds(s, tree, rng);
  }
  // The thresholds summed over the final chain's sweeps.
  mle::Thresholds summed = s.thresholds;

  PassResult pass;
  pass.constrained = constrained;
  pass.held_tips = held_tips(in.data, tree);
  pass.held_gaps = held_gaps(in.data, tree);
  const long c = s.c;
  // Counts sweeps from the start of the burn-in: after a burn-in of 1000, chains of 500 are
  // recorded at 1500, 2000 and so on.
  long long state = st.burnin;
  std::vector<Matrix> estimates;  // after each chain, for the diagnostic
  long sweeps = 0;
  for (long i = 1; i <= st.cycles; i++) {
    const bool is_final_chain = (i == st.cycles);
    const long n = (st.testing && is_final_chain) ? st.fsteps : st.steps;
    for (EngineObserver* o : observers)
      o->chain_started(i, n, is_final_chain);
    // The counters and sums start afresh for each chain, so the acceptance and the covariances
    // belong to this chain alone, and summed ends with the last chain's thresholds only.
    s.proposed = 0;
    s.accepted = 0;
    clear_covariances(s);
    if (s.ordered)
      for (auto& t : summed) t.assign(t.size(), 0.0);
    for (long t = 0; t < n; t++) {
      for (EngineObserver* o : observers) o->sweep_started(t, n);
      sweep(s, tree, rng, st.stepsize, kernel);
      if (s.ordered) {
        update_thresholds(s, tree, rng);
        for (std::size_t d = 0; d < summed.size(); d++)
          for (std::size_t a = 0; a < summed[d].size(); a++) summed[d][a] += s.thresholds[d][a];
      }
      add_covariances(s, tree);
    }
    covariances_to_matrix(s);
    // The product is formed in 64 bits so that it cannot wrap in the 32-bit
    // build.
    const double divisor = static_cast<double>(static_cast<long long>(n) *
                                               static_cast<long long>(tree.n - 1));
    // With 1000 sweeps and tree.n of 199 the divisor is 1000 * 198 = 198000.
    for (long a = 0; a < c; a++)
      for (long b = 0; b < c; b++) s.CC[a][b] = s.CC[a][b] / divisor;
    // Without discrete characters the rate is given as 1, and the count of proposals is not
    // divided by.
    const double acceptance =
        st.discrete ? static_cast<double>(s.accepted) / s.proposed : 1.0;
    for (EngineObserver* o : observers) o->chain_sampled(acceptance);

    // Needs the averaged CC, which it overwrites, and leaves the new estimate in MM for the record
    // and the diagnostic below.
    const double norm = correct_transform(s, tree, constrained, in.sets);
    state += n;
    ChainRecord rec;
    rec.constrained = constrained;
    rec.chain = i;
    rec.sweeps = n;
    rec.state = state;
    rec.acceptance = acceptance;
    rec.norm = norm;
    rec.covariance = &s.MM;
    for (EngineObserver* o : observers) o->chain_finished(rec);
    // The pointer leads into s, whose MM the next chain overwrites and which ends with this
    // function. Observers must read it during the call, and the stored record keeps none.
    rec.covariance = nullptr;
    pass.chains.push_back(rec);
    estimates.push_back(s.MM);
    sweeps += n;
  }
  pass.covariance = s.MM;
  pass.transform = s.BB;
  // The final chain's mean thresholds, in the scale of the corrected
  // liabilities, as the estimate is.
  if (s.ordered) {
    // The final chain's length again, by the same rule as in the loop. The thresholds were summed
    // before the last correction, hence the division by its liabvars: a sum of 1200 over 1000
    // sweeps with a length of 1.5 gives 0.8.
    const long n = (st.testing ? st.fsteps : st.steps);
    for (std::size_t d = 0; d < summed.size(); d++)
      for (double& t : summed[d])
        t = t / static_cast<double>(n) / s.liabvars[static_cast<std::size_t>(s.c1) + d];
    pass.thresholds = summed;
  }
  pass.convergence = diagnose_chains(estimates);
  // Set after the diagnosis, whose result replaces the whole of convergence.
  pass.convergence.sweeps = sweeps;
  decompose(pass);
  for (EngineObserver* o : observers) o->pass_finished(pass);
  return pass;
}

}  // namespace

// Replaces the transform A by A L, where L is the Cholesky factor of the chain's covariance CC, so
// that the new estimate is A CC A' before the liabilities are scaled. Returns the distance between
// the old and the new transform.
double correct_transform(EngineState& s, const FlatTree& tree,
                         bool constrained, const std::vector<long>& sets) {
  const long c = s.c, c1 = s.c1, n = tree.n;
  Matrix& AA = s.AA;
  Matrix& BB = s.BB;
  Matrix& CC = s.CC;
  // Zeroed before the factorisation: a matrix without entries between sets has a factor without
  // them, so the product brings in no link between sets.
  if (constrained)
    for (long i = 0; i < c; i++)
      for (long j = 0; j < c; j++)
        if (sets[i] != sets[j]) CC[i][j] = 0.0;
  cholesky_semidefinite(CC);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k < c; k++) sum += AA[i][k] * CC[k][j];
      BB[i][j] = sum;
    }
  // Rows of liabilities are scaled to length 1, which makes their variances in MM equal to 1; a
  // row (3, 4) becomes (0.6, 0.8). liabvars holds the length, 5 here, not its square. Rows before
  // c1 keep their scale.
  for (long i = c1; i < c; i++) {
    double sum = 0.0;
    for (long j = 0; j < c; j++) sum += BB[i][j] * BB[i][j];
    s.liabvars[i] = std::sqrt(sum);
    for (long j = 0; j < c; j++) BB[i][j] = BB[i][j] / s.liabvars[i];
  }
  // The liabilities divided by the lengths of their transform rows.
  for (long k = 0; k < n; k++) {
    double* view = s.val.data() + k * c;
    for (long j = c1; j < c; j++) view[j] = view[j] / s.liabvars[j];
  }
  // Has to be taken while AA still holds the old transform, which the assignment below replaces.
  double norm = 0.0;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++)
      norm += (AA[i][j] - BB[i][j]) * (AA[i][j] - BB[i][j]);
  if (norm > 0.0) norm = std::sqrt(norm);
  AA = BB;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k < c; k++) sum += AA[i][k] * AA[j][k];
      s.MM[i][j] = sum;
    }
  // The thresholds follow their liabilities' scale.
  if (s.ordered) {
    for (std::size_t d = 0; d < s.thresholds.size(); d++)
      for (double& t : s.thresholds[d]) t = t / s.liabvars[static_cast<std::size_t>(c1) + d];
    set_thresholds(s, s.thresholds);
  }
  // CC holds the factor up to this point. The values are multiplied by its inverse to offset the
  // factor that the transform has gained.
  invert_gauss_jordan(CC);
  // The values taken through the inverse factor, and the liabilities
  // divided again.
  double* xx = s.xs.data();
  for (long k = 0; k < n; k++) {
    double* view = s.val.data() + k * c;
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long q = 0; q < c; q++) sum += CC[j][q] * view[q];
      // Collected in xs first, since every sum reads the node's old values.
      xx[j] = sum;
    }
    for (long j = 0; j < c; j++) {
      view[j] = xx[j];
      if (j >= c1) view[j] = view[j] / s.liabvars[j];
    }
  }
  set_transform(s, tree);
  return norm;
}

void decompose(PassResult& p) {
  const long c = p.covariance.n();
  // A copy, so that the estimate in p stays as it is whatever qreigen() does to its argument.
  Matrix work = p.covariance;
  Matrix vecs(c);
  std::vector<double> eig(c + 1, 0.0);
  std::vector<long> order(c + 1, 0);
  qreigen(work, vecs, eig.data());
  for (long k = 0; k < c; k++) order[k] = k;
  shellsort(eig.data(), order.data(), c);
  p.variances.assign(c, 0.0);
  p.eigenvectors = Matrix(c);
  for (long k = 1; k <= c; k++) {
    // The sorted list is read from its end: with c = 3, k = 1 takes eig[2] and k = 3 takes eig[0].
    // order leads each value back to its own vector, stored as a row.
    p.variances[k - 1] = eig[c - k];
    for (long j = 0; j < c; j++) p.eigenvectors[k - 1][j] = vecs[order[c - k]][j];
  }
  // Every number the report prints.
  p.finite = allfinite(p.covariance) && allfinite(p.transform) &&
             allfinite(p.eigenvectors);
  for (double v : p.variances)
    if (!std::isfinite(v)) p.finite = false;
  // A NaN compares unequal to 0, so an estimate that is not finite is not reported as all zero.
  p.all_zero = true;
  for (double v : p.covariance.values())
    if (v != 0.0) p.all_zero = false;
}

// Both passes draw from the same generator, the constrained one going on where the first ended, so
// their order is part of the result. Without testing, constrained and test stay unset.
template <class Rng>
CaseResult run_case(const CaseInput& input, Rng& rng,
                    const Observers& observers, Kernel kernel, TestFits* fits) {
  CaseResult result;
  result.unconstrained = case_step("the unconstrained pass", [&] {
    return run_pass(input, false, rng, observers, kernel);
  });
  if (input.settings.testing) {
    result.constrained = case_step("the constrained pass", [&] {
      return run_pass(input, true, rng, observers, kernel);
    });
    // The statistic of the likelihoods, from its own stream.
    result.test = case_test(input, result.unconstrained.covariance,
                            result.constrained->covariance, observers, fits);
    for (EngineObserver* o : observers) o->test_finished(*result.test);
  }
  return result;
}

// The template's body is in this source file, so a generator of another type needs its own line
// here to link.
template CaseResult run_case<rngstate>(const CaseInput&, rngstate&,
                                       const Observers&, Kernel, TestFits*);
template CaseResult run_case<vornix::Stream>(const CaseInput&, vornix::Stream&,
                                             const Observers&, Kernel, TestFits*);

}  // namespace ondrel

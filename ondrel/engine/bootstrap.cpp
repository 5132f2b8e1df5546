// The parametric bootstrap (see bootstrap.h).
#include "ondrel/engine/bootstrap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "ondrel/engine/converge.h"
#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/plain_forms.h"
#include "ondrel/engine/replicate.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/model/dataset.h"
#include "vornix/task_pool.h"

namespace ondrel {

namespace {

// Stands for "no value": the percentiles of an empty sample, and the statistic of a replicate that
// failed, which summarise_test() counts as failed because it is not finite.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Finite, symmetric in use, and positive definite (a Cholesky factor with
// positive pivots exists).
bool usable(const Matrix& m) {
  // A matrix of order 0 is refused before the factorisation, so an estimate without entries never
  // reaches the percentiles.
  if (m.n() == 0) return false;
  for (double v : m.values())
    if (!std::isfinite(v)) return false;
  return positive_definite(m, Definite::finite_positive);
}

// The maximum-likelihood estimate of continuous characters: the sum of the
// contrasts' products over their number.
Matrix contrast_estimate(const DatasetView& data, const FlatTree& tree) {
  // The callers come here only when there are no discrete characters and fitted_exactly() is false
  // for the case's data; otherwise exact_fit() or fit_mle() gives the estimate.
  const math::Contrasts k = math::independent_contrasts(plain_tree(tree), continuous_values(data));
  const Matrix s = math::contrast_sum(k);
  const double n = static_cast<double>(k.u.rows());
  return (1.0 / n) * s;
}

// A replicate's work, with the failures of its fits caught: any error but
// running out of memory leaves the replicate failed.
template <class Work>
void guarded(ReplicateFit& out, Work work) {
  // std::bad_alloc derives from std::exception, so its handler has to stand first, or a lack of
  // memory would be counted as a failed replicate. What does not derive from std::exception passes
  // through and ends the run.
  try {
    work();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    out.ok = false;
  }
}

// The percentile interval of every threshold over the fits that are ok,
// when their thresholds have a character of more than two states.
void summarise_thresholds(const std::vector<ReplicateFit>& fits, PassBootstrap& out) {
  // The first fit that is ok gives the number of characters and of thresholds for all; with none
  // ok the intervals stay empty.
  const ReplicateFit* shape = nullptr;
  for (const ReplicateFit& f : fits)
    if (f.ok) {
      shape = &f;
      break;
    }
  if (shape == nullptr) return;
  bool ordered = false;
  // A character of two states has one threshold, so a size above 1 means three states or more. One
  // such character is enough for every character to get its intervals below, those of two states
  // included.
  for (const std::vector<double>& t : shape->thresholds) ordered = ordered || t.size() > 1;
  if (!ordered) return;
  for (std::size_t d = 0; d < shape->thresholds.size(); d++) {
    std::vector<double> lower, upper;
    for (std::size_t a = 0; a < shape->thresholds[d].size(); a++) {
      std::vector<double> v;
      for (const ReplicateFit& f : fits)
        if (f.ok && d < f.thresholds.size() && a < f.thresholds[d].size())
          v.push_back(f.thresholds[d][a]);
      const Percentiles p = percentile_interval(v);
      lower.push_back(p.lower);
      upper.push_back(p.upper);
    }
    out.thresholds_lower.push_back(lower);
    out.thresholds_upper.push_back(upper);
  }
}

// The count of replicates done as `progress` takes it, of n (nothing
// without it).
std::function<void(long)> told(const std::function<void(long, long)>& progress, long n) {
  // The function returned holds progress by reference, so the options it comes from must outlive
  // it; n is copied.
  return [&progress, n](long done) {
    if (progress) progress(done, n);
  };
}

}  // namespace

BootstrapOptions bootstrap_options(const Settings& st) {
  BootstrapOptions o;
  o.replicates = st.bootstrap;
  o.threads = std::max(1L, st.bootstrap_threads);
  o.fit = fit_options(st);
  o.test = test_options(st);
  // The replicates' tests differ from the case's own in this field alone.
  o.test.calibration = 0;
  return o;
}

// Takes its values by copy, since it sorts them. For 10, 20, 30, 40, 50 the lower rank is 4 *
// 0.025 = 0.1, giving 10 + 0.1 * 10 = 11, and the upper rank is 3.9, giving 40 + 0.9 * 10 = 49.
Percentiles percentile_interval(std::vector<double> v) {
  if (v.empty()) return {kNan, kNan};
  std::sort(v.begin(), v.end());
  auto at = [&v](double p) {
    const double h = static_cast<double>(v.size() - 1) * p;
    const std::size_t k = static_cast<std::size_t>(std::floor(h));
    // Keeps v[k + 1] within the vector. A single value has rank 0 at both points and is returned
    // for both, an interval of no width.
    if (k + 1 >= v.size()) return v.back();
    return v[k] + (h - static_cast<double>(k)) * (v[k + 1] - v[k]);
  };
  return {at(0.025), at(0.975)};
}

// Fits that did not converge are counted but still used; only those not ok are left out. The
// pointers in `used` refer to the elements of fits, which must stay in place during the call.
PassBootstrap summarise_fits(const std::vector<ReplicateFit>& fits, long chars) {
  PassBootstrap out;
  out.asked = static_cast<long>(fits.size());
  std::vector<const Matrix*> used;
  for (const ReplicateFit& f : fits) {
    if (!f.ok) {
      out.failed++;
      continue;
    }
    used.push_back(&f.covariance);
    if (!f.converged) out.unconverged++;
  }
  out.used = static_cast<long>(used.size());
  summarise_thresholds(fits, out);
  for (long i = 0; i < chars; i++)
    for (long j = 0; j <= i; j++) {
      // Entries go in by rows of the lower triangle, (0,0), (1,0), (1,1), (2,0) and so on, so
      // entry (i, j) is at i(i + 1)/2 + j.
      BootEntry e;
      e.i = i;
      e.j = j;
      std::vector<double> cov, cor;
      for (const Matrix* m : used) {
        const Matrix& r = *m;
        cov.push_back(r[i][j]);
        // The correlation is formed within each replicate and its percentiles taken afterwards, as
        // the bounds of covariances and variances do not combine into bounds of a correlation. A
        // covariance of 2 with variances 4 and 9 gives 2 / 6. The replicates' fits passed
        // usable(), so the diagonal is positive.
        if (i != j) cor.push_back(r[i][j] / std::sqrt(r[i][i] * r[j][j]));
      }
      const Percentiles pc = percentile_interval(cov);
      e.lower = pc.lower;
      e.upper = pc.upper;
      if (i != j) {
        const Percentiles pr = percentile_interval(cor);
        e.correlation_lower = pr.lower;
        e.correlation_upper = pr.upper;
      }
      out.entries.push_back(e);
    }
  return out;
}

TestBootstrap summarise_test(double observed, const std::vector<double>& statistics) {
  TestBootstrap out;
  out.asked = static_cast<long>(statistics.size());
  out.statistics = statistics;
  for (double t : statistics) {
    if (!std::isfinite(t)) {
      out.failed++;
      continue;
    }
    out.used++;
    // A tie with the observed statistic counts as exceeding it, which can only raise the p-value.
    if (t >= observed) out.exceeding++;
  }
  // With 99 replicates used and 4 exceeding, the p-value is 5 / 100 = 0.05. The added 1 keeps it
  // above 0: its least value is 1 / (used + 1).
  if (std::isfinite(observed) && out.used > 0)
    out.p_value = static_cast<double>(1 + out.exceeding) / static_cast<double>(out.used + 1);
  return out;
}

void for_each_replicate(long n, long threads, const std::function<void(long)>& work,
                        const std::function<void(long)>& done) {
  // Each replicate costs 0 against an infinite budget, so the budget never ends the run and all n
  // are done.
  replicates_within(
      n, std::numeric_limits<double>::infinity(), threads,
      [&work](long b) {
        work(b);
        return 0.0;
      },
      done);
}

long replicates_within(long n, double budget, long threads,
                       const std::function<double(long)>& work,
                       const std::function<void(long)>& done) {
  if (n <= 0) return 0;
  // No more threads than replicates, and at least one whatever was asked.
  const long t = std::max(1L, std::min(threads, n));
  double spent = 0.0;
  // On one thread no pool is made. The replicate that reaches the budget is still told to done:
  // with costs 3, 4, 5 and a budget of 7, two replicates run and 2 is returned.
  if (t == 1) {
    for (long b = 1; b <= n; b++) {
      spent += work(b);
      if (done) done(b);
      if (spent >= budget) return b;
    }
    return n;
  }
  // The costs are added up in replicate order as the pool commits them;
  // once they reach the budget, or a replicate fails, no replicate is
  // begun (the pool throws the failure of the lowest b once every earlier
  // replicate is done).
  std::atomic<bool> stop{false};
  // These, like spent, change only in the commit function, which runs on the calling thread; stop
  // is shared with the workers and so has to be atomic.
  bool reached = false;
  long m = n;
  // Indexed by b from 1, slot 0 unused. Each task writes its own slot only, so no lock is needed.
  std::vector<double> cost(static_cast<std::size_t>(n + 1), 0.0);
  // Declared after everything its tasks refer to, so that it is destroyed first, also when an
  // exception leaves this function.
  vornix::TaskPool pool(static_cast<unsigned>(t));
  for (long b = 1; b <= n; b++) {
    // Committing between submissions lets a budget reached early end the loop before all n are
    // submitted.
    pool.commit_ready(2 * static_cast<std::size_t>(t));
    if (stop) break;
    pool.submit(
        [&work, &stop, &cost, b](unsigned) {
          // A task already queued when the stop comes does nothing. Relaxed order is enough:
          // seeing the flag late only runs a replicate whose result is not needed.
          if (stop.load(std::memory_order_relaxed)) return;
          try {
            cost[static_cast<std::size_t>(b)] = work(b);
          } catch (...) {
            stop = true;
            throw;
          }
        },
        [&, b] {
          // Replicates beyond m that had already run are neither told nor added, so m is the one
          // that a single thread would return.
          if (reached) return;
          if (done) done(b);
          spent += cost[static_cast<std::size_t>(b)];
          if (spent >= budget) {
            reached = true;
            m = b;
            stop = true;
          }
        });
  }
  // The remaining commits happen here and may still set m, so it is returned only afterwards.
  pool.drain();
  return m;
}

PassBootstrap bootstrap_intervals(const CaseInput& in, const Matrix& fit,
                                  const std::vector<double>& root,
                                  const BootstrapOptions& options,
                                  const mle::Thresholds& thresholds) {
  const long n = std::max(options.replicates, 0L);
  // Sized before the threads start: each replicate fills its own element and nothing moves.
  std::vector<ReplicateFit> fits(static_cast<std::size_t>(n));
  FitOptions fo = options.fit;
  fo.independent = false;
  fo.start_thresholds = thresholds;
  // Chooses the refit for all replicates at once, from the case's data: exact_fit() when closed
  // and gaps hold, the contrasts when only closed does, fit_mle() otherwise. The first two leave
  // converged at its default, true.
  const bool closed = in.data.chars2 == 0;
  const bool gaps = fitted_exactly(in.data);
  const auto tell = told(options.progress, n);
  tell(0);
  for_each_replicate(n, options.threads, [&](long b) {
    ReplicateFit& out = fits[static_cast<std::size_t>(b - 1)];
    guarded(out, [&] {
      const vornix::Stream rs = replicate_stream(in.seed, in.number, b);
      vornix::Stream sim = rs.split(kSimulateFit);
      const Dataset d = simulate_replicate(in.tree, fit, root, in.data, sim, thresholds);
      if (closed && gaps) {
        out.covariance = exact_fit(d.view(), in.tree, in.sets, false).covariance;
      } else if (closed) {
        out.covariance = contrast_estimate(d.view(), in.tree);
      } else {
        const CaseInput rin{in.settings, d.view(), in.tree, in.sets, in.seed, in.number};
        vornix::Stream fs = rs.split(kRefit);
        const FitResult f = fit_mle(rin, fit, fs, fo, Observers{});
        out.covariance = f.covariance;
        out.thresholds = f.thresholds;
        out.converged = f.converged;
      }
      // Set last, so an error thrown anywhere above leaves the replicate failed.
      out.ok = usable(out.covariance);
    });
  }, tell);
  return summarise_fits(fits, in.data.chars());
}

NullBootstrap bootstrap_null(const CaseInput& in, const Matrix& fit1, const Matrix& fit0,
                             const std::vector<double>& root0,
                             const BootstrapOptions& options,
                             const mle::Thresholds& thresholds1,
                             const mle::Thresholds& thresholds0) {
  // No budget is passed, so every replicate runs.
  return null_replicates(in, fit1, fit0, root0, options, thresholds1, thresholds0, [&in](long b) {
    return replicate_stream(in.seed, in.number, b);
  });
}

NullBootstrap null_replicates(const CaseInput& in, const Matrix& fit1, const Matrix& fit0,
                              const std::vector<double>& root0, const BootstrapOptions& options,
                              const mle::Thresholds& thresholds1,
                              const mle::Thresholds& thresholds0,
                              const std::function<vornix::Stream(long)>& stream,
                              double budget) {
  const long n = std::max(options.replicates, 0L);
  std::vector<ReplicateFit> fits(static_cast<std::size_t>(n));
  std::vector<double> stats(static_cast<std::size_t>(n), kNan);
  FitOptions fo1 = options.fit, fo0 = options.fit;
  // The two refits share their options but for the constraint and the thresholds they start from.
  fo1.independent = false;
  fo0.independent = true;
  fo1.start_thresholds = thresholds1;
  fo0.start_thresholds = thresholds0;
  const bool closed = in.data.chars2 == 0;
  const bool gaps = fitted_exactly(in.data);
  const std::vector<int> set(in.sets.begin(), in.sets.end());
  std::vector<long> sweeps(static_cast<std::size_t>(n), 0);
  const auto tell = told(options.progress, n);
  tell(0);
  const long m = replicates_within(n, budget, options.threads, [&](long b) {
    ReplicateFit& out = fits[static_cast<std::size_t>(b - 1)];
    double& stat = stats[static_cast<std::size_t>(b - 1)];
    long& used = sweeps[static_cast<std::size_t>(b - 1)];
    guarded(out, [&] {
      const vornix::Stream rs = stream(b);
      vornix::Stream sim = rs.split(kSimulateNull);
      const Dataset d = simulate_replicate(in.tree, fit0, root0, in.data, sim, thresholds0);
      double t = kNan;
      if (closed && gaps) {
        const ExactTest e = exact_test(d.view(), in.tree, in.sets);
        // Only the constrained estimate is kept, since these fits become the intervals of the
        // constrained pass.
        out.covariance = e.m0;
        t = e.statistic;
      } else if (closed) {
        const math::ClosedFormTest c =
            math::closed_form_test(plain_tree(in.tree), continuous_values(d.view()), set);
        out.covariance = c.s0;
        t = c.statistic;
      } else {
        const CaseInput rin{in.settings, d.view(), in.tree, in.sets, in.seed, in.number};
        // A child stream for each step, so the number of draws one fit makes does not shift those
        // of the other or of the path.
        vornix::Stream s1 = rs.split(kNullFit), s0 = rs.split(kNullConstrainedFit),
                       sp = rs.split(kNullPath);
        const FitResult f1 = fit_mle(rin, fit1, s1, fo1, Observers{});
        const FitResult f0 = fit_mle(rin, fit0, s0, fo0, Observers{});
        // Stored before the estimates are checked, so the sweeps of a replicate found unusable
        // still count towards the budget.
        used = f1.sweeps + f0.sweeps;
        out.covariance = f0.covariance;
        out.thresholds = f0.thresholds;
        out.converged = f0.converged && f1.converged;
        // The path needs both estimates as its ends; returning here leaves ok false and the
        // statistic NaN.
        if (!usable(f1.covariance) || !usable(f0.covariance)) return;
        const mle::Model model = fit_model(rin, false);
        const PathEstimate p =
            model.m() == 0
                ? path_statistic(d.view(), in.tree, f0.covariance, f1.covariance, sp,
                                 options.test)
                : path_statistic(rin, model, model.theta(f0.covariance, f0.thresholds),
                                 model.theta(f1.covariance, f1.thresholds), sp, options.test);
        used += p.sweeps;
        t = p.statistic;
      }
      // A statistic that is not finite fails the replicate's fit as well, so the intervals and the
      // test leave out the same replicates.
      out.ok = usable(out.covariance) && std::isfinite(t);
      if (out.ok) stat = t;
    });
    if (!out.ok) stat = kNan;
    // Closed-form replicates make no sweeps and cost 0, so a positive budget never ends them
    // early.
    return static_cast<double>(used);
  }, tell);
  // Ended within the budget: the step is done at m.
  if (m < n && options.progress) options.progress(m, m);
  // Other threads may have finished replicates beyond m; dropping them keeps the results the same
  // for any number of threads.
  fits.resize(static_cast<std::size_t>(m));
  stats.resize(static_cast<std::size_t>(m));
  NullBootstrap out;
  out.constrained = summarise_fits(fits, in.data.chars());
  out.statistics = stats;
  for (long b = 0; b < m; b++) out.sweeps += sweeps[static_cast<std::size_t>(b)];
  return out;
}

}  // namespace ondrel

#include "ondrel/engine/converge.h"

#include <algorithm>
#include <cmath>

#include "ondrel/engine/bootstrap.h"
#include "ondrel/engine/case_failure.h"
#include "ondrel/engine/chain_keeper.h"
#include "ondrel/engine/degenerate.h"
#include "ondrel/engine/maximum.h"
#include "ondrel/engine/sound_test.h"
#include "vornix/random.h"

namespace ondrel {

namespace {

// Passes every event on, and amends every pass first: with `errors`, its
// standard errors (from a chain of its own stream at the pass's estimate),
// the warnings about the case's data, and with `maximum` the mark that a
// maximum-likelihood fit follows it.
class PassAmender : public EngineObserver {
 public:
  PassAmender(const CaseInput& in, const vornix::Stream& own, const Observers& inner,
              bool errors, bool maximum, std::vector<std::string> warnings)
      : in_(in), own_(own), inner_(inner), errors_(errors), maximum_(maximum),
        warnings_(std::move(warnings)) {}
  void pass_started(bool c, long burnin) override {
    for (EngineObserver* o : inner_) o->pass_started(c, burnin);
  }
  void chain_started(long chain, long sweeps, bool last) override {
    for (EngineObserver* o : inner_) o->chain_started(chain, sweeps, last);
  }
  void sweep_started(long t, long sweeps) override {
    for (EngineObserver* o : inner_) o->sweep_started(t, sweeps);
  }
  void chain_sampled(double a) override {
    for (EngineObserver* o : inner_) o->chain_sampled(a);
  }
  void chain_finished(const ChainRecord& rec) override {
    for (EngineObserver* o : inner_) o->chain_finished(rec);
  }
  void pass_finished(const PassResult& pass) override {
    PassResult p = pass;
    p.convergence.maximum = maximum_;
    if (errors_) {
      const long sweeps = std::max(in_.settings.steps, kErrorSweeps);
      vornix::Stream s =
          own_.split(pass.constrained ? kConstrainedErrors : kUnconstrainedErrors);
      case_step(pass.constrained ? "the standard errors of the constrained pass"
                                 : "the standard errors of the unconstrained pass",
                [&] {
                  attach_errors(p,
                                fit_errors(in_, p.covariance, p.constrained,
                                           in_.settings.burnin, sweeps, s, nullptr,
                                           p.thresholds),
                                sweeps);
                });
    }
    p.warnings.insert(p.warnings.begin(), warnings_.begin(), warnings_.end());
    for (EngineObserver* o : inner_) o->pass_finished(p);
  }
  void test_finished(const TestResult& t) override {
    for (EngineObserver* o : inner_) o->test_finished(t);
  }
  void step_progress(const StepProgress& p) override {
    for (EngineObserver* o : inner_) o->step_progress(p);
  }

 private:
  const CaseInput& in_;
  vornix::Stream own_;
  const Observers& inner_;
  bool errors_, maximum_;
  std::vector<std::string> warnings_;
};

// The fixed count of chains of each pass, and after every pass and the
// test the maximum-likelihood fit from each pass's final matrix (the
// test's own fits where it made them); on degenerate data (`faults`) the
// passes run warned, without the fit, which cannot be made from them.
template <class Rng>
CaseResult run_fixed_chains(const CaseInput& in, Rng& rng, const vornix::Stream& own,
                            const Observers& observers, const std::vector<std::string>& faults) {
  const Settings& st = in.settings;
  const bool maximum = st.maximum && faults.empty();
  if (!st.errors && !maximum && faults.empty()) return run_case(in, rng, observers);
  PassAmender amender(in, own, observers, st.errors, maximum, fault_warnings(faults));
  TestFits fits;
  CaseResult r = run_case(in, rng, Observers{&amender}, Kernel::staged, &fits);
  if (!maximum) return r;
  auto fit = [&](PassResult& pass, const TestFit& reuse) {
    pass.convergence.maximum = true;
    const PassMaximum m = maximum_after(in, own, pass, &reuse);
    for (EngineObserver* o : observers) o->maximum_finished(m);
    return m;
  };
  r.unconstrained_maximum = fit(r.unconstrained, fits.unconstrained);
  if (r.constrained) r.constrained_maximum = fit(*r.constrained, fits.constrained);
  return r;
}

// The lower Cholesky factor of a positive-definite matrix: a transform from
// independent variables whose liability rows have unit length when the
// liability variances are 1.
Matrix factor_of(const Matrix& m) {
  Matrix l = m;
  cholesky_semidefinite(l);
  return l;
}

}  // namespace

FitOptions fit_options(const Settings& st) {
  FitOptions o;
  o.tolerance = st.tolerance;
  o.max_sweeps = st.max_sweeps;
  return o;
}

PassResult fitted_pass(const FitResult& fit, bool constrained, double tolerance) {
  PassResult p;
  p.constrained = constrained;
  p.covariance = fit.covariance;
  p.transform = factor_of(fit.covariance);
  bool ordered = false;
  for (const auto& t : fit.thresholds) ordered = ordered || t.size() > 1;
  if (ordered) p.thresholds = fit.thresholds;
  PassConvergence& v = p.convergence;
  v.known = true;
  v.converged = fit.converged;
  v.tolerance = tolerance;
  v.distance = fit.distance;
  v.rate = fit.rate;
  v.mc_error = fit.mc_error;
  v.sweeps = fit.sweeps;
  v.fitted = true;
  decompose(p);
  return p;
}

void attach_errors(PassResult& pass, const mle::Estimates& e, long sweeps) {
  pass.errors = e.entries;
  pass.errors_ok = e.ok;
  pass.error_sweeps = sweeps;
  if (e.thresholds.empty()) return;
  pass.thresholds_se.clear();
  for (const mle::ThresholdEstimate& t : e.thresholds) {
    if (t.discrete >= pass.thresholds_se.size()) pass.thresholds_se.resize(t.discrete + 1);
    pass.thresholds_se[t.discrete].push_back(t.se);
  }
}

template <class Rng>
CaseResult run_case_as_set(const CaseInput& in, Rng& rng, const vornix::Stream& own,
                           const Observers& observers) {
  const Settings& st = in.settings;
  // The fits cannot be made from degenerate data; the default passes run
  // on them as they always have, warned.
  const std::vector<std::string> faults = data_faults(in.data, in.tree);
  if (st.converge && !faults.empty()) throw DataFault(faults.front());
  if (!st.converge) return run_fixed_chains(in, rng, own, observers, faults);
  const FitOptions base = fit_options(st);
  const bool boot = st.bootstrap > 0;
  BootstrapOptions boot_options = bootstrap_options(st);
  // The bootstrap's replicates as they are done, for the observers to show.
  auto told = [&](StepProgress::Step step) {
    return [&observers, step](long done, long total) {
      for (EngineObserver* x : observers) x->step_progress({step, done, total});
    };
  };
  CaseResult result;
  // A fit with its standard errors (from its last chains, and a chain at
  // the estimate for what they need beyond them); with `root`, also the posterior mean
  // of the root's values at the fit, from that chain (the bootstrap
  // simulates from it).
  auto fit_pass = [&](bool constrained, const Matrix& start, std::vector<double>* root) {
    ChainKeeper keeper;
    Observers with(observers);
    with.push_back(&keeper);
    FitOptions o = base;
    o.independent = constrained;
    if (constrained) o.start_thresholds = result.unconstrained.thresholds;
    vornix::Stream s = own.split(constrained ? kConstrainedFit : kUnconstrainedFit);
    FitResult fit;
    PassResult p = case_step(constrained ? "the constrained fit" : "the unconstrained fit", [&] {
      fit = fit_mle(in, start, s, o, with);
      return fitted_pass(fit, constrained, o.tolerance);
    });
    p.chains = keeper.chains;
    p.held_tips = held_tips(in.data, in.tree);
    // The exact fit takes every missing measurement into account.
    if (!fit.exact) p.held_gaps = held_gaps(in.data, in.tree);
    const long sweeps = std::max(fit.last_chain, kErrorSweeps);
    vornix::Stream e = own.split(constrained ? kConstrainedErrors : kUnconstrainedErrors);
    long used = 0;
    case_step(constrained ? "the standard errors of the constrained fit"
                          : "the standard errors of the unconstrained fit",
              [&] {
                const mle::Estimates errors =
                    fitted_errors(in, fit, constrained, o.burnin, sweeps, e, root, used);
                attach_errors(p, errors, used);
              });
    const std::string stuck = stuck_fit_warning(p);
    if (!stuck.empty()) p.warnings.push_back(stuck);
    return p;
  };
  const long c = in.data.chars();
  const Matrix identity = Matrix::identity(c);
  std::vector<double> root1, root0;
  result.unconstrained = fit_pass(false, identity, boot ? &root1 : nullptr);
  boot_options.progress = told(StepProgress::Step::bootstrap_fit);
  if (boot)
    result.unconstrained.bootstrap = case_step("the bootstrap of the unconstrained fit", [&] {
      return bootstrap_intervals(in, result.unconstrained.covariance, root1, boot_options,
                                 result.unconstrained.thresholds);
    });
  for (EngineObserver* x : observers) x->pass_finished(result.unconstrained);
  if (st.testing) {
    // The independence fit starts where the unconstrained one ended, its
    // covariances between the sets cleared.
    result.constrained = fit_pass(true, result.unconstrained.covariance, boot ? &root0 : nullptr);
    // The replicates under independence, for the test's p-value and the
    // constrained pass's intervals.
    NullBootstrap null;
    boot_options.progress = told(StepProgress::Step::bootstrap_null);
    if (boot) {
      null = case_step("the bootstrap under independence", [&] {
        return bootstrap_null(in, result.unconstrained.covariance,
                              result.constrained->covariance, root0, boot_options,
                              result.unconstrained.thresholds, result.constrained->thresholds);
      });
      result.constrained->bootstrap = null.constrained;
    }
    for (EngineObserver* x : observers) x->pass_finished(*result.constrained);
    // The test of the likelihoods from its own stream, as after the
    // default passes, starting from the two fits.
    result.test =
        case_test(in, result.unconstrained.covariance, result.constrained->covariance, observers);
    if (boot) result.test->bootstrap = summarise_test(result.test->statistic, null.statistics);
    for (EngineObserver* x : observers) x->test_finished(*result.test);
  }
  return result;
}

template CaseResult run_case_as_set<rngstate>(const CaseInput&, rngstate&, const vornix::Stream&,
                                              const Observers&);
template CaseResult run_case_as_set<vornix::Stream>(const CaseInput&, vornix::Stream&,
                                                    const vornix::Stream&, const Observers&);

}  // namespace ondrel

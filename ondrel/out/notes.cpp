/*
 * Turns the results of an estimation run into warnings, small tables and one-line notes, and
 * prints them on the stream given to TerminalNotes. The free functions only build text; the class
 * adds the case number and the pass to that text and does the writing. Events arrive in order:
 * case_started sets the case number that later lines quote, pass_finished stores the pass's
 * convergence, and maximum_finished reads it back, so a fit has to be told after its pass. A pass
 * that a fit will follow gets no convergence warning of its own at first, since its distance from
 * the maximum is known only once the fit is reported.
 */
#include "ondrel/out/notes.h"

#include <algorithm>
#include <cmath>

#include "vornix/error.h"

namespace ondrel {

namespace {

// How far off the estimate may be, with its rate when one was seen.
std::string howfar(const PassConvergence& v) {
  // The rate is left out when it is not finite, so the text can end after the distance: "up to
  // 0.120" alone, or followed by the factor in parentheses.
  std::string s = vornix::format("up to %.3f", v.distance);
  if (std::isfinite(v.rate)) s += vornix::format(" (the distance shrinks by a factor %.3f per chain)", v.rate);
  return s;
}

// A correlation this close to 1 or -1, and a variance this small against
// the largest, lie at the edge of what the estimates can tell.
constexpr double kLockstep = 1e-5;
// Relative to the largest variance, so the test does not depend on the unit of measurement as a
// whole: with a largest variance of 4, one below 4e-10 is reported.
constexpr double kSmallestVariance = 1e-10;

// An estimate at the edge of the covariance matrices: a correlation of
// about 1 or -1, or a variance that cannot be told from 0 beside the
// largest.
std::vector<std::string> edge_warnings(const Matrix& m) {
  // Gives at most one line: it returns at the first variance or correlation found at the edge. The
  // caller passes only finite matrices that are not all zero, so the largest variance is a usable
  // yardstick here.
  std::vector<std::string> w;
  const long c = m.n();
  double largest = 0.0;
  for (long i = 0; i < c; i++) largest = std::max(largest, m[i][i]);
  for (long i = 0; i < c; i++)
    if (m[i][i] < kSmallestVariance * largest) {
      // Returning here also protects the second loop: once the first loop has run through, every
      // variance is at least 1e-10 times a positive largest one, so the square root below divides
      // by a positive number.
      w.push_back(vornix::format(
          "WARNING: the variance of character %ld, %.3g, is less than %g times the largest, "
          "%.3g: the estimates cannot tell it from 0; rescale the characters' values so "
          "that their variances are of similar sizes",
          i + 1, m[i][i], kSmallestVariance, largest));
      return w;
    }
  for (long i = 0; i < c; i++)
    for (long j = 0; j < i; j++) {
      // Reads the lower triangle only (j < i). With the limit at 1 - 0.00001, a correlation of
      // 0.999995 or -0.999995 is reported and one of 0.9999 is not.
      const double r = m[i][j] / std::sqrt(m[i][i] * m[j][j]);
      if (std::fabs(r) >= 1.0 - kLockstep) {
        // The indexes count from 0 and the text from 1; j comes first because it is the smaller,
        // so the pair reads in the same order as in the table of error_summary.
        w.push_back(vornix::format(
            "WARNING: characters %ld and %ld have a correlation of %.7f: they change in "
            "lockstep, at the edge of the covariance matrices, where the standard errors "
            "and intervals do not hold",
            j + 1, i + 1, r));
        return w;
      }
    }
  return w;
}

// A pass of chains in which no proposal of a tip's liabilities was taken.
bool none_accepted(const PassResult& pass) {
  // A pass without chain records, or one that was fitted, gives no evidence about the proposals,
  // so it is never reported as stuck.
  if (pass.chains.empty() || pass.convergence.fitted) return false;
  for (const ChainRecord& c : pass.chains)
    if (!(c.acceptance == 0.0)) return false;
  // Reached only when each chain's acceptance equals 0 exactly. The negated comparison in the loop
  // makes an acceptance that is not a number count as moved, so it does not trigger the warning.
  return true;
}

// Standard errors that are not numbers.
bool errors_unknown(const PassResult& pass) {
  // Entries that are not free are passed over, since they were not estimated. A variance (i equal
  // to j) is judged by its own standard error alone; a covariance also needs a finite error for
  // its correlation.
  for (const EntryError& e : pass.errors)
    if (e.free && (!std::isfinite(e.se) || (e.i != e.j && !std::isfinite(e.correlation_se))))
      return true;
  return false;
}

// Tips on branches of length 0 whose values of one kind no sweep moves.
std::string held_warning(long tips, const char* with, const char* values, const char* start) {
  // The callers supply the words for the kind of value, so that liabilities and missing
  // measurements share one sentence; only the count decides between "1 tip ... its" and "3 tips
  // ... their".
  return vornix::format(
      "WARNING: %ld tip%s with %s on a branch of length 0: the sampler never moves %s %s, "
      "which keep their starting values (%s), so the estimates take them as known; a small "
      "positive length for such branches lets them move",
      tips, tips == 1 ? "" : "s", with, tips == 1 ? "its" : "their", values, start);
}

}  // namespace

// A maximum-likelihood fit and a pass of chains are judged differently. A fit carries its own
// verdict in `converged`; a pass is measured by its distance against the tolerance, and only when
// `known` says that there were enough chains to estimate it. The result holds one line at most.
std::vector<std::string> convergence_warnings(const PassConvergence& v) {
  std::vector<std::string> w;
  if (v.fitted) {
    if (v.converged) return w;
    std::string s =
        "WARNING: the maximum-likelihood fit reached its limit of sweeps"
        " (--max-sweeps) before it converged: its correlations may still be ";
    // A distance that is not finite cannot be printed as a bound, so the sentence then reads "may
    // still be far from" the estimate.
    s += std::isfinite(v.distance) ? howfar(v) : std::string("far");
    s += " from the maximum-likelihood estimate";
    if (std::isfinite(v.mc_error))
      s += vornix::format(", with a Monte Carlo error of %.3f", v.mc_error);
    w.push_back(s);
    return w;
  }
  if (!v.known) {
    w.push_back(
        "WARNING: too few chains to judge whether the estimate has converged;"
        " --converge gives the converged maximum-likelihood estimate");
  } else if (!(v.distance <= v.tolerance)) {
    // The condition is written as "not at most the tolerance" rather than "greater than" so that a
    // distance that is not a number also lands here instead of passing silently for convergence.
    w.push_back("WARNING: the estimate has not converged: its correlations may still be " +
                howfar(v) +
                " from the limit of the iteration; --converge gives the"
                " converged maximum-likelihood estimate");
  }
  return w;
}

// Three outcomes: a failed fit gives its reason, a distance within the tolerance gives nothing,
// and a larger distance gives one line naming the characters and both correlations. `v` belongs to
// the pass, not to the fit; the fit's own convergence is reported separately by TerminalNotes.
std::vector<std::string> maximum_warnings(const PassConvergence& v, const PassMaximum& m) {
  std::vector<std::string> w;
  if (!m.made) {
    w.push_back("WARNING: the maximum-likelihood fit after the chains failed (" + m.failure +
                "): how far the estimate is from the maximum is not known");
    // Without a fit to compare with, the chains' own evidence is what remains, so the warnings
    // that pass_warnings held back for this pass are given now.
    for (const std::string& line : convergence_warnings(v)) w.push_back(line);
    return w;
  }
  // A distance that is not a number fails this comparison and goes on to the warning.
  if (m.distance <= v.tolerance) return w;
  std::string s = vornix::format(
      "WARNING: the estimate is %.3f from the maximum-likelihood estimate on a correlation"
      " (characters %ld and %ld: %.3f against %.3f): ",
      m.distance, m.j + 1, m.i + 1, m.pass_correlation, m.fit_correlation);
  // The advice depends on the data: with discrete characters, longer chains would not bring the
  // estimate to the maximum, while with continuous ones the gap is put down to chains that have
  // not converged yet.
  s += m.discrete ? "with discrete characters the chains' iteration does not lead to the"
                    " maximum of the likelihood; the maximum-likelihood fit gives the estimate"
                    " to use"
                  : "the chains have not converged to it; the maximum-likelihood estimate is"
                    " the one to use";
  w.push_back(s);
  return w;
}

// The table comes from error_summary applied to the fit as if it were a pass, so it is empty when
// the fit has no errors; the line on how the maximum was found follows in either case.
std::string maximum_summary(long case_number, const PassMaximum& m,
                            const std::vector<std::string>& names) {
  if (!m.made) return "";
  std::string s = error_summary(case_number, m.fit, names);
  const PassConvergence& v = m.fit.convergence;
  if (m.closed_form)
    s += "  The maximum in closed form (continuous characters only): exact, no Monte Carlo"
         " error\n";
  else
    s += vornix::format(
        "  Fitted from the chains' final estimate: %s (distance %.4f from the maximum, Monte"
        " Carlo error %.4f, %ld sweeps)\n",
        v.converged ? "converged" : "not converged", v.distance, v.mc_error, v.sweeps);
  return s;
}

// Starts from a copy of the warnings the engine attached to the pass and appends its own, general
// ones first and convergence last. The numeric checks on the matrix run only for estimates that
// are finite and not all zero, because otherwise they would only repeat the trouble in other
// words.
std::vector<std::string> pass_warnings(const PassResult& pass, const PassMaximum* maximum) {
  std::vector<std::string> w = pass.warnings;
  if (!pass.finite)
    w.push_back(
        "WARNING: the estimates are not finite (a character may never change,"
        " or two may change in lockstep); these results cannot be used");
  // The variances of the independent variables add up to the trace of the
  // covariance matrix; when they do not, the decomposition failed (values
  // of very different orders of magnitude).
  if (pass.finite && !pass.all_zero) {
    // The allowed gap grows with the largest absolute variance: when that is 2, the sum and the
    // trace may differ by 0.000002 before the decomposition is reported as failed.
    double trace = 0.0, sum = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < pass.covariance.n(); i++) {
      trace += pass.covariance[i][i];
      scale = std::max(scale, std::fabs(pass.covariance[i][i]));
    }
    for (double v : pass.variances) sum += v;
    if (std::fabs(sum - trace) > 1e-6 * scale)
      w.push_back(
          "WARNING: the variances of the independent variables do not add up"
          " to the variances of the characters: the decomposition failed,"
          " probably because the characters' values differ by many orders of"
          " magnitude (rescale them)");
  }
  if (pass.finite && !pass.all_zero)
    for (const std::string& line : edge_warnings(pass.covariance)) w.push_back(line);
  if (none_accepted(pass))
    w.push_back(
        "WARNING: no chain took a single proposal of the liabilities, which never moved"
        " from their starting values: the size of the proposal (--proposal, menu key P) is"
        " far too large for them");

  if (errors_unknown(pass))
    w.push_back(
        "WARNING: the standard errors are not known (the information is not positive"
        " definite: the estimate may lie at the edge of the covariance matrices, or the data"
        " hold too little information about it); its intervals cannot be used");
  if (pass.all_zero)
    w.push_back(
        "WARNING: every covariance of the estimate is 0: no character changed"
        " along any branch (are all branch lengths 0?); these results cannot"
        " be used");
  if (pass.held_tips > 0)
    w.push_back(held_warning(pass.held_tips, "discrete characters", "liabilities",
                             "the mean of a standard normal of the observed sign"));
  if (pass.held_gaps > 0)
    w.push_back(held_warning(pass.held_gaps, "missing measurements", "missing values",
                             "the mean of the character's measurements"));
  // Three cases: no fit follows, so the pass is judged by its own convergence; a fit follows and
  // its result is at hand, so the pass is judged against it; a fit follows but is not known yet,
  // so nothing is said here and maximum_finished gives the lines later.
  const std::vector<std::string> about =
      !pass.convergence.maximum ? convergence_warnings(pass.convergence)
      : maximum != nullptr      ? maximum_warnings(pass.convergence, *maximum)
                                : std::vector<std::string>();
  for (const std::string& line : about) w.push_back(line);
  return w;
}

// Builds the table from the free off-diagonal entries of pass.errors, then adds the thresholds, a
// note when the errors are not known, and the bootstrap's counts. An empty list of errors gives an
// empty string, even when there are thresholds or a bootstrap.
std::string error_summary(long case_number, const PassResult& pass,
                          const std::vector<std::string>& names) {
  std::string s;
  if (pass.errors.empty()) return s;
  s += vornix::format("Case %ld, %s pass%s: correlations with standard errors and 95%% intervals\n",
                      case_number, pass.constrained ? "constrained" : "unconstrained",
                      pass.convergence.fitted ? " (maximum likelihood)" : "");
  // With the bootstrap, its percentile interval as one more column.
  const PassBootstrap& b = pass.bootstrap;
  // The table reads b.entries with the index of pass.errors, so the two lists must run in
  // parallel; when their lengths differ, the bootstrap column is dropped rather than read out of
  // step.
  const bool boot = b.asked > 0 && b.entries.size() == pass.errors.size();
  s += "    i   j   correlation   std. error        95% interval       MC error";
  s += boot ? "    bootstrap 95% interval\n" : "\n";
  bool any = false;
  for (std::size_t k = 0; k < pass.errors.size(); k++) {
    const EntryError& e = pass.errors[k];
    if (e.i == e.j || !e.free) continue;
    any = true;
    s += vornix::format("  %3ld %3ld  %11.4f  %11.4f   [%8.4f, %8.4f]  %9.4f",
                        static_cast<long>(e.j + 1), static_cast<long>(e.i + 1), e.correlation, e.correlation_se, e.correlation_lo, e.correlation_hi,
                        e.correlation_mc_se);
    if (boot)
      s += vornix::format("    [%8.4f, %8.4f]", b.entries[k].correlation_lower,
                          b.entries[k].correlation_upper);
    // The characters' names, when the run has them.
    if (std::max(e.i, e.j) < names.size())
      s += "   " + names[e.j] + " - " + names[e.i];
    s += "\n";
  }
  if (!any) s += "    (no free correlation)\n";
  // The free thresholds of the characters of more than two states.
  const long chars1 = static_cast<long>(pass.covariance.n() - pass.thresholds.size());
  // Starting at a = 1 leaves the first threshold of each character without a line; a character
  // with a single threshold therefore adds nothing.
  for (std::size_t d = 0; d < pass.thresholds.size() && d < pass.thresholds_se.size(); d++)
    for (std::size_t a = 1; a < pass.thresholds[d].size(); a++) {
      const double t = pass.thresholds[d][a], se = pass.thresholds_se[d][a];
      // The characters with thresholds stand last in the covariance matrix. With 5 characters and
      // 2 lists of thresholds, chars1 is 3, so list 0 belongs to index 3 and is printed as
      // character 4.
      const std::size_t c = static_cast<std::size_t>(chars1) + d;  // the character, from 0
      // The interval is symmetric, 1.96 standard errors to each side: a threshold of 1.2 with an
      // error of 0.1 gives 1.0040 to 1.3960.
      s += vornix::format("  threshold %zu of character %zu%s: %.4f, std. error %.4f, 95%% interval"
                          " [%.4f, %.4f]",
                          a + 1, c + 1, c < names.size() ? (" (" + names[c] + ")").c_str() : "",
                          t, se, t - 1.959963984540054 * se, t + 1.959963984540054 * se);
      if (boot && d < b.thresholds_lower.size() && a < b.thresholds_lower[d].size())
        s += vornix::format(", bootstrap 95%% interval [%.4f, %.4f]", b.thresholds_lower[d][a],
                            b.thresholds_upper[d][a]);
      s += "\n";
    }
  if (!pass.errors_ok)
    s += "  The information is not positive definite: the errors are not known.\n";
  if (b.asked > 0) {
    s += vornix::format("  Parametric bootstrap: %ld replicate%s, %ld used, %ld failed (left out)",
                        b.asked, b.asked == 1 ? "" : "s", b.used, b.failed);
    if (b.unconverged > 0)
      s += vornix::format("; %ld used fit%s had not converged", b.unconverged,
                          b.unconverged == 1 ? "" : "s");
    s += "\n";
  }
  return s;
}

// The case number is stored before the early return, because every later line of the case quotes
// it whether or not the data set has missing values.
void TerminalNotes::case_started(const CaseInfo& info) {
  case_ = info.number;
  // The missing values of a data set, once, at its first case.
  if (info.missing.empty() || info.dataset == noted_) return;
  noted_ = info.dataset;
  long gaps = 0;
  std::string each;
  for (long i = 0; i < info.chars1; i++) {
    const long m = info.missing[static_cast<std::size_t>(i)];
    gaps += m;
    if (m == 0) continue;
    // Builds a list such as "mass: 2, character 3: 1": characters without gaps are left out, and
    // one beyond the end of the names goes by its number.
    each += each.empty() ? "" : ", ";
    each += static_cast<std::size_t>(i) < names_.size()
                ? names_[static_cast<std::size_t>(i)]
                : vornix::format("character %ld", i + 1);
    each += vornix::format(": %ld", m);
  }
  std::fprintf(to_,
               "Data set %ld: %ld of %ld measurements are missing (%s); the estimates take"
               " them into account\n",
               info.dataset, gaps, info.species * info.chars1, each.c_str());
  std::fflush(to_);
}

// Keeps the convergence under index 1 for the constrained pass and 0 for the other, so that the
// fits of both passes of a case can find theirs in maximum_finished.
void TerminalNotes::pass_finished(const PassResult& pass) {
  convergence_[pass.constrained ? 1 : 0] = pass.convergence;
  // The warning for non-finite estimates is on the terminal already.
  for (const std::string& line : pass_warnings(pass)) {
    // The test is for a line that begins with this text. It has to stay word for word the same as
    // the start of the warning in pass_warnings, or the message appears twice on the terminal.
    if (!pass.finite && line.rfind("WARNING: the estimates are not finite", 0) == 0)
      continue;
    std::fprintf(to_, "%s (case %ld, %s pass)\n", line.c_str(), case_,
                 pass.constrained ? "constrained" : "unconstrained");
  }
  const std::string summary = error_summary(case_, pass, names_);
  if (!summary.empty()) std::fputs(summary.c_str(), to_);
  std::fflush(to_);
}

// Prints the fit's summary first, then the warnings about the fit itself, then those about the
// pass's distance from it. A failed fit has an empty summary and no convergence to judge, so only
// the last group remains.
void TerminalNotes::maximum_finished(const PassMaximum& m) {
  const char* pass = m.constrained ? "constrained" : "unconstrained";
  std::fputs(maximum_summary(case_, m, names_).c_str(), to_);
  std::vector<std::string> lines;
  if (m.made) lines = convergence_warnings(m.fit.convergence);
  for (const std::string& line : maximum_warnings(convergence_[m.constrained ? 1 : 0], m))
    lines.push_back(line);
  for (const std::string& line : lines)
    std::fprintf(to_, "%s (case %ld, %s pass)\n", line.c_str(), case_, pass);
  std::fflush(to_);
}

// The first line has three forms: calibrated (both p-values), sampled (with the Monte Carlo error)
// and exact. A sampled test whose calibration was asked for but is not in use has its p-value
// marked as chi-square, so that it is not taken for a calibrated one.
void TerminalNotes::test_finished(const TestResult& test) {
  const TestCalibration& c = test.calibration;
  if (test.calibrated())
    std::fprintf(to_,
                 "Test of independence (case %ld): 2 log LR = %.4f (Monte Carlo"
                 " standard error %.4f), df = %ld, p = %.4g (calibrated; chi-square"
                 " p = %.4g)\n",
                 case_, test.statistic, test.mc_error, test.df, c.p_value, test.p_value);
  else if (test.sampled)
    std::fprintf(to_,
                 "Test of independence (case %ld): 2 log LR = %.4f (Monte Carlo"
                 " standard error %.4f), df = %ld, p = %.4g%s\n",
                 case_, test.statistic, test.mc_error, test.df, test.p_value,
                 c.asked > 0 ? " (chi-square)" : "");
  else
    std::fprintf(to_,
                 "Test of independence (case %ld): 2 log LR = %.4f (exact),"
                 " df = %ld, p = %.4g\n",
                 case_, test.statistic, test.df, test.p_value);
  // Names that do not match the labels in number cannot be paired with them, so the sets are then
  // not listed.
  if (!sets_.empty() && (names_.empty() || sets_.size() == names_.size())) {
    // Each set by its number, as the results file numbers them (the
    // characters labelled 0 are set 1, those labelled 1 set 2, ...), with
    // its characters by name, or by number without names.
    std::vector<long> labels(sets_);
    // Sorting and removing repeats leaves each label once, in rising order. Labels 0, 1, 0 without
    // names give "sets: 1 = 1, 3; 2 = 2".
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string text;
    for (long l : labels) {
      text += text.empty() ? "  sets:" : ";";
      text += " " + std::to_string(l + 1) + " =";
      bool first = true;
      for (std::size_t i = 0; i < sets_.size(); i++)
        if (sets_[i] == l) {
          text += (first ? " " : ", ") + (names_.empty() ? std::to_string(i + 1) : names_[i]);
          first = false;
        }
    }
    std::fprintf(to_, "%s\n", text.c_str());
  }
  // The second degrees of freedom are those of the test times the replicates used: 4 df and 100
  // replicates give F on 4 and 400.
  if (test.calibrated())
    std::fprintf(to_,
                 "  calibration: 2 log LR against %.4g, its mean over %ld replicate%s"
                 " simulated under independence (F on %ld and %ld df)\n",
                 c.mean, c.used, c.used == 1 ? "" : "s", test.df, test.df * c.used);
  const TestBootstrap& b = test.bootstrap;
  if (b.asked > 0)
    std::fprintf(to_,
                 "  Parametric bootstrap under independence: p = %.4g from %ld replicate%s"
                 " (%ld with 2 log LR at least as large; %ld failed, left out)\n",
                 b.p_value, b.used, b.used == 1 ? "" : "s", b.exceeding, b.failed);
  for (const std::string& line : test.warnings)
    std::fprintf(to_, "%s (case %ld)\n", line.c_str(), case_);
  std::fflush(to_);
}

}  // namespace ondrel

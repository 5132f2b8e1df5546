#include "ondrel/out/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace ondrel {

namespace {

void printspaces(long b) {
  for (long i = 0; i < b; i++) putchar(' ');
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// 95 s as "1 min 35 s", 4000 s as "1 h 6 min".
std::string duration_text(double s) {
  char buf[64];
  const long t = static_cast<long>(s + 0.5);
  if (t < 60)
    std::snprintf(buf, sizeof buf, "%ld s", t);
  else if (t < 3600)
    std::snprintf(buf, sizeof buf, "%ld min %ld s", t / 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld h %ld min", t / 3600, (t % 3600) / 60);
  return buf;
}

// A diagnostic of the fit: its value, or what stands for it while it is
// not known.
std::string measure(double v) {
  if (!std::isfinite(v)) return "not yet known";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

std::string fit_progress_text(const ChainRecord& rec, double tolerance, long max_sweeps,
                              double elapsed) {
  char head[160];
  std::snprintf(head, sizeof head, "Fit, %s pass: chain %ld, %ld sweeps (%lld in all)",
                rec.constrained ? "constrained" : "unconstrained", rec.chain, rec.sweeps,
                rec.state);
  std::string line = head;
  line += ", distance " + measure(rec.distance) + ", MC error " + measure(rec.mc_error);
  char aims[96];
  std::snprintf(aims, sizeof aims, " (aims %g and %g)", tolerance, tolerance / 2);
  line += aims;
  line += ", " + duration_text(elapsed) + " so far";
  if (rec.state > 0 && rec.state < max_sweeps)
    line += ", at most " +
            duration_text(elapsed / static_cast<double>(rec.state) *
                          static_cast<double>(max_sweeps - rec.state)) +
            " left";
  return line;
}

std::string step_progress_text(const StepProgress& p, double elapsed, long wave) {
  using Step = StepProgress::Step;
  const char* what = p.step == Step::bootstrap_fit    ? "Bootstrap of the unconstrained fit"
                     : p.step == Step::bootstrap_null ? "Bootstrap under independence"
                     : p.step == Step::test_path      ? "Test's path"
                                                      : "Test's calibration";
  const char* parts = p.step == Step::test_path ? "points" : "replicates";
  const bool done = p.done >= p.total;
  // The calibration ends within a budget: its count is at most.
  const bool at_most = p.step == Step::calibration && !done;
  std::string line = std::string(what) + ": " + std::to_string(p.done) + " of " +
                     (at_most ? "at most " : "") + std::to_string(p.total) + " " + parts +
                     " done, " + duration_text(elapsed) + (done ? " in all" : " so far");
  if (!done && p.done > 0 && p.done >= std::min(wave, p.total))
    line += std::string(at_most ? ", at most " : ", about ") +
            duration_text(elapsed / static_cast<double>(p.done) *
                          static_cast<double>(p.total - p.done)) +
            " left";
  return line;
}

ProgressLines::ProgressLines(const Settings& st, Writer write, std::string label)
    : st_(st), write_(std::move(write)), label_(std::move(label)) {}

void ProgressLines::chain_finished(const ChainRecord& rec) {
  // The chains of the passes have no distance; the table shows them.
  if (rec.distance != -1.0) fit_chain(rec);
}

void ProgressLines::fit_chain(const ChainRecord& rec) {
  if (rec.chain <= 1) fit_start_ = now_seconds();
  write_(label_ +
         fit_progress_text(rec, st_.tolerance, st_.max_sweeps, now_seconds() - fit_start_));
}

void ProgressLines::step_progress(const StepProgress& p) {
  const double now = now_seconds();
  if (p.done == 0) step_start_ = now;
  const long tenth = p.total > 0 ? 10 * p.done / p.total : 0,
             last = p.total > 0 ? 10 * step_done_ / p.total : 0;
  step_done_ = p.done;
  if (p.done != 0 && p.done < p.total && tenth == last && now - step_shown_ < 30.0) return;
  step_shown_ = now;
  const long wave = p.step == StepProgress::Step::test_path ? 1 : std::max(1L, st_.bootstrap_threads);
  write_(label_ + step_progress_text(p, now - step_start_, wave));
}

ProgressTable::ProgressTable(const Settings& st)
    : st_(st), lines_(st, [](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
      }) {}

void ProgressTable::pass_started(bool constrained, long burnin) {
  // With the test the final chain is longer, and its count of sweeps takes
  // more digits: the columns move right by the difference.
  long b = 0;
  if (st_.testing)
    b = static_cast<long>(log(static_cast<double>(st_.fsteps) / st_.steps) /
                          log(10.0));
  if (!constrained)
    printf("\nMarkov chain Monte Carlo (MCMC) estimation of covariances:\n\n");
  else
    printf("\nMCMC estimation of constrained covariances:\n\n");
  printf("                                                 Acceptance    Norm of change\n");
  if (st_.cycles > 9)
    printf("Chains (%2ld)", st_.cycles);
  else
    printf("Chains (%1ld) ", st_.cycles);
  printf("                                        rate        in transform\n");
  printf("------");
  printspaces(b);
  printf("                                           ----------    --------------\n");
  fflush(stdout);
  printf("\nBurn-in: %ld updates\n", burnin);
}

void ProgressTable::chain_started(long chain, long sweeps, bool is_final_chain) {
  in_chain_ = true;
  printf("Chain %ld: %ld updates ", chain, sweeps);
  if (chain <= 9) putchar(' ');
  if (st_.testing && !is_final_chain)
    printspaces(static_cast<long>(
        0.01 + log(static_cast<double>(st_.fsteps) / st_.steps) / log(10.0)));
  fflush(stdout);
  // A chain shorter than 25 sweeps shows one dot per sweep.
  every_ = sweeps / 25;
  if (every_ == 0) every_ = 1;
}

void ProgressTable::sweep_started(long t, long) {
  if (t % every_ == 0) putchar('.');
  fflush(stdout);
}

void ProgressTable::chain_sampled(double acceptance) {
  if (st_.discrete)
    printf("  %5.4f ", acceptance);
  else
    printf("  1.0000 ");
}

void ProgressTable::chain_finished(const ChainRecord& rec) {
  if (!in_chain_) return lines_.fit_chain(rec);
  in_chain_ = false;
  printf("        %f\n", rec.norm);
}

std::string run_progress_text(long done, long cases, unsigned threads,
                              double elapsed) {
  std::string line = std::to_string(done) + " of " + std::to_string(cases) +
                     " cases done";
  if (threads > 1) line += " on " + std::to_string(threads) + " threads";
  line += ", " + duration_text(elapsed) + (done < cases ? " so far" : " in all");
  // The first cases finish together, one per thread: until each thread has
  // finished one, the rate of the cases finished so far is far too low.
  const long wave = static_cast<long>(threads) < cases ? static_cast<long>(threads) : cases;
  if (done > 0 && done >= wave && done < cases)
    line += ", about " +
            duration_text(elapsed / static_cast<double>(done) *
                          static_cast<double>(cases - done)) +
            " left";
  return line;
}

RunProgress::RunProgress(long cases, unsigned threads)
    : cases_(cases), threads_(threads), start_(now_seconds()) {}

bool RunProgress::on_terminal() const { return isatty(STDOUT_FILENO) != 0; }

void RunProgress::show() {
  std::lock_guard<std::mutex> lock(mutex_);
  show_locked();
}

void RunProgress::show_locked() {
  const std::string line =
      "\r" + run_progress_text(done_, cases_, threads_, now_seconds() - start_) +
      "\033[K";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  shown_ = true;
}

void RunProgress::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
}

void RunProgress::clear_locked() {
  if (!shown_) return;
  // Flushed at once: what follows may go to standard error, which is not
  // buffered.
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  shown_ = false;
}

void RunProgress::case_done() {
  std::lock_guard<std::mutex> lock(mutex_);
  done_++;
  show_locked();
}

void RunProgress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last line stays, with the time the cases took; once every case is
  // done it shows that time already.
  if (shown_) {
    if (done_ < cases_) show_locked();
    std::fputs("\n", stdout);
    shown_ = false;
  }
  std::fflush(stdout);
}

void RunProgress::note(const std::string& line) {
  // The line of the cases stays away until the next case is done: shown
  // again after every note, it would stand between every two of them in
  // the log.
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace ondrel

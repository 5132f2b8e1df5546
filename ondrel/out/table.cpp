#include "ondrel/out/table.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace ondrel {

namespace {

void number(std::string& s, double v) {
  s += '\t';
  if (!std::isfinite(v)) {
    s += "NA";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  s += buf;
}

// A character's name, or its number; a tab or line end in a name would
// break the table and becomes a space.
std::string name_of(const std::vector<std::string>& names, long i) {
  if (static_cast<std::size_t>(i) > names.size() || names.empty()) return std::to_string(i);
  std::string n = names[static_cast<std::size_t>(i - 1)];
  for (char& ch : n)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return n;
}

}  // namespace

std::string table_header() {
  return "case\tpass\ti\tj\tname_i\tname_j\tcovariance\tcovariance_se\tcorrelation\t"
         "correlation_se\tlower95\tupper95\tmc_se\tboot_lower95\tboot_upper95\n";
}

std::string table_rows(long case_number, const PassResult& pass,
                       const std::vector<std::string>& names) {
  std::string s;
  const char* name = pass.constrained ? "constrained" : "unconstrained";
  const long p = pass.covariance.n();
  if (pass.errors.size() != static_cast<std::size_t>(p * (p + 1) / 2)) return s;
  // The pairs i <= j row by row; the entries are stored by (larger,
  // smaller) character in lower-triangle order.
  for (long a = 0; a < p; a++)
    for (long b = a; b < p; b++) {
    const EntryError& e = pass.errors[static_cast<std::size_t>(b * (b + 1) / 2 + a)];
    const long i = a + 1, j = b + 1;
    char head[128];
    std::snprintf(head, sizeof head, "%ld\t%s\t%ld\t%ld\t", case_number, name, i, j);
    s += head;
    s += name_of(names, i);
    s += '\t';
    s += name_of(names, j);
    const bool diagonal = e.i == e.j;
    const double nan = std::nan("");
    number(s, e.value);
    number(s, pass.errors_ok || !e.free ? e.se : nan);
    number(s, diagonal ? nan : e.correlation);
    number(s, diagonal ? nan : e.correlation_se);
    number(s, diagonal ? e.lo : e.correlation_lo);
    number(s, diagonal ? e.hi : e.correlation_hi);
    number(s, diagonal ? e.mc_se : e.correlation_mc_se);
    // The bootstrap's percentile interval, of the same quantity as
    // lower95 and upper95; NA without the bootstrap.
    const std::size_t k = static_cast<std::size_t>(b * (b + 1) / 2 + a);
    const bool boot = k < pass.bootstrap.entries.size();
    const BootEntry* be = boot ? &pass.bootstrap.entries[k] : nullptr;
    number(s, !boot ? nan : diagonal ? be->lower : be->correlation_lower);
    number(s, !boot ? nan : diagonal ? be->upper : be->correlation_upper);
    s += '\n';
    }
  // The free thresholds of the characters of more than two states: j is
  // the threshold's number (t2, t3, ...), the value and its standard error
  // in the covariance's columns, the interval value +- 1.96 se, and the
  // bootstrap's percentile interval where there is one.
  const double nan = std::nan("");
  const long chars1 = p - static_cast<long>(pass.thresholds.size());
  for (std::size_t d = 0; d < pass.thresholds.size() && d < pass.thresholds_se.size(); d++)
    for (std::size_t a = 1; a < pass.thresholds[d].size(); a++) {
      const long i = chars1 + static_cast<long>(d) + 1;
      const double t = pass.thresholds[d][a], se = pass.thresholds_se[d][a];
      char head[128];
      std::snprintf(head, sizeof head, "%ld\t%s\t%ld\tt%zu\t", case_number, name, i, a + 1);
      s += head;
      s += name_of(names, i);
      s += "\tthreshold";
      number(s, t);
      number(s, se);
      number(s, nan);
      number(s, nan);
      number(s, t - 1.959963984540054 * se);
      number(s, t + 1.959963984540054 * se);
      number(s, nan);
      const PassBootstrap& bt = pass.bootstrap;
      const bool boot = d < bt.thresholds_lower.size() && a < bt.thresholds_lower[d].size();
      number(s, boot ? bt.thresholds_lower[d][a] : nan);
      number(s, boot ? bt.thresholds_upper[d][a] : nan);
      s += '\n';
    }
  return s;
}

EstimateTable::EstimateTable(const std::string& path)
    : out_(path, vornix::OutputFile::Mode::write) {
  out_.write(table_header());
  out_.flush();
}

long long EstimateTable::bytes() {
  out_.flush();
  return static_cast<long long>(lseek(fd(), 0, SEEK_END));
}

void EstimateTable::pass_finished(const PassResult& pass) {
  out_.write(table_rows(case_, pass, names_));
  out_.flush();
}

}  // namespace ondrel

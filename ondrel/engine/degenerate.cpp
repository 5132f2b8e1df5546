#include "ondrel/engine/degenerate.h"

#include <cmath>
#include <exception>

#include "ondrel/engine/plain_forms.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/partial_fit.h"
#include "ondrel/model/dataset.h"
#include "vornix/error.h"
#include "vornix/utf8.h"

namespace ondrel {

namespace {

// Branch lengths beyond this (or a tree whose lengths all lie below its
// inverse) overflow or underflow the products of the samplers and fits.
constexpr double kLongestBranch = 1e100;
// The variances per unit branch length the fits take: within this factor
// of 1 either way for continuous characters alone, and within the second
// of the liabilities' variance of 1 beside discrete characters (the fits
// lose the smaller variances below about 1e-14 of the largest).
constexpr double kWidestVariance = 1e100;
constexpr double kWidestBesideLiabilities = 1e10;
// Fitted chains that must stand still for a fit to count as stuck.
constexpr std::size_t kStuckChains = 3;

// How a species is named in messages: by its leaf in the tree (bytes a
// terminal should not take escaped), or by its number in the data.
std::string species_label(const FlatTree& tree, long s) {
  for (long k = 0; k < tree.n && !tree.leafname.empty(); k++) {
    if (!tree.istip[k] || tree.species[k] != s) continue;
    std::string name = tree.leafname[k].substr(0, tree.leafname[k].find('\0'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) return vornix::shown_text(name);
  }
  return vornix::format("number %ld", s + 1);
}

double value(const DatasetView& d, long s, long i) { return d.value(s, i); }

std::string nonfinite_fault(const DatasetView& d, const FlatTree& tree) {
  long count = 0, first_s = -1, first_i = -1;
  for (long s = 0; s < d.species; s++)
    for (long i = 0; i < d.chars1; i++)
      if (!d.missing(s, i) && !std::isfinite(value(d, s, i)) && count++ == 0) {
        first_s = s;
        first_i = i;
      }
  if (count == 0) return "";
  const double v = value(d, first_s, first_i);
  std::string text = vornix::format(
      "the value of continuous character %ld of species %s is %s: no estimate can be made "
      "from a value that is not a finite number; give it a number, or leave the species "
      "out",
      first_i + 1, species_label(tree, first_s).c_str(),
      std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
  if (count > 1) text += vornix::format(" (%ld values are not numbers)", count);
  return text;
}

std::string tree_fault(const FlatTree& tree) {
  double longest = 0.0;
  for (long k = 1; k < tree.n; k++) longest = std::fmax(longest, tree.vdown[k]);
  if (!(longest > 0.0))
    return "the tree has no branch of positive length: no character can change along it, "
           "so there is nothing to estimate; give the tree its branch lengths";
  if (longest > kLongestBranch)
    return vornix::format(
        "the tree has a branch of length %g: lengths beyond 1e100 overflow the estimates; "
        "rescale the tree (a factor of 10 on every length divides the variances by 10)",
        longest);
  if (longest < 1.0 / kLongestBranch)
    return vornix::format(
        "every branch of the tree is shorter than 1e-100 (the longest has length %g): the "
        "estimates underflow; rescale the tree (a factor of 10 on every length divides the "
        "variances by 10)",
        longest);
  return "";
}

// The species a message speaks of: all of them, or with a measurement
// missing those measured for character i (and j, when j >= 0).
const char* species_measured(const DatasetView& d, long i, long j = -1) {
  for (long s = 0; s < d.species; s++)
    if (d.missing(s, i) || (j >= 0 && d.missing(s, j)))
      return j >= 0 ? "every species measured for both" : "every species measured for it";
  return "every species";
}

// A missing measurement says nothing either way: a character with the same
// value wherever it was measured (at two species at least, as the reader
// asks) never changes, whatever the others would show.
std::string constant_fault(const DatasetView& d) {
  for (long i = 0; i < d.chars1; i++) {
    long first = -1;
    bool same = true;
    for (long s = 0; s < d.species && same; s++) {
      if (d.missing(s, i)) continue;
      if (first < 0) first = s;
      same = value(d, s, i) == value(d, first, i);
    }
    if (same && first >= 0)
      return vornix::format(
          "continuous character %ld has the same value, %g, in %s: it never changes, so no "
          "covariance with it can be estimated; leave it out of the data",
          i + 1, value(d, first, i), species_measured(d, i));
  }
  return "";
}

// Two characters equal wherever both were measured, at two species at
// least: their difference never changes, and the likelihood grows without
// bound as its variance goes to 0.
std::string identical_fault(const DatasetView& d) {
  for (long i = 0; i < d.chars1; i++)
    for (long j = i + 1; j < d.chars1; j++) {
      bool same = true;
      long both = 0;
      for (long s = 0; s < d.species && same; s++) {
        if (d.missing(s, i) || d.missing(s, j)) continue;
        both++;
        same = value(d, s, i) == value(d, s, j);
      }
      if (same && both >= 2)
        return vornix::format(
            "continuous characters %ld and %ld have the same value in %s: they change in "
            "lockstep (a correlation of 1), so their covariance matrix is singular; leave "
            "one of them out",
            i + 1, j + 1, species_measured(d, i, j));
    }
  return "";
}

// The power of ten nearest the spread sqrt(v), as its exponent.
long spread_exponent(double v) { return std::lround(0.5 * std::log10(v)); }

// A variance v per unit length of continuous character i out of the fits'
// reach; "" when within it.
std::string scale_fault(const DatasetView& d, long i, double v) {
  const double widest = d.chars2 > 0 ? kWidestBesideLiabilities : kWidestVariance;
  if (v > 0.0 && v <= widest && v >= 1.0 / widest) return "";
  const std::string what = d.chars2 > 0 ? "too far from the variance of 1 of the discrete "
                                          "characters' liabilities for the fits"
                                        : "beyond what the fits' arithmetic holds";
  if (!std::isfinite(v) || v == 0.0)
    return vornix::format(
        "continuous character %ld changes by a variance per unit branch length too %s "
        "to hold: rescale its values or the tree's branch lengths",
        i + 1, v == 0.0 ? "small" : "large");
  return vornix::format(
      "continuous character %ld changes by a variance of %.3g per unit branch length, "
      "%s: divide its values by 1e%ld (or rescale the tree's branch lengths)",
      i + 1, v, what.c_str(), spread_exponent(v));
}

// With measurements missing the contrasts cannot be formed: each
// character's variance per unit length is then its own exact flat-root
// estimate from the species measured for it, and what the characters'
// rank allows is left to the fits.
std::string gap_scale_fault(const DatasetView& d, const math::PlainTree& plain) {
  const std::size_t rows = static_cast<std::size_t>(d.species);
  for (long i = 0; i < d.chars1; i++) {
    std::vector<unsigned char> known(rows);
    Matrix x(rows, 1);
    for (long s = 0; s < d.species; s++) {
      known[static_cast<std::size_t>(s)] = d.missing(s, i) ? 0 : 1;
      if (!d.missing(s, i)) x(static_cast<std::size_t>(s), 0) = value(d, s, i);
    }
    double v = 0.0;
    try {
      v = math::fit_partial(math::PartialData(plain, known, 1), x).m(0, 0);
    } catch (const std::exception&) {
      continue;  // nothing to judge from
    }
    const std::string f = scale_fault(d, i, v);
    if (!f.empty()) return f;
  }
  return "";
}

// From the independent contrasts of the continuous characters: too few
// species for them, one that changes as a combination of those before it,
// and variances per unit length out of the fits' reach.
std::string contrast_fault(const DatasetView& d, const FlatTree& tree) {
  math::PlainTree plain = plain_tree(tree);
  for (double& v : plain.length) v = std::fmax(v, 0.0);
  if (has_missing_measurements(d)) return gap_scale_fault(d, plain);
  math::Contrasts k;
  try {
    k = math::independent_contrasts(plain, continuous_values(d));
  } catch (const std::exception&) {
    return "";  // tips joined by no length: nothing to judge from
  }
  const Matrix s = math::contrast_sum(k);
  const std::size_t c = s.rows(), n = k.u.rows();
  if (c > n)
    return vornix::format(
        "the data hold %ld species, which tell apart the changes of at most %ld "
        "continuous characters, not %ld: the covariance matrix is singular; leave "
        "characters out",
        d.species, static_cast<long>(n), static_cast<long>(c));
  for (std::size_t i = 0; i < c; i++) {
    const std::string f = scale_fault(d, static_cast<long>(i), s(i, i) / static_cast<double>(n));
    if (!f.empty()) return f;
  }
  // The contrasts' correlations: character j is a combination of those
  // before it when the leading block up to it is not positive definite.
  Matrix r(c);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) r(i, j) = s(i, j) / std::sqrt(s(i, i) * s(j, j));
  for (std::size_t j = 1; j < c; j++) {
    Matrix lead(j + 1);
    for (std::size_t a = 0; a <= j; a++)
      for (std::size_t b = 0; b <= j; b++) lead(a, b) = r(a, b);
    if (!positive_definite(lead, Definite::well_clear))
      return vornix::format(
          "continuous character %ld changes in lockstep with the characters before it (it "
          "is a combination of them, to rounding): the covariance matrix is singular; "
          "leave it out",
          static_cast<long>(j) + 1);
  }
  return "";
}

}  // namespace

std::vector<std::string> data_faults(const DatasetView& data, const FlatTree& tree) {
  std::vector<std::string> faults;
  auto add = [&faults](const std::string& f) {
    if (!f.empty()) faults.push_back(f);
    return !f.empty();
  };
  // Values that are not numbers and a tree without change make every
  // other finding meaningless.
  if (data.chars1 > 0 && add(nonfinite_fault(data, tree))) return faults;
  if (add(tree_fault(tree))) return faults;
  if (data.chars1 == 0) return faults;
  if (add(constant_fault(data)) || add(identical_fault(data))) return faults;
  add(contrast_fault(data, tree));
  return faults;
}

std::string fault_error(const std::string& where, const DataFault& fault) {
  // Lines of at most 79 characters, the later ones under the first's text.
  const std::string text = "ERROR: " + where + ": " + fault.what();
  std::string out = "\n", line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > 79) {
      out += line + "\n";
      line = "      ";
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

std::vector<std::string> fault_warnings(const std::vector<std::string>& faults) {
  std::vector<std::string> lines;
  for (const std::string& f : faults) lines.push_back("WARNING: " + f);
  return lines;
}

std::string stuck_fit_warning(const PassResult& pass) {
  const std::vector<ChainRecord>& chains = pass.chains;
  if (!pass.convergence.fitted || chains.size() < kStuckChains) return "";
  bool free = false;
  for (const EntryError& e : pass.errors) free = free || e.free;
  if (!free) return "";
  for (std::size_t k = chains.size() - kStuckChains; k < chains.size(); k++)
    if (chains[k].norm != 0.0) return "";
  return vornix::format(
      "WARNING: the maximum-likelihood fit stood still over its last %ld chains: it is "
      "stuck (often on extreme branch lengths or values), not at the estimate, and its "
      "results cannot be used",
      static_cast<long>(kStuckChains));
}

}  // namespace ondrel

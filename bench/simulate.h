// Data simulated under the threshold model: a random tree with branch
// lengths, correlated Brownian motion along it, and the input files the
// program reads (a discrete character's state is the number of its thresholds below its
// liability: the sign for a binary one).
// Used by the benchmark and by the statistical tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vornix/random.h"

namespace sim {

struct params {
  long species = 100;
  long ncont = 0;               // continuous characters, first
  long ndisc = 2;               // discrete characters, after them
  std::uint32_t seed = 12345;   // any value; made odd
  bool caterpillar = false;     // fully unbalanced instead of random
  bool yule = false;            // pure-birth tree scaled to height 1
  std::vector<double> cov;      // chars x chars, row-major; empty: 1 on the
                                // diagonal and 0.5 elsewhere
  // Per discrete character its thresholds, rising (empty, or a character's
  // list empty: the one threshold 0); the state is the number of
  // thresholds below the liability.
  std::vector<std::vector<double>> thresholds;
  std::vector<double> root;     // the root's value of every character; empty: 0
  double missing = 0.0;         // share of discrete states written '?', drawn
                                // after everything else
};

struct data {
  std::string infile;
  std::string intree;
  std::vector<double> cov;  // the covariance used
};

inline std::string name_of(long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "S%ld", i + 1);
  std::string s = buf;
  s.resize(10, ' ');
  return s;
}

inline data simulate(const params& sp) {
  const long n = sp.species, c = sp.ncont + sp.ndisc;
  rngstate r{sp.seed | 1u};
  data out;
  out.cov = sp.cov;
  if (out.cov.empty()) {
    out.cov.assign(c * c, 0.5);
    for (long i = 0; i < c; i++) out.cov[i * c + i] = 1.0;
  }
  // Cholesky factor of the covariance.
  std::vector<double> L(c * c, 0.0);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++) {
      double s = out.cov[i * c + j];
      for (long k = 0; k < j; k++) s -= L[i * c + k] * L[j * c + k];
      L[i * c + j] = (i == j) ? std::sqrt(s) : s / L[j * c + j];
    }
  // Tree: nodes 0..n-1 are tips, n..2n-2 forks; parent and length per node.
  const long total = 2 * n - 1;
  std::vector<long> parent(total, -1);
  std::vector<double> len(total, 0.0);
  std::vector<std::vector<long>> kids(total);
  std::vector<long> pool;
  for (long i = 0; i < n; i++) pool.push_back(i);
  if (sp.yule) {
    // Forward in time from the root: with k lineages the next split comes
    // after an exponential time of rate k and takes a lineage at random;
    // the last stretch is the mean wait with n lineages, and the whole is
    // scaled to height 1.  Then the lineages are renumbered: the tips
    // 0..n-1, the forks from the root (2n-2) down in the order they split,
    // so that parents keep the larger numbers.
    std::vector<long> tpar{-1}, alive{0}, forkorder;
    std::vector<double> tborn{0.0}, tend{0.0};
    double t = 0.0;
    while (static_cast<long>(alive.size()) < n) {
      t += -std::log(1.0 - randum(r)) / static_cast<double>(alive.size());
      const std::size_t i = static_cast<std::size_t>(randum(r) * alive.size());
      const long split = alive[i];
      tend[split] = t;
      forkorder.push_back(split);
      for (int k = 0; k < 2; k++) {
        tpar.push_back(split);
        tborn.push_back(t);
        tend.push_back(0.0);
      }
      alive[i] = static_cast<long>(tpar.size()) - 2;
      alive.push_back(static_cast<long>(tpar.size()) - 1);
    }
    const double height = t + 1.0 / static_cast<double>(n);
    for (long a : alive) tend[a] = height;
    std::vector<long> id(tpar.size(), -1);
    for (std::size_t j = 0; j < alive.size(); j++) id[alive[j]] = static_cast<long>(j);
    for (std::size_t f = 0; f < forkorder.size(); f++)
      id[forkorder[f]] = total - 1 - static_cast<long>(f);
    for (std::size_t v = 0; v < tpar.size(); v++) {
      len[id[v]] = (tend[v] - tborn[v]) / height;
      if (tpar[v] >= 0) {
        parent[id[v]] = id[tpar[v]];
        kids[id[tpar[v]]].push_back(id[v]);
      }
    }
  } else {
  long next = n;
    while (pool.size() > 1) {
      long a, b;
      if (sp.caterpillar) {
        a = pool[0];
        b = pool[1];
        pool.erase(pool.begin(), pool.begin() + 2);
        pool.insert(pool.begin(), next);
      } else {
        std::size_t ia = static_cast<std::size_t>(randum(r) * pool.size());
        a = pool[ia];
        pool[ia] = pool.back();
        pool.pop_back();
        std::size_t ib = static_cast<std::size_t>(randum(r) * pool.size());
        b = pool[ib];
        pool[ib] = next;
      }
      kids[next] = {a, b};
      parent[a] = parent[b] = next;
      len[a] = 0.05 + randum(r);
      len[b] = 0.05 + randum(r);
      next++;
    }
  }
  const long rootnode = total - 1;
  // Brownian motion from the root down (parents have larger numbers).
  std::vector<double> val(total * c, 0.0), z(c);
  if (!sp.root.empty())
    for (long i = 0; i < c; i++) val[rootnode * c + i] = sp.root[i];
  for (long k = rootnode - 1; k >= 0; k--) {
    double sdv = std::sqrt(len[k]);
    for (long i = 0; i < c; i++) z[i] = normrand(r);
    for (long i = 0; i < c; i++) {
      double s = 0.0;
      for (long j = 0; j <= i; j++) s += L[i * c + j] * z[j];
      val[k * c + i] = val[parent[k] * c + i] + sdv * s;
    }
  }
  // Unknown discrete states, drawn after the values so that these stay the
  // same with or without them.
  std::vector<char> unknown(total * c, 0);
  if (sp.missing > 0.0)
    for (long s = 0; s < n; s++)
      for (long i = sp.ncont; i < c; i++) unknown[s * c + i] = randum(r) < sp.missing;
  // Data file: continuous set, then discrete set.
  char buf[64];
  if (sp.ncont > 0) {
    std::snprintf(buf, sizeof buf, "%ld %ld\n", n, sp.ncont);
    out.infile += buf;
    for (long s = 0; s < n; s++) {
      out.infile += name_of(s);
      for (long i = 0; i < sp.ncont; i++) {
        std::snprintf(buf, sizeof buf, " %.6f", val[s * c + i]);
        out.infile += buf;
      }
      out.infile += "\n";
    }
  }
  if (sp.ndisc > 0) {
    std::snprintf(buf, sizeof buf, "%ld %ld\n", n, sp.ndisc);
    out.infile += buf;
    for (long s = 0; s < n; s++) {
      out.infile += name_of(s);
      for (long i = sp.ncont; i < c; i++) {
        if (unknown[s * c + i]) {
          out.infile += '?';
          continue;
        }
        const std::size_t d = static_cast<std::size_t>(i - sp.ncont);
        if (d >= sp.thresholds.size() || sp.thresholds[d].empty()) {
          out.infile += val[s * c + i] > 0.0 ? '1' : '0';
          continue;
        }
        char state = '0';
        for (double t : sp.thresholds[d])
          if (val[s * c + i] > t) state++;
        out.infile += state;
      }
      out.infile += "\n";
    }
  }
  // Newick, written without recursion.
  std::vector<std::pair<long, int>> stack{{rootnode, 0}};
  std::string& t = out.intree;
  while (!stack.empty()) {
    long k = stack.back().first;
    int state = stack.back().second;
    if (k < n) {
      std::string nm = name_of(k);
      while (!nm.empty() && nm.back() == ' ') nm.pop_back();
      t += nm;
      std::snprintf(buf, sizeof buf, ":%.6f", len[k]);
      t += buf;
      stack.pop_back();
      continue;
    }
    if (state == 0) {
      t += '(';
      stack.back().second = 1;
      stack.push_back({kids[k][0], 0});
    } else if (state == 1) {
      t += ',';
      stack.back().second = 2;
      stack.push_back({kids[k][1], 0});
    } else {
      t += ')';
      if (k != rootnode) {
        std::snprintf(buf, sizeof buf, ":%.6f", len[k]);
        t += buf;
      }
      stack.pop_back();
    }
  }
  t += ";\n";
  return out;
}

}  // namespace sim

// Test-only: random trees as plain arrays (pre-order, node 0 the root), with
// optional forks of three and zero-length branches, and random data rows.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"

namespace testtree {

struct Shape {
  double shortest = 0.05, longest = 1.0;
  double three_way = 0.0;      // chance that a fork gets a third child
  double zero_internal = 0.0;  // chance that an internal branch has length 0
};

inline ondrel::math::PlainTree random_tree(std::size_t tips, std::mt19937& gen,
                                           const Shape& shape = {}) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Join random subtrees until one is left; nodes 0..tips-1 are the tips.
  std::vector<std::vector<std::size_t>> kids(tips);
  std::vector<std::size_t> open(tips);
  for (std::size_t i = 0; i < tips; i++) open[i] = i;
  while (open.size() > 1) {
    std::size_t take = (open.size() >= 3 && u(gen) < shape.three_way) ? 3 : 2;
    std::vector<std::size_t> join;
    for (std::size_t t = 0; t < take; t++) {
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(gen);
      join.push_back(open[at]);
      open.erase(open.begin() + (long)at);
    }
    kids.push_back(join);
    open.push_back(kids.size() - 1);
  }
  std::vector<long> rows(tips);
  for (std::size_t i = 0; i < tips; i++) rows[i] = (long)i;
  std::shuffle(rows.begin(), rows.end(), gen);
  ondrel::math::PlainTree tree;
  // Pre-order by an explicit stack.
  std::vector<std::pair<std::size_t, long>> stack{{open[0], -1}};
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    long index = (long)tree.parent.size();
    bool tip = node < tips;
    tree.parent.push_back(parent);
    double len = shape.shortest + (shape.longest - shape.shortest) * u(gen);
    if (!tip && u(gen) < shape.zero_internal) len = 0.0;
    tree.length.push_back(parent < 0 ? 0.0 : len);
    tree.row.push_back(tip ? rows[node] : -1);
    for (auto it = kids[node].rbegin(); it != kids[node].rend(); ++it) stack.push_back({*it, index});
  }
  return tree;
}

// n × c data with correlated columns.
inline ondrel::Matrix random_data(std::size_t n, std::size_t c, std::mt19937& gen) {
  std::normal_distribution<double> z(0.0, 1.0);
  ondrel::Matrix x(n, c);
  for (std::size_t i = 0; i < n; i++) {
    double common = z(gen);
    for (std::size_t j = 0; j < c; j++) x(i, j) = 0.6 * common + z(gen) + (double)j;
  }
  return x;
}

// A random symmetric positive-definite c × c matrix.
inline ondrel::Matrix random_spd(std::size_t c, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ondrel::Matrix g(c, c);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) g(i, j) = u(gen);
  ondrel::Matrix a = g * ondrel::transpose(g);
  for (std::size_t i = 0; i < c; i++) a(i, i) += 0.3;
  return a;
}

}  // namespace testtree

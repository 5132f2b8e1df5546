// Deterministic random numbers for the estimation tests, the same on every
// build (mt19937 output turned into doubles by hand, Box-Muller normals).
#pragma once

#include <cmath>
#include <cstddef>
#include <random>

#include "ondrel/math/matrix.h"

namespace mletest {

class Draws {
 public:
  explicit Draws(unsigned seed) : gen_(seed) {}
  // Uniform on (0, 1).
  double uniform() { return (static_cast<double>(gen_()) + 0.5) / 4294967296.0; }
  double normal() {
    double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937 gen_;
};

// A sum of `count` outer products of standard normal vectors plus `ridge`
// times the identity: a positive-definite "scatter" matrix.
inline ondrel::Matrix scatter(std::size_t p, int count, Draws& d, double ridge = 0.0) {
  ondrel::Matrix s(p);
  for (int k = 0; k < count; k++) {
    double x[8];
    for (std::size_t i = 0; i < p; i++) x[i] = d.normal();
    for (std::size_t i = 0; i < p; i++)
      for (std::size_t j = 0; j < p; j++) s(i, j) += x[i] * x[j];
  }
  for (std::size_t i = 0; i < p; i++) s(i, i) += ridge;
  return s;
}

}  // namespace mletest

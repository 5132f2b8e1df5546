// The engine's matrix (ondrel::Matrix) to and from the square matrices of
// the likelihood routines (mle::Matrix).
#pragma once

#include <cstddef>

#include "ondrel/math/matrix.h"
#include "ondrel/math/mle_matrix.h"

namespace ondrel {

inline mle::Matrix to_mle(const Matrix& m) {
  const std::size_t n = static_cast<std::size_t>(m.n());
  mle::Matrix r(n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) r(i, j) = m[static_cast<long>(i)][static_cast<long>(j)];
  return r;
}

inline Matrix from_mle(const mle::Matrix& m) {
  const long n = static_cast<long>(m.n());
  Matrix r(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) r[i][j] = m(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
  return r;
}

}  // namespace ondrel

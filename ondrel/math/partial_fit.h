// The maximum-likelihood fit of continuous characters from the values the
// tips show (PartialData): the exact maximum of the flat-root likelihood of
// those values, its score and its observed information.
//
// Method.  EM first: taking the tips' full values as the complete data,
// whose density has the statistic U (the tips' contrasts' sum) and the
// count n - 1, each step is m' = E[U | shown, m] / (n - 1), the expectation
// exact by pruning (PartialModel::moments); under a mask, its block-diagonal
// part.  EM raises the likelihood at every step, keeps m positive definite
// and inside the mask, and needs no step control however far the start,
// but it slows where much is missing (its rate is the share of the
// information that is missing).  So once its steps are small, Newton's
// method on the exact score finishes (the score by Fisher's identity from
// the same expectation, its derivative by central differences), each step
// halved until m stays positive definite and the likelihood does not fall.
// The derivative at the maximum is the observed information the standard
// errors come from.
#pragma once

#include <cstddef>
#include <vector>

#include "ondrel/math/matrix.h"
#include "ondrel/math/partial_tree.h"

namespace ondrel::math {

// The free entries of the covariance: m_ij, i >= j, in lower-triangle
// order, those between characters of different groups left out (groups
// empty: none).
struct Entry {
  std::size_t i, j;
};
std::vector<Entry> free_entries(std::size_t c, const std::vector<int>& groups);

struct PartialFit {
  Matrix m;                        // the maximiser
  double loglik = 0.0;             // at it
  std::vector<double> root_mean;   // the root's posterior mean at it
  long em_steps = 0, newton_steps = 0;
  bool converged = false;          // the last Newton step was below 1e-10
                                   // of every entry's scale
};

// The fit from the identity; groups as in free_entries.
PartialFit fit_partial(const PartialData& data, const Matrix& x,
                       const std::vector<int>& groups = {});

// The score of log L in the free entries at m, by Fisher's identity:
// s_a = (1/2) tr(E_a (P E[U] P - (n - 1) P)), P = m^-1, E_a the symmetric
// unit of entry a.
std::vector<double> partial_score(const PartialData& data, const Matrix& x, const Matrix& m,
                                  const std::vector<Entry>& entries);

// Minus the derivative of the score in the free entries at m, by central
// differences of steps 1e-5 times each entry's scale sqrt(m_ii m_jj):
// the observed information (exactly symmetric).
Matrix partial_information(const PartialData& data, const Matrix& x, const Matrix& m,
                           const std::vector<Entry>& entries);

}  // namespace ondrel::math

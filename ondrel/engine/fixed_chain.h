// A chain of the sampler at a fixed covariance matrix: the node values are
// drawn from their distribution given the data under that matrix, and the
// matrix never changes from the sweeps.  The test of independence and the
// likelihood fits run such chains; the estimation passes do not.
//
// The values are kept, as in the passes, as independent variables z with
// characters x = A z, A the lower Cholesky factor of the matrix (so a
// liability's row of A has unit length when its variance is 1).  Moving the
// chain to another matrix re-expresses z so that every node keeps its
// characters, and with them every tip keeps the signs of its liabilities;
// the tips' continuous values are taken from the data again, so that no
// rounding accumulates over many moves.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/block_sweep.h"
#include "ondrel/engine/state.h"
#include "ondrel/engine/tip_contrasts.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/mle.h"
#include "ondrel/math/partial_tree.h"
#include "ondrel/model/case_input.h"
#include "vornix/stream.h"

namespace ondrel {

class FixedChain {
 public:
  // Starts from the passes' starting values (liabilities at the mean of a
  // standard normal of the observed sign, forks at weighted means) at
  // matrix m.
  FixedChain(const DatasetView& data, const FlatTree& tree, const Matrix& m,
             double stepsize);

  // Moves the chain to matrix m (positive definite, liability variances 1).
  void set_matrix(const Matrix& m);
  // The thresholds of the discrete characters (0 first; the chain starts
  // at starting_thresholds).  Tips whose liabilities leave their new
  // intervals are moved to the nearest point inside.
  void set_thresholds(const mle::Thresholds& t);
  const mle::Thresholds& thresholds() const { return s_.thresholds; }
  const Matrix& matrix() const { return m_; }
  // The factor A (lower triangular, m = A A').
  const Matrix& factor() const { return s_.AA; }

  // One sweep, without the statistic (burn-in).
  void advance(vornix::Stream& rng);
  // One sweep and the statistic of its values in the independent
  // variables, lower triangle, row i at rowstart(i) (see sums()).  Where
  // every tip has a branch of positive length: the blocked sampler, and
  // the sum of the tips' contrasts u u' (the tips are the complete data,
  // branches() = tips - 1); else the passes' kernel, and the branch sums
  // S_z = sum over branches of positive length of d d' / v.  With the
  // blocked sampler every sweep starts with a move of each liability's
  // scale (see rescale).
  void sweep(vornix::Stream& rng);
  const double* sums() const { return s_.acc.data(); }
  long rowstart(long i) const { return s_.rowstart[i]; }

  // The statistic in character coordinates, A S_z A': its lower triangle
  // in row order (mle::tri_index) into `lower`, or as a full matrix.
  void character_statistic(std::vector<double>& lower);
  Matrix character_sums();
  // The statistic of `model` (see thresholds.h): the sums of the tips'
  // augmented vectors at the chain's thresholds, of order model.order(),
  // lower triangle into `lower`; without free thresholds
  // character_statistic.
  void model_statistic(const mle::Model& model, std::vector<double>& lower);

  // The B of the complete-data density: the tips' contrasts, or the
  // branches of positive length.
  long branches() const { return branches_; }
  long chars() const { return s_.c; }
  // Accepted over proposed tip proposals since the chain started (1 without
  // liabilities, and with the blocked sampler, which proposes nothing).
  double acceptance() const;
  long long proposed() const { return s_.proposed; }
  long long accepted() const { return s_.accepted; }
  // The spread of the tips' proposals of the passes' kernel.
  void set_stepsize(double step) { stepsize_ = step; }
  double stepsize() const { return stepsize_; }

  // The root's characters, A z at node 0.
  std::vector<double> root() const;

 private:
  const FlatTree& tree_;
  DatasetView data_;
  EngineState s_;
  Matrix m_;
  double stepsize_;
  long branches_ = 0;
  BlockSweep block_;
  TipContrasts contrasts_;
  std::vector<double> u_, au_;  // scratch of character_statistic
  Matrix precision_;            // m^-1
  bool sums_current_ = false;   // s_.acc holds the contrasts of the values
  std::vector<double> lower_, gain_, xs_;  // scratch of rescale
  std::vector<double> aug_;                // scratch of model_statistic
  // The tips' liabilities, each scaled by one factor (see fixed_chain.cpp).
  void rescale(vornix::Stream& rng);
  // With missing measurements and the blocked sampler: their pruning at
  // the chain's matrix (every tip's liabilities count as shown), and a
  // joint draw of all of them given the tips' other values.
  std::unique_ptr<math::PartialData> gaps_;
  std::optional<math::PartialModel> gap_model_;
  Matrix tipx_;            // the tips' characters, species by variable
  std::vector<double> gap_z_;  // the draw's deviates
  void draw_gaps(vornix::Stream& rng);
  bool blocked() const { return block_.usable() && contrasts_.usable(); }
};

}  // namespace ondrel

// The sum of the tips' independent contrasts, U = sum of u u' over the
// n - 1 contrasts of the tips' values: the statistic of the tips' density
// under Brownian motion with a flat root,
//   log p(tips | R) = -((n - 1)/2) log|R| - (1/2) tr(R^-1 U) + constant,
// which has the form of the complete-data density of all nodes with the
// branch count n - 1 in place of the branches and U in place of the branch
// sums.  Taking the tips alone as the complete data integrates the forks
// out exactly: less information is missing than with every node, so EM
// moves faster and the statistic carries less Monte Carlo noise.
//
// Forks of more than two children are merged one child at a time.  Every
// tip needs a branch of positive length, so that no contrast has variance 0
// (see usable()).
#pragma once

#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/state.h"

namespace ondrel {

class TipContrasts {
 public:
  explicit TipContrasts(const FlatTree& tree);

  bool usable() const { return usable_; }
  long count() const { return count_; }  // n - 1 for n tips

  // U of the values of s into s.acc (lower triangle, rows at s.rowstart).
  void sums(EngineState& s);
  // U of rows of `width` values per node (only the tips' are read), its
  // lower triangle in mle::tri_index order into `lower`.
  void sums_of(const double* val, long width, std::vector<double>& lower);

 private:
  struct Merge {
    long a, b, out;       // rows: of a tip's values, or of the work values
    bool a_tip, b_tip;    // whether a and b are tips
    double wa, wb;        // the merged value wa x_a + wb x_b
    double scale;         // the contrast (x_a - x_b) * scale
  };
  bool usable_ = true;
  long count_ = 0;
  long nodes_ = 0;
  std::vector<Merge> merges_;   // in post-order
  std::vector<double> work_, u_;
  // Every merge in post-order, handing each contrast u to `add`.
  template <class Add>
  void merge_all(const double* val, long c, Add add);
};

}  // namespace ondrel

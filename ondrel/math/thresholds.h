// The likelihood of the fits when some discrete characters have more than
// two ordered states: the rate matrix R (free entries as in mle.h) and the
// thresholds of those characters together.
//
// A character of k states has one liability x and thresholds
// t_0 = 0 < t_1 < ... < t_{k-2}; state s is t_{s-1} < x <= t_s (t_{-1} = -inf,
// t_{k-1} = inf).  t_0 is fixed (the flat root takes up any common shift),
// the others are free.  Binary characters have no free threshold.
//
// The complete data that EM works with must make the thresholds enter the
// density smoothly: with the liabilities themselves as complete data the
// thresholds only bound them, and the complete-data likelihood is flat in
// them.  So each tip's liability is taken in coordinates in which its
// interval does not move with the thresholds: in an inner state
// (1 <= s <= k-2) the fraction u = (x - t_{s-1}) / (t_s - t_{s-1}) of the
// way through its interval, so x = t_{s-1} (1 - u) + t_s u with Jacobian
// t_s - t_{s-1}; in the top state y = x - t_{k-2}; in state 0 and unknown
// x itself.  Then every tip's liability is x = y0 + sum_f t_f w_f with y0
// and the weights w_f (per free threshold f) functions of the complete
// data alone, and with the augmented tip vectors (characters with y0 for
// the liabilities, then the weights w) and their contrast sums U_aug, of
// order p + m for m free thresholds,
//
//     U(t) = T(t) U_aug T(t)'   T = [I_p | W(t)], W_(l_f, f) = t_f,
//     l_c(R, t) = -(B/2) log|R| - (1/2) tr(R^-1 U(t))
//                 + sum over characters and inner states s of n_s log(t_s - t_{s-1}),
//
// n_s the tips observed in state s.  l_c is linear in U_aug, so the
// machinery of mle.h carries over: score, complete-data information and
// Louis' information from the sweeps' mean and covariance of U_aug.
// Without free thresholds every function here is its mle.h counterpart.
#pragma once

#include <cstddef>
#include <vector>

#include "ondrel/math/matrix.h"
#include "ondrel/math/mle.h"

namespace ondrel {
namespace mle {

// The thresholds of every discrete character, t_0 = 0 first.
using Thresholds = std::vector<std::vector<double>>;

// A discrete character of more than two states.
struct OrderedCharacter {
  std::size_t discrete = 0;     // its number among the discrete characters
  std::vector<double> counts;   // tips observed in each of its k states
  std::size_t states() const { return counts.size(); }
};

class Model {
 public:
  Model() = default;
  // `ordered`: the characters of more than two states, in order.
  Model(Shape shape, std::vector<OrderedCharacter> ordered);

  const Shape& shape() const { return shape_; }
  const std::vector<Param>& params() const { return params_; }
  std::size_t p() const { return shape_.p(); }
  std::size_t q() const { return params_.size(); }       // free entries of R
  std::size_t m() const { return owner_.size(); }        // free thresholds
  std::size_t size() const { return q() + m(); }         // theta
  std::size_t order() const { return p() + m(); }        // of U_aug
  const std::vector<OrderedCharacter>& ordered() const { return ordered_; }
  // Free threshold f: its character (index into ordered()), its position
  // in the character's list (1 or more) and its variable.
  std::size_t owner(std::size_t f) const { return owner_[f]; }
  std::size_t position(std::size_t f) const { return position_[f]; }
  std::size_t variable(std::size_t f) const;

  // theta = (free entries of R, free thresholds in order).
  std::vector<double> theta(const Matrix& r, const Thresholds& t) const;
  Matrix matrix(const std::vector<double>& theta) const;
  // Every discrete character's list (binary ones {0}).
  Thresholds thresholds(const std::vector<double>& theta) const;
  // R positive definite and every character's thresholds rising.
  bool admissible(const std::vector<double>& theta) const;

  // U(t) from U_aug.
  Matrix reduced(const std::vector<double>& theta, const Matrix& u) const;
  double q_value(const std::vector<double>& theta, const Matrix& u, double b) const;
  std::vector<double> score(const std::vector<double>& theta, const Matrix& u, double b) const;
  Matrix complete_information(const std::vector<double>& theta, const Matrix& u, double b) const;
  // The score's coefficients on the lower-triangle entries of U_aug.
  Matrix score_coefficients(const std::vector<double>& theta) const;
  Matrix louis_information(const std::vector<double>& theta, const Matrix& mean_u,
                           const Matrix& cov_u, double b) const;

  // The M-step: the maximiser of l_c(.; U_aug) from `start`, alternating
  // the M-step of R at fixed thresholds and Newton's method for the
  // thresholds at fixed R (l_c is concave in them).
  std::vector<double> mstep(const Matrix& u, double b, const std::vector<double>& start) const;

 private:
  Shape shape_;
  std::vector<Param> params_;
  std::vector<OrderedCharacter> ordered_;
  std::vector<std::size_t> owner_, position_;
  // The thresholds' part of the score and curvature at fixed R (P = R^-1).
  void threshold_terms(const std::vector<double>& theta, const Matrix& pm, const Matrix& u,
                       std::vector<double>& g, Matrix& h) const;
};

// The estimates of R (as estimate_from) and of the thresholds from the
// information in theta and the Monte Carlo covariance of theta-hat; the
// thresholds' intervals are value +- 1.96 se.
Estimates estimate_model(const Model& model, const std::vector<double>& theta,
                         const Matrix& information, const Matrix& mc_covariance);
Estimates estimate_model(const Model& model, const std::vector<double>& theta, double b,
                         const SweepMoments& moments, const Matrix& cov_u);

}  // namespace mle
}  // namespace ondrel

// The state of one estimation pass: the values of every node, the transform
// and the matrices of its correction, the covariance sums of the running
// chain and the counters.  It lives on the stack of the case that runs the
// pass; nothing else refers to it.
#pragma once

#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/thresholds.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

struct EngineState {
  EngineState(const DatasetView& data, const FlatTree& tree);

  long c = 0;   // values per node
  long c1 = 0;  // continuous values come first
  // Per node: the intervals of a tip's liabilities at the thresholds
  // below (into tipbounds), null at a fork; the data's cells of its
  // discrete characters, whose bounds count the thresholds (see
  // ordered_state), null at a fork.
  std::vector<const Interval*> bounds, cells;
  std::vector<Interval> tipbounds;
  // Every discrete character's thresholds, 0 first, in the liabilities'
  // current scale; whether any character has more than two states.
  mle::Thresholds thresholds;
  bool ordered = false;
  std::vector<double> val;       // n * c values, node by node (+2 spare)
  std::vector<double> A;         // the transform, row-major c * c
  std::vector<double> pre;       // per tip and liability: the threshold sum
                                 // over the tip's continuous values
  std::vector<long> preindex;    // a tip's offset into pre[]
  std::vector<double> acc;       // lower triangle of the covariance sums,
                                 // row i at rowstart[i], padded to an even
                                 // length so that rows go two at a time
  std::vector<long> rowstart;
  std::vector<double> xs, zs;    // scratch, two spare values each
  std::vector<double> fz;        // the forks' deviates of one sweep
  std::vector<double> tz;        // proposed liabilities of each tip
  std::vector<double> tu;        // uniform deviate of each tip
  std::vector<unsigned char> tpass;  // proposal met the observed states

  // Tips with missing measurements on branches of positive length, in the
  // order of the tree's tips: every sweep draws their missing values from
  // their distribution given the parent's values and the tip's others
  // (see draw_gaps).  Per pattern of missing measurements, from the
  // transform (set_transform): the regression of the missing variables on
  // the known ones, m_qk m_kk^-1 (row by row), and the lower factor of
  // their covariance given them, m_qq - gain m_kq, for m = A A'.
  struct GapTip {
    long node, pattern;
    double sd;  // square root of the branch's length
  };
  struct GapPattern {
    std::vector<long> missing, known;
    std::vector<double> gain, spread;
  };
  std::vector<GapTip> gaps;
  std::vector<GapPattern> patterns;
  std::vector<double> gz;  // the gaps' deviates of one sweep
  std::vector<double> gx;  // scratch: a tip's characters and its parent's

  Matrix AA;  // transform from independent variables to characters
  Matrix BB;  // the corrected transform
  Matrix CC;  // the chain's covariance sums, then their factor and inverse
  Matrix MM;  // the covariance estimate AA AA'
  std::vector<double> liabvars;  // lengths of the liabilities' transform rows

  long long proposed = 0, accepted = 0;  // tip proposals of the chain
  long long normals = 0, uniforms = 0;   // deviates drawn (for benchmarks)
};

// Starting values of every node: at a tip its continuous values (a
// missing one the mean of the character's observed values) and, for a
// liability, the mean of a standard normal restricted to its interval;
// at a fork the mean of its children weighted by the inverse branch lengths.
void init_values(EngineState& s, const DatasetView& data, const FlatTree& tree);
// The tips whose liabilities no sweep moves: with discrete characters, the
// tips on branches of length 0 (their proposals are never made, since the
// branch would give any change the density 0), which keep their starting
// values.
long held_tips(const DatasetView& data, const FlatTree& tree);
// The tips with missing measurements on branches of length 0, whose
// missing values no sweep moves either: they keep their starting values.
long held_gaps(const DatasetView& data, const FlatTree& tree);
// Starting liability in an interval: the mean of a standard normal
// restricted to a half-line below or above its bound, the midpoint of a
// bounded interval, 0 for a state not known.
double startliability(const Interval& state);
// The thresholds of the discrete characters, and the tips' intervals from
// them.
void set_thresholds(EngineState& s, const mle::Thresholds& t);
// Thresholds to start from: for a character of more than two states,
// probits of its states' cumulative frequencies among the tips, relative
// to the first, in the spread of a liability at the tips' mean depth;
// {0} for a binary character.
mle::Thresholds starting_thresholds(const DatasetView& data, const FlatTree& tree);
// Copies AA into the kernel's transform and recomputes the tips' threshold
// sums over their continuous values (and what the draws of missing
// measurements take from the transform).
void set_transform(EngineState& s, const FlatTree& tree);
// The threshold sums of tip k over its continuous values.
void set_threshold_sums(EngineState& s, long k);

}  // namespace ondrel

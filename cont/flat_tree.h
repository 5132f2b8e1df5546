// The tree as arrays: nodes in the pre-order of the sampler's sweep (every
// subtree follows its root, children in the order they were read), with the
// branch weights the sweep needs computed once per tree.  Built by the
// tree reader; read-only afterwards, so cases running side by side can
// share one.
#pragma once

#include <string>
#include <vector>

struct FlatTree {
  long n = 0;                      // nodes; node 0 is the root
  std::vector<long> par;           // parent node, -1 at the root
  std::vector<unsigned char> istip;
  std::vector<long> species;       // a tip's species (from 0), -1 at a fork
  // The length of the branch above each node, as the node and as its
  // parent hold it: the length the tree file gives, or without one 0.1 on
  // both sides, except that a tip holds the length its species had in the
  // last tree that gave one.  The root holds 0.1 (or a length written after
  // the tree's last parenthesis) and 0 for its parent.
  std::vector<double> vdown;
  std::vector<double> vup;
  std::vector<long> kidbeg, kidend;  // children, in reading order, in kids[]
  std::vector<long> kids;
  std::vector<double> kidw;        // 1/length of each child, 1e9 for length <= 0
  std::vector<double> W, sd;       // a fork's total weight and spread
  std::vector<unsigned char> copiesparent;  // non-root fork of length <= 0
  // The sweep in stages: tips and forks in pre-order, and the count of
  // drawing forks between a tip and the tip before it.
  std::vector<long> tips;
  std::vector<long> forksbefore;
  long forksafter = 0;
  std::vector<long> forks;
  // Per node: a tip's leaf name as the tree file gives it (MAXNCH
  // characters, underscores read as blanks, '\0' after its end); "" at a
  // fork.  Empty when the tree was not read from a file.
  std::vector<std::string> leafname;

  long ntips() const { return static_cast<long>(tips.size()); }
};

// Weight of a child's branch in its fork's mean: 1/length, and 1e9 for a
// branch of length 0 or less.
inline double childweight(double len) { return (len <= 0.0) ? 1e9 : 1.0 / len; }

// Given n, par, istip, species, vdown and vup (nodes in pre-order, children
// in their order), fills in the rest.
void finish_flat_tree(FlatTree& ft);

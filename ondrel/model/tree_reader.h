// The tree reader: the trees of a Newick tree file one after another, each
// with its leaves bound to the species of a data set by name, as arrays.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "cont/flat_tree.h"
#include "vornix/error.h"
#include "vornix/newick.h"

namespace ondrel {

// What a tree and a data set do not share: the leaves that name no species
// (as the tree file writes them, in the tree's order) and the species that
// no leaf names (from 0, in data order).
struct NameMismatch {
  std::vector<std::string> leaves;
  std::vector<long> species;
  bool empty() const { return leaves.empty() && species.empty(); }
};

// A tree and a data set that do not name the same species.  The text is
// the message of the first mismatch (the first leaf that names no species,
// else the first species with no leaf); details() lists every one, for
// standard error.
class NameMismatchError : public vornix::InputError {
 public:
  NameMismatchError(const std::string& text, std::string details)
      : InputError(text), details_(std::move(details)) {}
  const std::string& details() const { return details_; }

 private:
  std::string details_;
};

class TreeReader : private NewickSink {
 public:
  // Reads from in, which stays the caller's.  With relaxed, a leaf matches
  // a species whose whole name is the whole leaf name, an underscore on
  // either side standing for a blank (see relaxed_names.h).
  explicit TreeReader(FILE* in, bool relaxed = false);
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // Reads the next tree of the file, tree `number` of the run, and binds
  // its leaves to the species whose name fields are names (a leaf matches
  // on the first ten characters, an underscore in either standing for a
  // blank; the first species that matches is taken).  Every species must be
  // a leaf exactly once.  A file with no tree left, a malformed tree or a
  // tree that does not hold every species once stops the run
  // (vornix::InputError).  A tip whose branch has no length in this tree
  // keeps the length its species had in the tree before.  A branch length
  // too large to hold (read as infinity) stops the run too: no covariance
  // can be estimated across a branch of infinite variance.
  // Every leaf that names no species and every species with no leaf are
  // told at once (NameMismatchError), once the whole tree is read.  With
  // pruning those are no fault here: a leaf that names no species is kept
  // as a tip of no species (-1) for bind_tips to drop.
  FlatTree read(long number, const std::vector<std::string>& names);
  void set_pruning(bool prune) { prune_ = prune; }
  // The leaves of the last tree read as the file writes them, per node
  // ("" at a fork).
  const std::vector<std::string>& written() const { return written_; }
  // Whether the last tree read gave no branch any length: the run refuses
  // it, since the covariances are per unit of length.
  bool lengthless() const { return lengths_ == 0; }
  // What the last read found doubtful, one line each, for standard error:
  // negative lengths.  A hint that goes with
  // the error of a failed read (a leaf name longer than a name field
  // without --relaxed-names).
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::string& hint() const { return hint_; }
  // Goes on reading from in: the same file opened again from its start.
  void restart(FILE* in) { in_ = in; }

 private:
  // The elements as the Newick reader reads them, straight into the
  // arrays of the tree.
  void fork(long element, long parent, long fork) override;
  void leaf(long element, long parent, const char* str,
            const std::string& whole) override;
  void length(long element, double value) override;
  // A node of the tree being read; a branch with no length in the file
  // keeps the length a new branch gets (0.1) at both ends, except that a
  // tip keeps the length its species had in the tree before.
  void addnode(long element, long parent, long species, double down);
  void check_forks(long spp) const;

  FILE* in_;
  NewickRead newick_;
  // The length each species' tip had in the last tree that gave it one.
  std::vector<double> tiplengths_;
  // While a tree is read: its arrays so far, and the species met.
  FlatTree tree_;
  std::vector<char> met_;
  const SpeciesIndex* index_ = nullptr;
  const std::vector<std::string>* names_ = nullptr;
  bool relaxed_;
  bool prune_ = false;
  std::unordered_map<std::string, long> wholenames_;  // key -> species
  std::vector<std::string> written_;
  std::vector<long> unknown_;  // nodes of leaves that name no species
  long number_ = 0;           // the tree being read, and what it holds
  long lengths_ = 0, negative_ = 0;
  std::vector<std::string> warnings_;
  std::string hint_;
};

// The tree with its tips bound to the species whose name fields are names,
// as reading the tree against them would bind them: the same matching of
// leaf names and the same refusals, with the messages of the reading (a leaf
// no species matches, a species matched twice, a species no leaf matches).
// A tree without leaf names is returned as it is.
// With relaxed, leaves are matched by whole names, as the relaxed reader
// matches them.  `written` (per node, as TreeReader::written) gives the
// leaves' names for the messages.  With `pruned`, the leaves that name no
// species are dropped from the tree (a fork left with one branch is
// replaced by it, the lengths added) and listed there with the species
// that have no leaf, for the caller to drop from the data.
FlatTree bind_tips(const FlatTree& tree, const std::vector<std::string>& names,
                   bool relaxed = false, const std::vector<std::string>* written = nullptr,
                   NameMismatch* pruned = nullptr);

// The tree without the tips marked in `drop`: every fork left with no tip
// goes, and one left with a single branch is replaced by that branch, its
// length added to the branch's.
FlatTree prune_tips(const FlatTree& tree, const std::vector<char>& drop);

// The lines that list every mismatch, for standard error: the leaves as
// written and the species as messages show them.
std::string mismatch_details(const NameMismatch& m, const std::vector<std::string>& names,
                             bool relaxed);

}  // namespace ondrel

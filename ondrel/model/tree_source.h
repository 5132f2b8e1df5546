// The tree file as the tree reader takes it: a Newick file as it is, or a
// NEXUS tree file turned into Newick lines; the count of its trees (for
// --trees=all) and the first trees skipped (--burnin-trees=K, the burn-in
// of a tree sampler).
#pragma once

#include <cstdio>
#include <string>

namespace ondrel {

// Trees of a Newick text: the ';' that are outside comments [...] and
// quoted labels.
long count_newick_trees(const std::string& text);
// The text after the first `skip` trees (everything when skip is 0; ""
// when the text holds no more than skip trees).
std::string drop_newick_trees(const std::string& text, long skip);

struct TreeText {
  bool nexus = false;   // the file started with #NEXUS
  long total = 0;       // trees in the file
  std::string newick;   // the trees from skip on, one to a line for NEXUS
};

// The whole tree file `name`, read from f's current position: NEXUS (found
// from the first word) or Newick, with the first `skip` trees left out.
// A malformed NEXUS file throws the NEXUS reader's InputError, with the
// line; a skip of every tree throws an InputError saying how many the file
// holds.
TreeText read_tree_text(std::FILE* f, const std::string& name, long skip);

// A file positioned at its start that holds `text`, to give to the tree
// reader in place of the tree file (closed by the caller).
std::FILE* text_file(const std::string& text);

}  // namespace ondrel

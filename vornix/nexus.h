// Trees from NEXUS files (as R and the Bayesian tree samplers write them),
// turned into the Newick text that the library's Newick reader takes.
//
// Each tree comes back as one Newick line: TRANSLATE keys replaced by the
// names they stand for, comments and inner node labels removed, no blanks,
// ending with ';'.  A leaf name is written so that the Newick reader reads
// the NEXUS name: an unquoted NEXUS name is kept as it stands (its
// underscores already stand for blanks, as in Newick); in a quoted name
// 'a b' the quotes go, a doubled quote '' becomes one quote, and every blank,
// tab or line end becomes an underscore, which the Newick reader reads as a
// blank again.  (An underscore inside quotes is thus read as a blank too: the
// Newick form has no way to keep it apart, and a species name field matches
// either.)  A name holding one of ( ) [ ] , : ; cannot be given to the
// Newick reader and is refused, as the data reader refuses such species
// names.
//
// Anything malformed throws vornix::InputError with the line of the file at
// fault, for example
//   "\nERROR: NEXUS tree file, line 7: TRANSLATE entry 3 has no name\n".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace vornix {

// What the comment [&R] or [&U] before a tree says about its root.
enum class Rooting { unstated, rooted, unrooted };

struct NexusTree {
  std::string name;    // as written, quotes removed; "" if it has none
  std::string newick;  // one line, ending with ';'
  long line = 0;       // line of the file where the TREE command starts
  Rooting rooting = Rooting::unstated;
};

// True when the first word, after an optional UTF-8 byte order mark and
// blanks or line ends, is #NEXUS in any mix of cases.
bool looks_like_nexus(const std::string& text);
// The same for the stream from its current position, which is restored
// afterwards (the stream must allow seeking, as a file on disk does).
bool looks_like_nexus(std::FILE* f);

// Every tree of every TREES block, in file order.  Other blocks (TAXA,
// DATA, ...) and other commands in a TREES block are skipped.  Throws
// InputError when the file is malformed or holds no tree.
std::vector<NexusTree> read_nexus_trees(const std::string& text);
// The same for what the stream holds from its current position to its end.
std::vector<NexusTree> read_nexus_trees(std::FILE* f);

// The Newick text of trees[first], trees[first + 1], ..., one tree to a
// line, each line ending with a line feed: what a Newick tree file holds.
// Empty when first is not below trees.size() (a burn-in of every tree).
std::string newick_lines(const std::vector<NexusTree>& trees,
                         std::size_t first = 0);

}  // namespace vornix

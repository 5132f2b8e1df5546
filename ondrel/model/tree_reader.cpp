// The tree reader.  A tree is read into rings of tree records (a fork is a
// ring, a tip a single record), which are then laid out as a FlatTree.  The
// tip records are made once, one per species, and kept from tree to tree;
// the fork rings of a tree are released when the next tree is read.
#include "ondrel/model/tree_reader.h"

#include <cmath>

#include "cont/cont.h"
#include "ondrel/model/relaxed_names.h"
#include "vornix/fatal.h"

namespace ondrel {

namespace {

// A species' name as it stands in the data, without the blanks that pad it.
std::string speciesname(const std::string& field) {
  std::string name;
  for (std::size_t j = 0; j < field.size() && j < NMLNGTH && field[j] != '\0';
       j++)
    name += field[j];
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// A name field as messages show it; a relaxed name is shown whole.
std::string shownname(const std::string& field, bool relaxed) {
  return relaxed ? field : speciesname(field);
}

vornix::InputError twice(const std::string& field, bool relaxed = false) {
  return vornix::InputError("\nERROR: species " + shownname(field, relaxed) +
                            " appears more than once in the tree\n");
}

vornix::InputError missing(const std::string& field, bool relaxed = false) {
  return vornix::InputError("\nERROR: species " + shownname(field, relaxed) +
                            " is not in the tree\n");
}

[[noreturn]] void unknown_whole(const std::string& leaf) {
  throw vornix::InputError("\n\nERROR: Cannot find species: " + leaf +
                           " in data file\n\n");
}

std::unordered_map<std::string, long> wholeindex(
    const std::vector<std::string>& names) {
  std::unordered_map<std::string, long> index;
  for (std::size_t s = 0; s < names.size(); s++)
    index.emplace(name_key(names[s]), static_cast<long>(s) + 1);
  return index;
}

}  // namespace

TreeReader::TreeReader(FILE* in, bool relaxed) : in_(in), relaxed_(relaxed) {
  newick_.initnode = &TreeReader::step;
  newick_.context = this;
}

TreeReader::~TreeReader() { releasetable(); }

void TreeReader::maketable(long spp) {
  releasetable();
  spp_ = spp;
  nonodes_ = 2 * spp - 1;
  alloctree(&table_, nonodes_, spp_);
  leaves_.assign(static_cast<std::size_t>(spp_), std::string());
}

// Releases the fork rings the table refers to and empties their entries.
// The rings of one tree are not used once the next tree is read, and only
// the table refers to them.
void TreeReader::releaseforks() {
  for (long i = spp_; i < nonodes_; i++) {
    freefork(table_[i]);
    table_[i] = nullptr;
  }
}

void TreeReader::releasetable() {
  if (table_ == nullptr) return;
  freetree(&table_, nonodes_, spp_);
}

FlatTree TreeReader::read(long number, const std::vector<std::string>& names) {
  const long spp = static_cast<long>(names.size());
  if (table_ == nullptr || spp != spp_) maketable(spp);
  releaseforks();
  // A tip with no branch is one not yet met in this tree.
  for (long i = 0; i < spp_; i++) table_[i]->back = nullptr;
  const SpeciesIndex index(names);
  index_ = &index;
  names_ = &names;
  if (relaxed_) wholenames_ = wholeindex(names);
  number_ = number;
  lengths_ = 0;
  negative_ = 0;
  warnings_.clear();
  hint_.clear();
  newick_.spp = spp_;
  newick_.maxnodes = nonodes_;
  newick_.unifok = 0;
  struct Done {
    TreeReader& r;
    ~Done() {
      r.index_ = nullptr;
      r.names_ = nullptr;
    }
  } done{*this};
  treeread(in_, newick_);
  if (newick_.goteof)
    throw vornix::InputError(vornix::format(
        "\nERROR: the tree file holds fewer trees than the number asked for;"
        " it has no tree %ld\n",
        number));
  for (long i = 0; i < spp_; i++)
    if (table_[i]->back == nullptr) throw missing(names[i], relaxed_);
  if (lengths_ == 0)
    warnings_.push_back(vornix::format(
        "tree %ld has no branch lengths: every branch\n"
        "         is read as of length 0, so no character can change along "
        "it\n",
        number));
  if (negative_ > 0)
    warnings_.push_back(vornix::format(
        "tree %ld has %ld negative branch length%s,\n"
        "         each read as a length of 0\n",
        number, negative_, negative_ == 1 ? "" : "s"));
  FlatTree ft = flatten(newick_.root);
  ft.leafname.assign(static_cast<std::size_t>(ft.n), std::string());
  for (long k = 0; k < ft.n; k++)
    if (ft.istip[k]) ft.leafname[k] = leaves_[ft.species[k]];
  return ft;
}

// Each step of the Newick reader: takes the records of forks, binds leaves
// to tips, and stores branch lengths at both ends.
void TreeReader::step(void* context, node** p, long nodei, long* parens,
                      initops whichinit, char* str, char* ch, FILE* intree) {
  TreeReader& r = *static_cast<TreeReader*>(context);
  switch (whichinit) {
    case bottom:
      *p = generic_new_node(FORK_NODE, nodei);
      r.table_[nodei - 1] = *p;
      break;
    case nonbottom:
      *p = generic_new_node(FORK_NODE, nodei);
      break;
    case tip:
      if (r.relaxed_) {
        auto found = r.wholenames_.find(r.newick_.leaf);
        if (found == r.wholenames_.end()) unknown_whole(r.newick_.leaf);
        *p = r.table_[found->second - 1];
      } else {
        if (r.index_->find(str) == 0 &&
            r.newick_.leaf.size() > static_cast<std::size_t>(NMLNGTH))
          r.hint_ = vornix::format(
              "Hint: the leaf \"%s\" of tree %ld is longer than a name field "
              "of %d characters;\n"
              "      if the data file holds whole names, give "
              "--relaxed-names\n",
              r.newick_.leaf.c_str(), r.number_, NMLNGTH);
        match_names_to_data(*r.index_, str, r.table_, p);
      }
      // A tip already joined to a fork of this tree is named twice; stop
      // before joining it again would break the first branch.
      if ((*p)->back != nullptr)
        throw twice((*r.names_)[(*p)->index - 1], r.relaxed_);
      if (r.relaxed_)
        r.leaves_[(*p)->index - 1] = r.newick_.leaf;
      else
        r.leaves_[(*p)->index - 1].assign(str, MAXNCH);
      break;
    case length: {
      double valyew, divisor;
      boolean minusread;
      processlength(&valyew, &divisor, ch, &minusread, intree, parens);
      (*p)->v = valyew / divisor;
      if (!std::isfinite((*p)->v))
        throw vornix::InputError(vornix::format(
            "\nERROR: tree %ld has a branch length too large to hold (it "
            "reads as infinity);\n"
            "       no covariance can be estimated across it: rescale the "
            "tree\n",
            r.number_));
      r.lengths_++;
      if ((*p)->v < 0.0) r.negative_++;
      if ((*p)->back != nullptr) (*p)->back->v = (*p)->v;
      break;
    }
  }
}

FlatTree bind_tips(const FlatTree& tree,
                   const std::vector<std::string>& names, bool relaxed) {
  if (tree.leafname.empty()) return tree;
  FlatTree bound = tree;
  const SpeciesIndex index(relaxed ? std::vector<std::string>() : names);
  const auto whole = relaxed ? wholeindex(names)
                             : std::unordered_map<std::string, long>();
  std::vector<char> taken(names.size(), 0);
  for (long k = 0; k < bound.n; k++) {
    if (!bound.istip[k]) continue;
    const std::string& leaf = bound.leafname[k];
    long s = 0;
    if (relaxed) {
      auto found = whole.find(leaf);
      if (found == whole.end()) unknown_whole(leaf);
      s = found->second;
    } else {
      s = index.find(leaf.c_str());
      if (s == 0) unknown_leaf(leaf.c_str());
    }
    if (taken[s - 1]) throw twice(names[s - 1], relaxed);
    taken[s - 1] = 1;
    bound.species[k] = s - 1;
  }
  for (std::size_t s = 0; s < names.size(); s++)
    if (!taken[s]) throw missing(names[s], relaxed);
  return bound;
}

}  // namespace ondrel

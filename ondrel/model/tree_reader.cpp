// The tree reader.  The Newick reader's elements come in pre-order, the
// order of the arrays of a FlatTree, so each is appended to them as it is
// read.
#include "ondrel/model/tree_reader.h"

#include <cmath>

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

// The species (from 1) a leaf binds to: with the index of whole names (the
// relaxed reading) by its whole name, else by its name field (MAXNCH
// characters); a leaf no species matches stops the run.
long species_of(const std::unordered_map<std::string, long>* whole,
                const SpeciesIndex& index, const std::string& wholename,
                const char* field) {
  if (whole == nullptr) return match_names_to_data(index, field);
  auto found = whole->find(wholename);
  if (found == whole->end()) unknown_whole(wholename);
  return found->second;
}

}  // namespace

// The length of a branch the tree file gives none.
constexpr double kUnwrittenLength = 0.1;

TreeReader::TreeReader(FILE* in, bool relaxed) : in_(in), relaxed_(relaxed) {
  newick_.sink = this;
}

FlatTree TreeReader::read(long number, const std::vector<std::string>& names) {
  const long spp = static_cast<long>(names.size());
  if (static_cast<long>(tiplengths_.size()) != spp)
    tiplengths_.assign(static_cast<std::size_t>(spp), kUnwrittenLength);
  tree_ = FlatTree();
  met_.assign(static_cast<std::size_t>(spp), 0);
  const SpeciesIndex index(names);
  index_ = &index;
  names_ = &names;
  if (relaxed_) wholenames_ = wholeindex(names);
  number_ = number;
  lengths_ = 0;
  negative_ = 0;
  warnings_.clear();
  hint_.clear();
  newick_.spp = spp;
  newick_.maxnodes = 2 * spp - 1;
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
  for (long i = 0; i < spp; i++)
    if (!met_[i]) throw missing(names[i], relaxed_);
  if (negative_ > 0)
    warnings_.push_back(vornix::format(
        "tree %ld has %ld negative branch length%s,\n"
        "         each read as a length of 0\n",
        number, negative_, negative_ == 1 ? "" : "s"));
  FlatTree ft = std::move(tree_);
  tree_ = FlatTree();
  finish_flat_tree(ft);
  return ft;
}

void TreeReader::addnode(long element, long parent, long species,
                         double down) {
  FlatTree& t = tree_;
  t.n = element + 1;
  t.par.push_back(parent);
  t.istip.push_back(species >= 0 ? 1 : 0);
  t.species.push_back(species);
  t.vdown.push_back(down);
  t.vup.push_back(parent >= 0 ? kUnwrittenLength : 0.0);
  t.leafname.emplace_back();
}

void TreeReader::fork(long element, long parent, long /*fork*/) {
  addnode(element, parent, -1, kUnwrittenLength);
}

// Binds the leaf to its species.
void TreeReader::leaf(long element, long parent, const char* str,
                      const std::string& whole) {
  if (!relaxed_ && index_->find(str) == 0 && whole.size() > static_cast<std::size_t>(NMLNGTH))
    hint_ = vornix::format(
        "Hint: the leaf \"%s\" of tree %ld is longer than a name field "
        "of %d characters;\n"
        "      if the data file holds whole names, give "
        "--relaxed-names\n",
        whole.c_str(), number_, NMLNGTH);
  const long s = species_of(relaxed_ ? &wholenames_ : nullptr, *index_, whole, str);
  // A species named twice would stand for two tips of the tree.
  if (met_[s - 1]) throw twice((*names_)[s - 1], relaxed_);
  met_[s - 1] = 1;
  addnode(element, parent, s - 1, tiplengths_[s - 1]);
  if (relaxed_)
    tree_.leafname[element] = whole;
  else
    tree_.leafname[element].assign(str, MAXNCH);
}

// Stores a branch length at both ends of its branch.
void TreeReader::length(long element, double value) {
  if (!std::isfinite(value))
    throw vornix::InputError(vornix::format(
        "\nERROR: tree %ld has a branch length too large to hold (it "
        "reads as infinity);\n"
        "       no covariance can be estimated across it: rescale the "
        "tree\n",
        number_));
  lengths_++;
  if (value < 0.0) negative_++;
  FlatTree& t = tree_;
  t.vdown[element] = value;
  if (t.par[element] >= 0) t.vup[element] = value;
  if (t.istip[element]) tiplengths_[t.species[element]] = value;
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
    const long s = species_of(relaxed ? &whole : nullptr, index, leaf, leaf.c_str());
    if (taken[s - 1]) throw twice(names[s - 1], relaxed);
    taken[s - 1] = 1;
    bound.species[k] = s - 1;
  }
  for (std::size_t s = 0; s < names.size(); s++)
    if (!taken[s]) throw missing(names[s], relaxed);
  return bound;
}

}  // namespace ondrel

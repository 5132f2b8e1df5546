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

// The message of a leaf that names no species: its name field (the first
// MAXNCH characters, underscores read as blanks), or with relaxed names its
// whole name.
std::string unknown_text(const std::string& leaf, bool relaxed) {
  return relaxed ? "\n\nERROR: Cannot find species: " + leaf + " in data file\n\n"
                 : ::unknown_leaf_text(leaf);
}

std::unordered_map<std::string, long> wholeindex(
    const std::vector<std::string>& names) {
  std::unordered_map<std::string, long> index;
  for (std::size_t s = 0; s < names.size(); s++)
    index.emplace(name_key(names[s]), static_cast<long>(s) + 1);
  return index;
}

// The species (from 1) a leaf binds to, or 0 when none: with the index of
// whole names (the relaxed reading) by its whole name, else by its name
// field (MAXNCH characters).
long species_of(const std::unordered_map<std::string, long>* whole,
                const SpeciesIndex& index, const std::string& wholename,
                const char* field) {
  if (whole == nullptr) return index.find(field);
  auto found = whole->find(wholename);
  return found == whole->end() ? 0 : found->second;
}

// A leaf name field as a message shows it: up to its end, without the
// blanks that end it.
std::string trimmed(const std::string& field) {
  std::string name = field.substr(0, field.find('\0'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Items joined by ", " in lines of at most 78 characters, each led by
// `indent`.
std::string wrapped_list(const std::vector<std::string>& items, const std::string& indent) {
  std::string text, line = indent;
  for (std::size_t k = 0; k < items.size(); k++) {
    const std::string item = items[k] + (k + 1 < items.size() ? "," : "");
    if (line.size() > indent.size() && line.size() + 1 + item.size() > 78) {
      text += line + "\n";
      line = indent;
    }
    line += (line.size() > indent.size() ? " " : "") + item;
  }
  return text + line + "\n";
}

NameMismatchError mismatch_error(const NameMismatch& m, const std::string& firstleaf,
                                 const std::vector<std::string>& names, bool relaxed) {
  const std::string text = !m.leaves.empty()
                               ? unknown_text(firstleaf, relaxed)
                               : missing(names[static_cast<std::size_t>(m.species[0])], relaxed).text();
  return NameMismatchError(text, mismatch_details(m, names, relaxed));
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
  // Forks of one branch are told once the whole tree is read, so that the
  // leaves that name no species can all be told first.
  newick_.maxnodes = -1;
  newick_.unifok = 1;
  written_.clear();
  unknown_.clear();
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
  check_forks(spp);
  NameMismatch m;
  for (long k : unknown_) m.leaves.push_back(written_[static_cast<std::size_t>(k)]);
  for (long i = 0; i < spp; i++)
    if (!met_[i]) m.species.push_back(i);
  if (!m.empty() && !prune_)
    throw mismatch_error(m, unknown_.empty() ? std::string() : tree_.leafname[unknown_[0]],
                         names, relaxed_);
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

// A fork of one branch: a tree of more forks than its species allow (its
// leaves all name species), else a unifurcation.
void TreeReader::check_forks(long spp) const {
  const FlatTree& t = tree_;
  std::vector<long> branches(static_cast<std::size_t>(t.n), 0);
  long forks = 0;
  for (long k = 0; k < t.n; k++) {
    if (k > 0) branches[static_cast<std::size_t>(t.par[k])]++;
    if (!t.istip[k]) forks++;
  }
  for (long k = 0; k < t.n; k++)
    if (!t.istip[k] && branches[static_cast<std::size_t>(k)] < 2)
      throw vornix::InputError(unknown_.empty() && forks > spp - 1 ? ::too_many_nodes_text()
                                                                   : ::unifurcation_text());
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
  written_.emplace_back();
}

void TreeReader::fork(long element, long parent, long /*fork*/) {
  addnode(element, parent, -1, kUnwrittenLength);
}

// Binds the leaf to its species.
void TreeReader::leaf(long element, long parent, const char* str,
                      const std::string& whole) {
  if (!relaxed_ && hint_.empty() && index_->find(str) == 0 &&
      whole.size() > static_cast<std::size_t>(NMLNGTH))
    hint_ = vornix::format(
        "Hint: the leaf \"%s\" of tree %ld is longer than a name field "
        "of %d characters;\n"
        "      if the data file holds whole names, give "
        "--relaxed-names\n",
        whole.c_str(), number_, NMLNGTH);
  const long s = species_of(relaxed_ ? &wholenames_ : nullptr, *index_, whole, str);
  if (s > 0) {
    // A species named twice would stand for two tips of the tree; a leaf
    // that named no species before it is told first, as it was met first.
    if (met_[s - 1]) {
      if (!unknown_.empty())
        throw vornix::InputError(unknown_text(tree_.leafname[unknown_[0]], relaxed_));
      throw twice((*names_)[s - 1], relaxed_);
    }
    met_[s - 1] = 1;
    addnode(element, parent, s - 1, tiplengths_[s - 1]);
  } else {
    unknown_.push_back(element);
    addnode(element, parent, -1, kUnwrittenLength);
    tree_.istip[element] = 1;
  }
  if (relaxed_)
    tree_.leafname[element] = whole;
  else
    tree_.leafname[element].assign(str, MAXNCH);
  written_[static_cast<std::size_t>(element)] = newick_.written;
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
  if (t.istip[element] && t.species[element] >= 0) tiplengths_[t.species[element]] = value;
}

FlatTree bind_tips(const FlatTree& tree, const std::vector<std::string>& names, bool relaxed,
                   const std::vector<std::string>* written, NameMismatch* pruned) {
  if (tree.leafname.empty()) return tree;
  FlatTree bound = tree;
  const SpeciesIndex index(relaxed ? std::vector<std::string>() : names);
  const auto whole = relaxed ? wholeindex(names)
                             : std::unordered_map<std::string, long>();
  std::vector<char> taken(names.size(), 0), drop(static_cast<std::size_t>(bound.n), 0);
  NameMismatch m;
  long first = -1;  // the first leaf that names no species
  for (long k = 0; k < bound.n; k++) {
    if (!bound.istip[k]) continue;
    const std::string& leaf = bound.leafname[k];
    const long s = species_of(relaxed ? &whole : nullptr, index, leaf, leaf.c_str());
    if (s == 0) {
      if (first < 0) first = k;
      drop[static_cast<std::size_t>(k)] = 1;
      const auto at = static_cast<std::size_t>(k);
      m.leaves.push_back(written != nullptr && at < written->size() && !(*written)[at].empty()
                             ? (*written)[at]
                             : trimmed(leaf));
      bound.species[k] = -1;
      continue;
    }
    if (taken[s - 1]) {
      if (first >= 0) throw vornix::InputError(unknown_text(bound.leafname[first], relaxed));
      throw twice(names[s - 1], relaxed);
    }
    taken[s - 1] = 1;
    bound.species[k] = s - 1;
  }
  for (std::size_t s = 0; s < names.size(); s++)
    if (!taken[s]) m.species.push_back(static_cast<long>(s));
  if (m.empty()) return bound;
  const long kept = static_cast<long>(names.size() - m.species.size());
  // Pruning that leaves fewer than two species leaves nothing to estimate.
  if (pruned == nullptr || kept < 2)
    throw mismatch_error(m, first >= 0 ? bound.leafname[first] : std::string(), names, relaxed);
  *pruned = m;
  return m.leaves.empty() ? bound : prune_tips(bound, drop);
}

FlatTree prune_tips(const FlatTree& t, const std::vector<char>& drop) {
  const auto n = static_cast<std::size_t>(t.n);
  // Tips kept below each node, and branches of each that hold one.
  std::vector<long> tips(n, 0), branches(n, 0);
  for (std::size_t k = n; k-- > 0;) {
    if (t.istip[k]) tips[k] = drop[k] ? 0 : 1;
    if (k > 0 && tips[k] > 0) {
      tips[static_cast<std::size_t>(t.par[k])] += tips[k];
      branches[static_cast<std::size_t>(t.par[k])]++;
    }
  }
  // In pre-order, each node kept (a tip kept, a fork of two branches kept
  // or more) hangs from its nearest kept ancestor, by the lengths of the
  // branches between them added.
  FlatTree p;
  std::vector<long> at(n, -1), above(n, -1);  // new index; nearest kept ancestor
  std::vector<double> down(n, 0.0), up(n, 0.0);
  for (std::size_t k = 0; k < n; k++) {
    if (tips[k] == 0) continue;
    const long parent = k == 0 ? -1 : t.par[k];
    double d = t.vdown[k], u = t.vup[k];
    long anc = parent;
    if (parent >= 0 && at[static_cast<std::size_t>(parent)] < 0) {
      anc = above[static_cast<std::size_t>(parent)];
      d += down[static_cast<std::size_t>(parent)];
      u += down[static_cast<std::size_t>(parent)];
    }
    above[k] = anc;
    down[k] = d;
    up[k] = u;
    if (!t.istip[k] && branches[k] < 2) continue;  // replaced by its branch
    at[k] = p.n++;
    const bool root = anc < 0;
    p.par.push_back(root ? -1 : at[static_cast<std::size_t>(anc)]);
    p.istip.push_back(t.istip[k]);
    p.species.push_back(t.species[k]);
    p.vdown.push_back(root ? t.vdown[0] : d);
    p.vup.push_back(root ? 0.0 : u);
    p.leafname.push_back(k < t.leafname.size() ? t.leafname[k] : std::string());
  }
  finish_flat_tree(p);
  return p;
}

std::string mismatch_details(const NameMismatch& m, const std::vector<std::string>& names,
                             bool relaxed) {
  std::string d;
  const std::size_t nl = m.leaves.size(), ns = m.species.size();
  std::vector<std::string> leaves;
  for (const std::string& l : m.leaves) leaves.push_back(l.empty() ? "(a leaf with no name)" : l);
  if (nl > 0)
    d += vornix::format("  %zu lea%s of the tree name%s no species of the data:\n", nl,
                        nl == 1 ? "f" : "ves", nl == 1 ? "s" : "") +
         wrapped_list(leaves, "    ");
  if (ns > 0) {
    std::vector<std::string> shown;
    for (long s : m.species) shown.push_back(shownname(names[static_cast<std::size_t>(s)], relaxed));
    d += vornix::format("  %zu species of the data %s no leaf in the tree:\n", ns,
                        ns == 1 ? "has" : "have") +
         wrapped_list(shown, "    ");
  }
  return d;
}

}  // namespace ondrel

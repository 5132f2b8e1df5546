// The tree file as a text: NEXUS detection, counting and skipping trees.
#include "ondrel/model/tree_source.h"

#include <limits>

#include "vornix/error.h"
#include "vornix/nexus.h"

namespace ondrel {

namespace {

// The trees of the text up to tree number `limit` (1 for the first), in
// one pass: how many end in it (at most limit) and the position just after
// the last of them (0 when none does).  Brackets [...] may nest; a quoted
// label 'a;b' holds no end of tree ('' inside is a quote, and comes out
// right by leaving and entering the quotes again).
struct TreeEnds {
  long count = 0;
  std::size_t after = 0;
};

TreeEnds tree_ends(const std::string& text, long limit) {
  TreeEnds ends;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size() && ends.count < limit; i++) {
    const char c = text[i];
    if (quoted) {
      if (c == '\'') quoted = false;
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      if (depth > 0) depth--;
    } else if (depth == 0 && c == '\'') {
      quoted = true;
    } else if (depth == 0 && c == ';') {
      ends.count++;
      ends.after = i + 1;
    }
  }
  return ends;
}

std::string read_all(std::FILE* f, const std::string& name) {
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  if (std::ferror(f))
    throw vornix::InputError(vornix::format(
        "\nERROR: the tree file \"%s\" could not be read\n", name.c_str()));
  return text;
}

}  // namespace

long count_newick_trees(const std::string& text) {
  return tree_ends(text, std::numeric_limits<long>::max()).count;
}

std::string drop_newick_trees(const std::string& text, long skip) {
  if (skip <= 0) return text;
  const TreeEnds ends = tree_ends(text, skip);
  return ends.count < skip ? std::string() : text.substr(ends.after);
}

TreeText read_tree_text(std::FILE* f, const std::string& name, long skip) {
  TreeText t;
  std::string text = read_all(f, name);
  t.nexus = vornix::looks_like_nexus(text);
  if (t.nexus) {
    std::vector<vornix::NexusTree> trees;
    try {
      trees = vornix::read_nexus_trees(text);
    } catch (const vornix::InputError& e) {
      // The reader's message with the file it was about.
      std::string what = e.text();
      const std::string head = "NEXUS tree file";
      const std::size_t at = what.find(head);
      if (at != std::string::npos)
        what.insert(at + head.size(), " \"" + name + "\"");
      throw vornix::InputError(what);
    }
    t.total = static_cast<long>(trees.size());
    if (skip < t.total)
      t.newick = vornix::newick_lines(trees, static_cast<std::size_t>(skip));
  } else {
    t.total = count_newick_trees(text);
    t.newick = drop_newick_trees(text, skip);
  }
  if (skip > 0 && skip >= t.total)
    throw vornix::InputError(vornix::format(
        "\nERROR: --burnin-trees=%ld skips every tree: the tree file \"%s\" "
        "holds %ld tree%s\n",
        skip, name.c_str(), t.total, t.total == 1 ? "" : "s"));
  return t;
}

std::FILE* text_file(const std::string& text) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr ||
      std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    if (f != nullptr) std::fclose(f);
    throw vornix::InputError(
        "\nERROR: no temporary file could be made to hold the trees\n");
  }
  std::rewind(f);
  return f;
}

}  // namespace ondrel

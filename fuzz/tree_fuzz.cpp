// Fuzz target of the tree reader: the bytes after the first are intree.
// Before the trees, one of two small valid data sets is read (the first byte
// chooses which), and the tree storage is made as the model set-up makes it;
// then 1 to 4 trees are read in turn, as a run with several trees does.
// Every tree read without a fatal stop is walked from its root to check that
// it is a proper tree holding every species once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/data_state.h"

namespace {

using namespace ondrel;

struct dataset {
  bool continuous, discrete;
  const char* text;
};

// Names with blanks and underscores, one that fills the whole name field,
// and names that differ only after their tenth character in a tree.
const dataset datasets[] = {
    {false, true,
     "4 3\n"
     "Alpha     011\n"
     "Beta_b    1?0\n"
     "Gam ma    000\n"
     "Delta12345111\n"},
    {true, true,
     "6 2\n"
     "A         0.5 1.5\n"
     "B_b       -1 2e1\n"
     "C c       3 .25\n"
     "D         0 0\n"
     "Epsilon   1 1\n"
     "F         2 2\n"
     "6 2\n"
     "F         01\n"
     "A         1?\n"
     "B_b       00\n"
     "C c       11\n"
     "D         10\n"
     "Epsilon   ??\n"},
};

void maketree() {
  nonodes = 2 * spp - 1;
  alloctree(&curtree.nodep, nonodes);
  setuptree(&curtree, nonodes);
  allocview(&curtree, nonodes, chars);
}

// Releases every record of the node table, rings left open by a tree that
// was cut short included.
void releasetree() {
  pointarray t = curtree.nodep;
  for (long i = 0; i < spp; i++) {
    std::free(as_cont(t[i])->view);
    std::free(t[i]);
  }
  for (long i = spp; i < nonodes; i++) {
    node* start = t[i];
    node* p = start;
    while (p != nullptr) {
      node* after = p->next;
      std::free(as_cont(p)->view);
      std::free(p);
      p = after;
      if (p == start) break;
    }
  }
  std::free(t);
  curtree.nodep = nullptr;
  root = nullptr;
  grbg = nullptr;
}

// A tree read to its end: forks are closed rings of two or more branches,
// every branch leads somewhere and back, every species is a leaf exactly
// once, and every record has a value vector of chars values.
void checktree() {
  if (root == nullptr || root->tip || root->back != nullptr) std::abort();
  std::vector<char> seen(spp, 0);
  std::vector<node*> forks{root};
  long records = 0, limit = 4 * nonodes + 4;
  while (!forks.empty()) {
    node* f = forks.back();
    forks.pop_back();
    if (as_cont(f)->view == nullptr || as_cont(f)->totalleles != chars)
      std::abort();
    long branches = 0;
    for (node* q = f->next; q != f; q = q->next) {
      if (q == nullptr || ++records > limit) std::abort();
      if (as_cont(q)->view == nullptr) std::abort();
      node* c = q->back;
      if (c == nullptr || c->back != q) std::abort();
      branches++;
      if (c->tip) {
        long s = c->index - 1;
        if (s < 0 || s >= spp || curtree.nodep[s] != c || seen[s]) std::abort();
        if (as_cont(c)->view == nullptr || as_cont(c)->totalleles != chars)
          std::abort();
        seen[s] = 1;
      } else {
        forks.push_back(c);
      }
    }
    if (branches < 2) std::abort();
  }
  for (long s = 0; s < spp; s++)
    if (!seen[s]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  functions.new_node = cont_node_new;
  functions.tree_new = generic_tree_new;
  outfile = std::fopen("/dev/null", "w");
  if (outfile == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const dataset& d = datasets[data[0] & 1];
  const long trees = 1 + ((data[0] >> 1) & 3);

  fuzz::fresh_data(d.continuous, d.discrete, false);
  infile = fuzz::stream_of(reinterpret_cast<const std::uint8_t*>(d.text),
                           std::strlen(d.text));
  if (fuzz::read_data_set() != -2) std::abort();  // the data sets are valid
  std::fclose(infile);
  infile = nullptr;
  maketree();

  intree = fuzz::stream_of(data + 1, size - 1);
  firsttree = 1;
  for (jth = 1; jth <= trees; jth++) {
    if (fuzz::guarded(readthetree) != -2) break;
    checktree();
  }
  std::fclose(intree);
  intree = nullptr;
  releasetree();
  fuzz::release_data();
  jth = 0;
  return 0;
}

// Fuzz target of the tree reader: the bytes after the first are the tree
// file.  Before the trees, one of two small valid data sets is read (the
// first byte chooses which); then 1 to 4 trees are read in turn by one
// reader, as a run with several trees does.  Every tree read without a stop
// must be a proper tree holding every species once, and binding it to the
// species of the data set it was read with, or to the same species in
// another order, must give each leaf the same name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/data_state.h"
#include "ondrel/model/tree_reader.h"

namespace {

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

// A tree read to its end: nodes in pre-order under one root, forks of two
// or more branches, every species a tip exactly once.
void checktree(const FlatTree& t, long spp) {
  if (t.n < spp + 1 || t.n > 2 * spp - 1) std::abort();
  if (t.par[0] != -1 || t.istip[0]) std::abort();
  std::vector<char> seen(spp, 0);
  for (long k = 0; k < t.n; k++) {
    if (k > 0 && (t.par[k] < 0 || t.par[k] >= k || t.istip[t.par[k]]))
      std::abort();
    if (t.istip[k]) {
      const long s = t.species[k];
      if (s < 0 || s >= spp || seen[s]) std::abort();
      seen[s] = 1;
    } else if (t.kidend[k] - t.kidbeg[k] < 2) {
      std::abort();
    }
  }
  if (std::count(seen.begin(), seen.end(), 1) != spp) std::abort();
}

// Binding to the names the tree was read with changes nothing; bound to the
// same names in reverse order, every tip is on a row whose name its leaf
// name matches.
void checkbinding(const FlatTree& t, const std::vector<std::string>& names) {
  if (ondrel::bind_tips(t, names).species != t.species) std::abort();
  const std::vector<std::string> reversed(names.rbegin(), names.rend());
  FlatTree b;
  if (fuzz::guarded([&] { b = ondrel::bind_tips(t, reversed); }) != -2)
    return;
  for (long k = 0; k < t.n; k++)
    if (t.istip[k] &&
        scan_names({reversed[b.species[k]]}, t.leafname[k].c_str()) != 1)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const dataset& d = datasets[data[0] & 1];
  const long trees = 1 + ((data[0] >> 1) & 3);

  FILE* in = fuzz::stream_of(reinterpret_cast<const std::uint8_t*>(d.text),
                             std::strlen(d.text));
  ondrel::Dataset ds;
  // The data sets are valid.
  if (fuzz::read_data_sets(in, d.continuous, d.discrete, nullptr, 1, &ds) != -2)
    std::abort();
  std::fclose(in);

  FILE* intree = fuzz::stream_of(data + 1, size - 1);
  {
    ondrel::TreeReader reader(intree);
    for (long jth = 1; jth <= trees; jth++) {
      FlatTree t;
      if (fuzz::guarded([&] { t = reader.read(jth, ds.names()); }) != -2)
        break;
      checktree(t, ds.view().species);
      checkbinding(t, ds.names());
    }
  }
  std::fclose(intree);
  return 0;
}

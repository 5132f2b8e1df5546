// Reading speed of the data-set and tree readers on large simulated inputs:
// read_bench [SPECIES]  (default 200,000).  A data set of both kinds whose
// discrete rows come in the opposite order to the continuous rows, and its
// tree, balanced and as a caterpillar; then tree files of 1000 and 4000
// copies of a tree of 100 species, counted (as --trees=all counts them) and
// read tree by tree, whose times should grow as the number of trees.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/simulate.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/tree_reader.h"
#include "ondrel/model/tree_source.h"

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t) {
  return std::chrono::duration<double>(clk::now() - t).count();
}

FILE* tempwith(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// The data file with the rows of its second block (the discrete rows) in
// reverse order.
std::string reversedsecond(const std::string& infile) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : infile) {
    line += c;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  const long spp = std::atol(lines[0].c_str());
  std::string out;
  for (long i = 0; i <= spp + 1; i++) out += lines[i];
  for (long i = 2 * spp + 1; i > spp + 1; i--) out += lines[i];
  return out;
}

// Counts and reads every tree of a file of `copies` copies of one tree.
void manytrees(long copies) {
  sim::params sp;
  sp.species = 100;
  sp.ncont = 1;
  sp.ndisc = 0;
  sp.seed = 11;
  const sim::data d = sim::simulate(sp);
  FILE* in = tempwith(d.infile);
  const ondrel::Dataset data = ondrel::DataReader(in, true, false).read(1, nullptr);
  std::fclose(in);
  std::string text;
  for (long k = 0; k < copies; k++) text += d.intree;
  FILE* trees = tempwith(text);
  auto t0 = clk::now();
  const ondrel::TreeText counted = ondrel::read_tree_text(trees, "intree", 0);
  const double tcount = since(t0);
  std::rewind(trees);
  t0 = clk::now();
  ondrel::TreeReader reader(trees);
  for (long k = 1; k <= counted.total; k++) reader.read(k, data.names());
  const double tread = since(t0);
  std::fclose(trees);
  std::printf("%10ld  %-28s %10.3f\n", copies, "trees of 100 species, count", tcount);
  std::printf("%10ld  %-28s %10.3f\n", copies, "trees of 100 species, read", tread);
}

}  // namespace

int main(int argc, char** argv) {
  const long species = argc > 1 ? std::atol(argv[1]) : 200000;
  std::printf("%10s  %-28s %10s\n", "species", "input", "seconds");
  for (bool caterpillar : {false, true}) {
    sim::params sp;
    sp.species = species;
    sp.ncont = 2;
    sp.ndisc = 2;
    sp.seed = 7;
    sp.caterpillar = caterpillar;
    const sim::data d = sim::simulate(sp);
    FILE* in = tempwith(reversedsecond(d.infile));
    auto t0 = clk::now();
    ondrel::DataReader reader(in, true, true);
    const ondrel::Dataset data = reader.read(1, nullptr);
    const double tdata = since(t0);
    std::fclose(in);
    FILE* trees = tempwith(d.intree);
    t0 = clk::now();
    const FlatTree tree = ondrel::TreeReader(trees).read(1, data.names());
    const double ttree = since(t0);
    std::fclose(trees);
    t0 = clk::now();
    const FlatTree bound = ondrel::bind_tips(tree, data.names());
    const double tbind = since(t0);
    if (!caterpillar)
      std::printf("%10ld  %-28s %10.3f\n", species,
                  "data set, discrete reversed", tdata);
    std::printf("%10ld  %-28s %10.3f\n", species,
                caterpillar ? "tree, caterpillar" : "tree, balanced", ttree);
    std::printf("%10ld  %-28s %10.3f\n", species,
                caterpillar ? "binding, caterpillar" : "binding, balanced",
                tbind);
    if (bound.species != tree.species) return 1;
  }
  std::printf("%10s  %-28s %10s\n", "trees", "input", "seconds");
  for (long copies : {1000L, 4000L}) manytrees(copies);
  return 0;
}

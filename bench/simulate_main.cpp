// Writes infile and intree simulated under the model into the current
// directory: simulate SPECIES CONTINUOUS DISCRETE [SEED] [caterpillar]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/simulate.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    printf("usage: %s SPECIES CONTINUOUS DISCRETE [SEED] [caterpillar]\n",
           argv[0]);
    return 2;
  }
  sim::params sp;
  sp.species = atol(argv[1]);
  sp.ncont = atol(argv[2]);
  sp.ndisc = atol(argv[3]);
  if (argc > 4) sp.seed = static_cast<std::uint32_t>(strtoul(argv[4], nullptr, 10));
  sp.caterpillar = argc > 5 && strcmp(argv[5], "caterpillar") == 0;
  if (sp.species < 2 || sp.ncont < 0 || sp.ndisc < 0 || sp.ncont + sp.ndisc < 1) {
    printf("need at least 2 species and 1 character\n");
    return 2;
  }
  sim::data d = sim::simulate(sp);
  FILE* f = fopen("infile", "w");
  FILE* t = fopen("intree", "w");
  if (!f || !t) {
    printf("cannot write infile or intree here\n");
    return 1;
  }
  fputs(d.infile.c_str(), f);
  fputs(d.intree.c_str(), t);
  fclose(f);
  fclose(t);
  return 0;
}

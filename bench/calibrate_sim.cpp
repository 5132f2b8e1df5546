// Writes infile, intree and weights for one data set of the calibration of
// the test of independence:
//   calibrate_sim SPECIES CONTINUOUS DISCRETE SETS SEED RHO
// SETS gives each character's set as a string of 0 and 1 (continuous
// characters first, e.g. "001"); characters of one set have correlation 0.3,
// characters of different sets RHO (0: the null hypothesis).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/simulate.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::printf("usage: %s SPECIES CONTINUOUS DISCRETE SETS SEED RHO\n", argv[0]);
    return 2;
  }
  sim::params sp;
  sp.species = std::atol(argv[1]);
  sp.ncont = std::atol(argv[2]);
  sp.ndisc = std::atol(argv[3]);
  const std::string sets = argv[4];
  sp.seed = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const double rho = std::atof(argv[6]);
  const long c = sp.ncont + sp.ndisc;
  if (sp.species < 4 || c < 2 || static_cast<long>(sets.size()) != c) {
    std::printf("need at least 4 species, 2 characters and a set for each\n");
    return 2;
  }
  sp.cov.assign(static_cast<std::size_t>(c * c), 0.0);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++)
      sp.cov[i * c + j] = i == j ? 1.0 : (sets[i] == sets[j] ? 0.3 : rho);
  const sim::data d = sim::simulate(sp);
  FILE* f = std::fopen("infile", "w");
  FILE* t = std::fopen("intree", "w");
  FILE* w = std::fopen("weights", "w");
  if (!f || !t || !w) {
    std::printf("cannot write infile, intree or weights here\n");
    return 1;
  }
  std::fputs(d.infile.c_str(), f);
  std::fputs(d.intree.c_str(), t);
  std::fprintf(w, "%s\n", sets.c_str());
  std::fclose(f);
  std::fclose(t);
  std::fclose(w);
  return 0;
}

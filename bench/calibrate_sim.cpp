// Writes infile, intree and weights for one data set of the calibration of
// the test of independence:
//   calibrate_sim SPECIES CONTINUOUS DISCRETE SETS SEED RHO [CHOICE]...
// SETS gives each character's set as a string of 0 and 1 (continuous
// characters first, e.g. "001"); characters of one set have correlation 0.3,
// characters of different sets RHO (0: the null hypothesis).  The CHOICEs:
//   yule       a pure-birth tree of height 1 instead of the random tree
//   rare       every binary character's liability starts at -0.84 at the
//              root (state 1 in about 20% of species), and the data set
//              must show state 1 in 15-25% of species for each
//   missing=X  a share X of the binary states unknown
// With any CHOICE, a data set in which a binary character does not show
// both states (or misses the share `rare` asks for) is drawn again from
// the next seed of its own sequence; without, the data set is the one of
// SEED as it comes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/simulate.h"

namespace {

// Whether every binary character of the data file shows both states, each
// within [low, high] as a share of the species whose state is known.
bool acceptable(const std::string& infile, long species, long ncont, long ndisc,
                double low, double high) {
  // The discrete set is the last `species` rows; each row is a 10-character
  // name and then the states.
  std::size_t at = infile.size();
  for (long s = 0; s <= species; s++) at = infile.rfind('\n', at - 1);
  const char* p = infile.c_str() + at + 1;
  std::vector<long> ones(ndisc, 0), known(ndisc, 0);
  for (long s = 0; s < species; s++) {
    const char* e = std::strchr(p, '\n');
    for (long i = 0; i < ndisc; i++) {
      const char v = p[10 + i];
      if (v == '?') continue;
      known[i]++;
      if (v == '1') ones[i]++;
    }
    p = e + 1;
  }
  (void)ncont;
  for (long i = 0; i < ndisc; i++) {
    if (ones[i] == 0 || ones[i] == known[i]) return false;
    const double share = static_cast<double>(ones[i]) / static_cast<double>(known[i]);
    if (share < low || share > high) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::printf("usage: %s SPECIES CONTINUOUS DISCRETE SETS SEED RHO"
                " [yule] [rare] [missing=X]\n", argv[0]);
    return 2;
  }
  sim::params sp;
  sp.species = std::atol(argv[1]);
  sp.ncont = std::atol(argv[2]);
  sp.ndisc = std::atol(argv[3]);
  const std::string sets = argv[4];
  const std::uint32_t seed = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const double rho = std::atof(argv[6]);
  bool rare = false;
  for (int a = 7; a < argc; a++) {
    if (std::strcmp(argv[a], "yule") == 0) {
      sp.yule = true;
    } else if (std::strcmp(argv[a], "rare") == 0) {
      rare = true;
    } else if (std::strncmp(argv[a], "missing=", 8) == 0) {
      sp.missing = std::atof(argv[a] + 8);
    } else {
      std::printf("unknown choice %s\n", argv[a]);
      return 2;
    }
  }
  const bool checked = argc > 7;
  const long c = sp.ncont + sp.ndisc;
  if (sp.species < 4 || c < 2 || static_cast<long>(sets.size()) != c) {
    std::printf("need at least 4 species, 2 characters and a set for each\n");
    return 2;
  }
  sp.cov.assign(static_cast<std::size_t>(c * c), 0.0);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++)
      sp.cov[i * c + j] = i == j ? 1.0 : (sets[i] == sets[j] ? 0.3 : rho);
  if (rare) {
    sp.root.assign(static_cast<std::size_t>(c), 0.0);
    for (long i = sp.ncont; i < c; i++) sp.root[i] = -0.84;
  }
  sim::data d;
  for (std::uint32_t attempt = 0;; attempt++) {
    sp.seed = seed + 2u * 1000003u * attempt;
    d = sim::simulate(sp);
    if (!checked || sp.ndisc == 0) break;
    if (acceptable(d.infile, sp.species, sp.ncont, sp.ndisc, rare ? 0.15 : 0.0, rare ? 0.25 : 1.0))
      break;
    if (attempt == 10000) {
      std::printf("no acceptable data set in 10000 attempts\n");
      return 1;
    }
  }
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

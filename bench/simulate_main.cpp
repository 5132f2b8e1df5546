// Writes infile and intree simulated under the model into the current
// directory: simulate SPECIES CONTINUOUS DISCRETE [SEED] [random|caterpillar|yule]
// [COVARIANCE]; COVARIANCE is the lower triangle of the characters'
// covariance row by row, separated by commas (default 1 on the diagonal,
// 0.5 elsewhere); yule is a pure-birth tree of height 1.  [THRESHOLDS] gives
// each discrete character's thresholds, the characters separated by ';'
// and the thresholds by ',' (a character left empty is binary), e.g.
// "0,0.8;" for three states and then a binary character.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/simulate.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    printf("usage: %s SPECIES CONTINUOUS DISCRETE [SEED] [random|caterpillar|yule]"
           " [COVARIANCE]\n",
           argv[0]);
    return 2;
  }
  sim::params sp;
  sp.species = atol(argv[1]);
  sp.ncont = atol(argv[2]);
  sp.ndisc = atol(argv[3]);
  if (argc > 4) sp.seed = static_cast<std::uint32_t>(strtoul(argv[4], nullptr, 10));
  sp.caterpillar = argc > 5 && strcmp(argv[5], "caterpillar") == 0;
  sp.yule = argc > 5 && strcmp(argv[5], "yule") == 0;
  if (argc > 6) {
    const long c = sp.ncont + sp.ndisc;
    std::vector<double> lower;
    for (const char* p = argv[6]; *p != '\0';) {
      char* end = nullptr;
      lower.push_back(strtod(p, &end));
      if (end == p) break;
      p = (*end == ',') ? end + 1 : end;
    }
    if (static_cast<long>(lower.size()) != c * (c + 1) / 2) {
      printf("the covariance needs %ld numbers (its lower triangle)\n", c * (c + 1) / 2);
      return 2;
    }
    sp.cov.assign(c * c, 0.0);
    std::size_t k = 0;
    for (long i = 0; i < c; i++)
      for (long j = 0; j <= i; j++) sp.cov[i * c + j] = sp.cov[j * c + i] = lower[k++];
  }
  if (argc > 7) {
    std::vector<double> cur;
    for (const char* p = argv[7];; p++) {
      if (*p == ';' || *p == '\0') {
        sp.thresholds.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
        continue;
      }
      char* end = nullptr;
      cur.push_back(strtod(p, &end));
      if (end == p) break;
      p = end;
      if (*p != ',') p--;
    }
  }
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

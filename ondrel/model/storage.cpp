// The tree records of a run: one per species and the forks' rings, made
// once the first data set gives the species count.
#include <cstdlib>

#include "ondrel/ondrel.h"

namespace ondrel {

void allocthings() {
  nonodes = 2 * spp - 1;
  alloctree(&curtree.nodep, nonodes);
  setuptree(&curtree, nonodes);
  allocview(&curtree, nonodes, chars);
}

void freethings() {
  if (discrete && yy != nullptr) {
    for (long i = 0; i < spp; i++) free(yy[i]);
    free(yy);
    yy = nullptr;
  }
  if (curtree.nodep != nullptr) {
    freeview(&curtree, 2 * spp - 1);
    freetree(&curtree.nodep, 2 * spp - 1);
    curtree.nodep = nullptr;
  }
}

}  // namespace ondrel

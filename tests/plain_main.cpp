// The program with its chains run on the tree records instead of the
// flattened tree: the reference the fast form is checked against.
#include "ondrel/engine/kernel.h"

int main(int argc, char** argv) {
  ondrel::plainkernel = 1;
  return ondrel::ondrel_run(argc, argv);
}

// Start-up of the shared library.
#include "vornix/vornix.h"

boolean startup_ibmpc = 0, startup_ansi = 1, startup_clear = 1;

void init(int, char**, initdata* ini) {
  install_crash_handler();
  if (startup_clear) cleerhome(startup_ibmpc, startup_ansi);
  // Hooks the program leaves empty get the library's plain constructors.
  functions = *ini;
  if (functions.new_node == nullptr) functions.new_node = generic_new_node;
  if (functions.tree_new == nullptr) functions.tree_new = generic_tree_new;
}

// Start-up of the shared library.
#include "vornix/vornix.h"

boolean startup_ibmpc = 0, startup_ansi = 1, startup_clear = 1;

void init(int, char**) {
  install_crash_handler();
  if (startup_clear) cleerhome(startup_ibmpc, startup_ansi);
}

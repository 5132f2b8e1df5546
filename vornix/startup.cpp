// Start-up of the shared library.
#include "vornix/startup.h"

#include "vornix/vornix.h"

void init(bool clear, bool ibmpc, bool ansi) {
  install_crash_handler();
  if (clear) cleerhome(ibmpc, ansi);
}

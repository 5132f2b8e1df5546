// The program: one run, and the one place where a fatal condition ends it.
#include <cstdio>

#include "ondrel/ondrel.h"
#include "vornix/error.h"

int main(int argc, char** argv) {
  try {
    return ondrel::ondrel_run(argc, argv);
  } catch (const vornix::EarlyExit& e) {
    std::fflush(stdout);
    return e.status;
  } catch (const vornix::Error& e) {
    std::fwrite(e.text().data(), 1, e.text().size(), stdout);
    std::fflush(stdout);
    if (outfile != nullptr) std::fflush(outfile);
    return e.status() & 0xff;
  }
}

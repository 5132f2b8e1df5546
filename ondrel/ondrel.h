// The program unit: the run.
#pragma once

#include "cont/cont.h"
#include "vornix/vornix.h"

namespace ondrel {

// ---- Run loop -----------------------------------------------------------
// The whole run; returns the exit status of a complete run (0).
class Cluster;
int ondrel_run(int argc, char** argv, Cluster& cluster);

}  // namespace ondrel

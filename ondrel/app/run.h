// The whole run: the options, the files, the settings, every case, the end.
#pragma once

namespace ondrel {

class Cluster;

// Returns the exit status of a complete run (0); a fatal condition is
// thrown as a vornix::Error for `main` to report.
int ondrel_run(int argc, char** argv, Cluster& cluster);

}  // namespace ondrel

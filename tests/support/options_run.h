// Running the built program with command-line arguments: the names the
// option tests use for the one runner of support/e2e.h, and their inputs.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace optrun {

using Args = std::vector<std::string>;

using e2e::Stdin;

inline void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The program run with command-line arguments (the one runner of e2e.h).
inline e2e::Result run(const e2e::Files& files, const Args& args,
                       const std::string& input = "",
                       Stdin mode = Stdin::text,
                       const std::string& program = ONDREL_BINARY) {
  return e2e::run(files, args, input, mode, program);
}

// The small valid inputs of the schedule tests: four data sets of five
// species, four trees, and the partition {1, 2} | {3}.
inline e2e::Files scheduleinputs() {
  return {{"infile", e2e::fixture("schedule/infile")},
          {"intree", e2e::fixture("schedule/intree")},
          {"weights", e2e::fixture("schedule/weights")}};
}

}  // namespace optrun

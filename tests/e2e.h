// Running the built program end to end: a temporary working directory with
// the input files, a scripted standard input, and the captured standard
// output, outfile and exit status.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace e2e {

struct Result {
  int status = -1;          // exit status, or 128 + signal number
  std::string out;          // standard output
  std::string outfile;      // content of ./outfile after the run ("" if none)
  std::string dir;          // the working directory (kept for inspection)
  std::string file(const std::string& name) const;  // any file in dir
  std::shared_ptr<void> cleanup;  // removes dir when the last copy goes
};

// Files to place in the working directory, name -> content.
using Files = std::map<std::string, std::string>;

// Runs `binary` (default: the 64- or 32-bit program of this build) in a fresh
// temporary directory holding `files`, with `input` on standard input.
Result run(const Files& files, const std::string& input,
           const std::string& binary = ONDREL_BINARY);

// Reads a whole file; "" when it does not exist.
std::string slurp(const std::string& path);
// Reads a fixture from tests/data.
std::string fixture(const std::string& relpath);

}  // namespace e2e

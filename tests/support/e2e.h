// Running the built program end to end: a temporary working directory with
// the input files, a scripted standard input, and the captured standard
// output, outfile and exit status.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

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

// What standard input is: the text given, /dev/null, or closed.
enum class Stdin { text, devnull, closed };

// Runs `program` (default: the 64- or 32-bit program of this build) with
// `args` in a fresh temporary directory holding `files`, with `input` on
// standard input; standard error is kept in the file .stderr.
Result run(const Files& files, const std::vector<std::string>& args,
           const std::string& input = "", Stdin mode = Stdin::text,
           const std::string& program = ONDREL_BINARY);
// The same with no arguments.
inline Result run(const Files& files, const std::string& input,
                  const std::string& binary = ONDREL_BINARY) {
  return run(files, {}, input, Stdin::text, binary);
}

// n copies of s, one after another.
std::string repeat(const std::string& s, int n);
// A results file without the lines that hold times (which differ from run
// to run) or the report's name.
std::string withouttimes(const std::string& json);

// Reads a whole file; "" when it does not exist.
std::string slurp(const std::string& path);
// Reads a fixture from tests/data.
std::string fixture(const std::string& relpath);

}  // namespace e2e

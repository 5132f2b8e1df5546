// Running the built program with command-line arguments, in a fresh
// temporary directory, with standard input from a text, from /dev/null or
// closed.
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

#include "e2e.h"

namespace optrun {

using Args = std::vector<std::string>;

enum class Stdin { text, devnull, closed };

inline std::string shellquote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

inline void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Runs the program in a fresh directory holding `files`; the directory goes
// when the last copy of the result does.
inline e2e::Result run(const e2e::Files& files, const Args& args,
                       const std::string& input = "",
                       Stdin mode = Stdin::text,
                       const std::string& program = ONDREL_BINARY) {
  char tmpl[] = "/tmp/ondrel-opt-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  const std::string dir = tmpl;
  e2e::Result r;
  r.dir = dir;
  r.cleanup = std::shared_ptr<void>(nullptr, [dir](void*) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  for (const auto& f : files) spit(dir + "/" + f.first, f.second);
  std::string cmd = "cd " + shellquote(dir) + " && " + shellquote(program);
  for (const std::string& a : args) cmd += " " + shellquote(a);
  switch (mode) {
    case Stdin::text:
      spit(dir + "/.stdin", input);
      cmd += " < .stdin";
      break;
    case Stdin::devnull:
      cmd += " < /dev/null";
      break;
    case Stdin::closed:
      cmd += " <&-";
      break;
  }
  cmd += " > .stdout 2> .stderr";
  int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc))
    r.status = WEXITSTATUS(rc);
  else if (WIFSIGNALED(rc))
    r.status = 128 + WTERMSIG(rc);
  r.out = e2e::slurp(dir + "/.stdout");
  r.outfile = e2e::slurp(dir + "/outfile");
  return r;
}

// The small valid inputs of the schedule tests: four data sets of five
// species, four trees, and the partition {1, 2} | {3}.
inline e2e::Files scheduleinputs() {
  return {{"infile", e2e::fixture("schedule/infile")},
          {"intree", e2e::fixture("schedule/intree")},
          {"weights", e2e::fixture("schedule/weights")}};
}

}  // namespace optrun

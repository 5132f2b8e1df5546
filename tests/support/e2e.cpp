/*
 * Runs a program through the shell in a fresh temporary folder and gathers what it leaves there.
 * run() writes the input files first, then builds one quoted command line whose redirections catch
 * both output streams, and reads the results back only after the command has ended. The Result
 * shares ownership of the folder, so file() works as long as a copy of it lives.
 */
#include "support/e2e.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one look the same to the caller.
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

std::string withouttimes(const std::string& json) {
  std::string out, line;
  for (char ch : json) {
    line += ch;
    // Lines are judged whole, at their line end; a last line without one is kept whatever it
    // holds.
    if (ch != '\n') continue;
    if (line.find("seconds") == std::string::npos &&
        line.find("\"outfile\"") == std::string::npos)
      out += line;
    line.clear();
  }
  return out + line;
}

std::string fixture(const std::string& relpath) {
  return slurp(std::string(ONDREL_TESTDATA) + "/" + relpath);
}

std::string Result::file(const std::string& name) const {
  return slurp(dir + "/" + name);
}

static void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

namespace {

std::string shellquote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

Result run(const Files& files, const std::vector<std::string>& args,
           const std::string& input, Stdin mode, const std::string& program) {
  char tmpl[] = "/tmp/ondrel-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  Result r;
  r.dir = tmpl;
  const std::string dir = r.dir;
  // The pointer is null, but the deleter still runs when the last owner goes. It holds its own
  // copy of the path, and the error code keeps remove_all from throwing there.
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
  // This is a wait status, not an exit code; if neither branch applies, status stays -1.
  const int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc))
    r.status = WEXITSTATUS(rc);
  else if (WIFSIGNALED(rc))
    r.status = 128 + WTERMSIG(rc);
  r.out = slurp(dir + "/.stdout");
  r.outfile = slurp(dir + "/outfile");
  return r;
}

}  // namespace e2e

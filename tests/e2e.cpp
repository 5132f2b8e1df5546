/*
 * Runs a program through the shell in a temporary directory of its own and collects what it leaves
 * there. run writes the input files and the scripted input, redirects the output streams to dot
 * files, then reads standard output and outfile back. Copies of the Result share the directory.
 */
#include "e2e.h"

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
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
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

Result run(const Files& files, const std::string& input,
           const std::string& binary) {
  char tmpl[] = "/tmp/ondrel-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  Result r;
  r.dir = tmpl;
  std::string dir = r.dir;
  // The pointer is null, yet its deleter still runs at the last release; the error code keeps a
  // failed removal from throwing.
  r.cleanup = std::shared_ptr<void>(nullptr, [dir](void*) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  for (const auto& f : files) spit(r.dir + "/" + f.first, f.second);
  spit(r.dir + "/.stdin", input);
  std::string cmd = "cd '" + r.dir + "' && '" + binary +
                    "' < .stdin > .stdout 2> .stderr";
  int rc = std::system(cmd.c_str());
  // Death by signal 9 gives 137; if neither case holds, status stays -1.
  if (WIFEXITED(rc))
    r.status = WEXITSTATUS(rc);
  else if (WIFSIGNALED(rc))
    r.status = 128 + WTERMSIG(rc);
  r.out = slurp(r.dir + "/.stdout");
  r.outfile = slurp(r.dir + "/outfile");
  return r;
}

}  // namespace e2e

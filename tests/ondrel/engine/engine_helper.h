// Small helpers for unit tests of the matrix routines, the engine and the
// report: square matrices written as lists of rows, and a scratch output
// file whose content can be read back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ondrel/math/matrix.h"

namespace testutil {

// A matrix written as a list of rows: Square{{1, 0.5}, {0.5, 2}}.
using Square = ondrel::Matrix;

// Room for an eigen decomposition of order n, and a scratch report file.
class Engine {
 public:
  explicit Engine(long n)
      : eigvecs(n), eig(static_cast<std::size_t>(n) + 1, 0.0),
        out(std::tmpfile()) {}
  ~Engine() {
    if (out) std::fclose(out);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Everything written to out so far.
  std::string output() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, got);
    std::fseek(out, 0, SEEK_END);  // ready for further writing
    return text;
  }

  Square eigvecs;
  std::vector<double> eig;
  FILE* out;
};

}  // namespace testutil

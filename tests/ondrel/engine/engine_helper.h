// Small helpers for unit tests of the engine's matrix routines and reports:
// square matrices held as row pointers, and a scope that sizes the engine's
// globals and sends outfile to a temporary file.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"

namespace testutil {

// An n x n matrix of doubles with row pointers, as the engine's `matrix`.
class Square {
 public:
  explicit Square(long n = 0) { resize(n); }
  Square(std::initializer_list<std::initializer_list<double>> rows) {
    resize((long)rows.size());
    long i = 0;
    for (const auto& r : rows) {
      long j = 0;
      for (double v : r) rows_[i][j++] = v;
      i++;
    }
  }
  Square(const Square& o) { *this = o; }
  Square& operator=(const Square& o) {
    if (this != &o) {
      data_ = o.data_;
      n_ = o.n_;
      rebuild();
    }
    return *this;
  }
  void resize(long n) {
    n_ = n;
    data_.assign((size_t)(n * n), 0.0);
    rebuild();
  }
  long n() const { return n_; }
  double** rows() { return rows_.data(); }
  double* operator[](long i) { return rows_[i]; }
  const double* operator[](long i) const { return rows_[i]; }
  static Square identity(long n) {
    Square s(n);
    for (long i = 0; i < n; i++) s[i][i] = 1.0;
    return s;
  }

 private:
  void rebuild() {
    rows_.resize((size_t)n_ + 1);  // never empty, so data() is valid
    for (long i = 0; i < n_; i++) rows_[i] = data_.data() + i * n_;
  }
  long n_ = 0;
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// Sizes the engine for `n` characters (n1 continuous, the rest discrete)
// with its own storage for the matrices and vectors the report, the test
// and the eigen decomposition use; outfile goes to a temporary file.
class Engine {
 public:
  Engine(long n, long n1 = -1) {
    if (n1 < 0) n1 = n;
    saved_outfile_ = outfile;
    ondrel::chars = n;
    ondrel::chars1 = n1;
    ondrel::chars2 = n - n1;
    ondrel::continuous = n1 > 0;
    ondrel::discrete = n - n1 > 0;
    for (Square* s : {&MM, &BB, &eigvecs, &MM0, &MM1, &FF}) s->resize(n);
    eig.assign((size_t)n + 1, 0.0);
    eigorder.assign((size_t)n + 1, 0);
    weights.assign((size_t)n + 1, 0);
    ondrel::MM = MM.rows();
    ondrel::BB = BB.rows();
    ondrel::eigvecs = eigvecs.rows();
    ondrel::MM0 = MM0.rows();
    ondrel::MM1 = MM1.rows();
    ondrel::FF = FF.rows();
    ondrel::eig = eig.data();
    ondrel::eigorder = eigorder.data();
    ondrel::weightarray = weights.data();
    outfile = std::tmpfile();
  }
  ~Engine() {
    if (outfile) std::fclose(outfile);
    outfile = saved_outfile_;
    ondrel::MM = ondrel::BB = ondrel::eigvecs = nullptr;
    ondrel::MM0 = ondrel::MM1 = ondrel::FF = nullptr;
    ondrel::eig = nullptr;
    ondrel::eigorder = ondrel::weightarray = nullptr;
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Everything written to outfile so far.
  std::string output() {
    std::fflush(outfile);
    std::rewind(outfile);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, outfile)) > 0)
      text.append(buf, got);
    std::fseek(outfile, 0, SEEK_END);  // ready for further writing
    return text;
  }

  Square MM, BB, eigvecs, MM0, MM1, FF;
  std::vector<double> eig;
  std::vector<long> eigorder, weights;

 private:
  FILE* saved_outfile_;
};

}  // namespace testutil

// The report of a case on the output file: per pass the covariance matrix,
// the transform from independent variables, the variances of the
// independent variables and the transform to them; with the test, the block
// with twice the log likelihood ratio.
#pragma once

#include <cstdio>

#include "ondrel/engine/result.h"
#include "ondrel/math/matrix.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

// Writes the n x n matrix m with numbered columns and rows, six values to a
// line.
void report_matrix(FILE* out, const Matrix& m);
// A warning for non-finite estimates also goes to term.
void report_pass(FILE* out, const Settings& st, const DatasetView& data,
                 const PassResult& pass, FILE* term = stdout);
void report_test(FILE* out, const TestResult& test, FILE* term = stdout);

// The report as an observer of the engine.  Non-finite estimates also get a
// warning on the terminal.
class ReportWriter : public EngineObserver {
 public:
  ReportWriter(FILE* out, const Settings& st, const DatasetView& data,
               FILE* term = stdout)
      : out_(out), term_(term), st_(st), data_(data) {}
  void pass_finished(const PassResult& pass) override {
    report_pass(out_, st_, data_, pass, term_);
  }
  void test_finished(const TestResult& test) override {
    report_test(out_, test, term_);
  }

 private:
  FILE* out_;
  FILE* term_;
  const Settings& st_;
  const DatasetView& data_;
};

}  // namespace ondrel

/*
 * Checks the text that report_matrix and report_pass write for matrices and passes. The tests of
 * whole reports go through reportpass, which builds a pass from two matrices, decomposes it,
 * reports it to the output of an Engine and hands the pass back, so that printed text can be held
 * against computed numbers. Expected text comes from literals, from fixture files, or from
 * columnline, which rebuilds the column numbering and is itself checked against a literal. For the
 * mixed data set the numbers are also parsed back out of the report and tested as eigenvalues and
 * eigenvectors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "ondrel/engine/case.h"
#include "ondrel/engine/engine_helper.h"
#include "ondrel/out/report.h"

using testutil::Engine;
using testutil::Square;

namespace {

// The report of a pass with the covariance mm and the transform bb, for n
// characters of which n1 are continuous; returns the pass, decomposed.
ondrel::PassResult reportpass(Engine& e, long n, long n1, const Square& mm,
                              const Square& bb, bool constrained = false) {
  ondrel::Settings st;
  // The kinds follow from the counts: n = 3 with n1 = 2 sets both flags, n1 = 0 leaves only
  // discrete, n1 = n only continuous.
  st.continuous = n1 > 0;
  st.discrete = n > n1;
  ondrel::DatasetView data;
  data.chars1 = n1;
  data.chars2 = n - n1;
  ondrel::PassResult pass;
  pass.constrained = constrained;
  pass.covariance = mm;
  pass.transform = bb;
  // Up to here the pass holds just its covariance and transform. The eigenvectors and variances
  // that the tests read from the returned pass come from this call, so it stays ahead of the
  // report.
  ondrel::decompose(pass);
  ondrel::report_pass(e.out, st, data, pass);
  return pass;
}

// The column-number line and the blank line of an n x n matrix, built
// from the layout rules independently of the report.
std::string columnline(long n) {
  // Seven spaces, then a field of 11 characters per column, so the 1 of the first column stands
  // after 13 spaces.
  std::string s = "       ";
  char buf[32];
  for (long j = 1; j <= n; j++) {
    // Breaks before columns 7 and 13, not after 6 and 12, so a matrix of exactly six columns gets
    // no empty continuation line. The new line is indented by eight spaces, one more than the
    // first.
    if (j > 1 && (j - 1) % 6 == 0) s += "\n        ";
    std::snprintf(buf, sizeof buf, "     %2ld    ", j);
    s += buf;
  }
  // The first newline ends the numbers, whose last field keeps its four trailing spaces; the
  // second makes the blank line.
  return s + "\n\n";
}

}  // namespace

TEST(Reportmatrix, SixColumnsNeedNoContinuationLines) {
  Engine e(6);
  Square q(6);
  // Multiples of a quarter are exact in binary, so five decimals print them without rounding: from
  // 0 / 4 - 3 = -3.00000 to 35 / 4 - 3 = 5.75000.
  for (long i = 0; i < 6; i++)
    for (long j = 0; j < 6; j++) q[i][j] = (double)(i * 6 + j) / 4.0 - 3.0;
  ondrel::report_matrix(e.out, q);
  std::string want =
      "             1          2          3          4          5          6"
      "    \n\n";
  want +=
      "  1      -3.00000   -2.75000   -2.50000   -2.25000   -2.00000   -1.75000\n"
      "  2      -1.50000   -1.25000   -1.00000   -0.75000   -0.50000   -0.25000\n"
      "  3       0.00000    0.25000    0.50000    0.75000    1.00000    1.25000\n"
      "  4       1.50000    1.75000    2.00000    2.25000    2.50000    2.75000\n"
      "  5       3.00000    3.25000    3.50000    3.75000    4.00000    4.25000\n"
      "  6       4.50000    4.75000    5.00000    5.25000    5.50000    5.75000\n"
      "\n\n";
  EXPECT_EQ(e.output(), want);
}

TEST(Reportmatrix, SevenColumnsWrapAfterSix) {
  Engine e(7);
  Square q = Square::identity(7);
  q[0][6] = 12345.678901;  // wider numbers widen their fields
  // The sign of a negative zero must survive: row 7 starts with -0.00000.
  q[6][0] = -0.0;
  ondrel::report_matrix(e.out, q);
  std::string want =
      "             1          2          3          4          5          6"
      "    \n"
      "              7    \n\n";
  // Ties columnline to a text written out by hand, since other tests use it as their expected
  // heading.
  EXPECT_EQ(columnline(7), want);
  // Each entry is one matrix row on two lines, six columns and then the seventh alone.
  const char* rows[] = {
      "  1       1.00000    0.00000    0.00000    0.00000    0.00000    0.00000\n"
      "        12345.67890\n",
      "  2       0.00000    1.00000    0.00000    0.00000    0.00000    0.00000\n"
      "           0.00000\n",
      "  3       0.00000    0.00000    1.00000    0.00000    0.00000    0.00000\n"
      "           0.00000\n",
      "  4       0.00000    0.00000    0.00000    1.00000    0.00000    0.00000\n"
      "           0.00000\n",
      "  5       0.00000    0.00000    0.00000    0.00000    1.00000    0.00000\n"
      "           0.00000\n",
      "  6       0.00000    0.00000    0.00000    0.00000    0.00000    1.00000\n"
      "           0.00000\n",
      "  7      -0.00000    0.00000    0.00000    0.00000    0.00000    0.00000\n"
      "           1.00000\n"};
  for (const char* r : rows) want += r;
  want += "\n\n";
  EXPECT_EQ(e.output(), want);
}

TEST(Reportmatrix, ColumnNumbersWrapEverySix) {
  Engine e(13);
  // Only the numbering is looked at here, so the values in the matrix do not matter.
  ondrel::report_matrix(e.out, Square(13));
  std::string out = e.output();
  EXPECT_EQ(out.substr(0, columnline(13).size()), columnline(13));
  // Thirteen columns take three lines: 1 to 6, 7 to 12, and 13 alone. The two-digit number fills
  // its field, so it has one space fewer before it than the 7.
  EXPECT_NE(out.find("\n              7    "), std::string::npos);
  EXPECT_NE(out.find("\n             13    \n\n"), std::string::npos);
}

// Whole reports compared with their expected texts.
TEST(Reportall, OneContinuousCharacter) {
  Engine e(1);
  ondrel::PassResult p =
      reportpass(e, 1, 1, Square{{2.5}}, Square{{std::sqrt(2.5)}});
  EXPECT_EQ(e.output(), e2e::fixture("report/one_continuous.txt"));
  EXPECT_EQ(p.eigenvectors[0][0], 1.0);
}

TEST(Reportall, DiscreteOnlyDiagonalPrintsNegativeZero) {
  // The eigenvectors of the diagonal matrix change sign in the one sweep
  // that it receives; one of the zeros becomes -0 and prints with its sign.
  Engine e(2);
  ondrel::PassResult p =
      reportpass(e, 2, 0, Square{{1, 0}, {0, 3}},
                 Square{{1, 0}, {0, std::sqrt(3.0)}});
  EXPECT_EQ(e.output(), e2e::fixture("report/discrete_diagonal.txt"));
  // The eigenvectors as rows, largest eigenvalue first.
  EXPECT_EQ(p.eigenvectors[0][1], -1.0);
  // The variances are sorted downwards, 3 before 1, although the matrix has them the other way
  // round. Row 0 therefore belongs to the second character and has its entry at index 1, row 1 at
  // index 0.
  EXPECT_EQ(p.eigenvectors[1][0], -1.0);
  EXPECT_EQ(p.variances[0], 3.0);
  EXPECT_EQ(p.variances[1], 1.0);
}

TEST(Reportall, BothKindsOfCharacters) {
  Engine e(3);
  // Symmetric with trace 1 + 2 + 1 = 4, which is what the three variances must add up to below.
  Square mm{{1, 0.5, 0.2}, {0.5, 2, 0.3}, {0.2, 0.3, 1}};
  ondrel::PassResult p = reportpass(e, 3, 2, mm, Square::identity(3));
  std::string out = e.output();
  std::string prefix = e2e::fixture("report/both_prefix.txt");
  ASSERT_EQ(out.substr(0, prefix.size()), prefix);

  // The rest: the transform, the variance table largest first, and the
  // eigenvectors, checked against the matrix at the printed precision.
  std::string rest = out.substr(prefix.size());
  std::string table =
      "   For            Variance of\n"
      "   variable       its change\n"
      "   --------       -----------\n";
  // The position is used as an offset for parsing, so a missing table has to end the test here.
  size_t t = rest.find(table);
  ASSERT_NE(t, std::string::npos);
  std::istringstream in(rest.substr(t + table.size()));
  double lambda[3];
  for (long k = 0; k < 3; k++) {
    long number;
    in >> number >> lambda[k];
    EXPECT_EQ(number, k + 1);
  }
  EXPECT_GT(lambda[0], lambda[1]);
  EXPECT_GT(lambda[1], lambda[2]);
  // Three values printed to six decimals are each off by at most 5e-7, together 1.5e-6, which the
  // tolerance covers.
  EXPECT_NEAR(lambda[0] + lambda[1] + lambda[2], 4.0, 3e-6);
  std::string heading =
      " Transform from liabilities or characters (columns)\n"
      " to continuous variables or liabilities (rows)\n\n" +
      columnline(3);
  // The heading includes the column numbers, so reading starts at the number of the first row and
  // not at a column number.
  size_t h = rest.find(heading);
  ASSERT_NE(h, std::string::npos);
  std::istringstream vin(rest.substr(h + heading.size()));
  for (long k = 0; k < 3; k++) {
    long number;
    double v[3];
    vin >> number >> v[0] >> v[1] >> v[2];
    EXPECT_EQ(number, k + 1);
    for (long i = 0; i < 3; i++) {
      // Tests M v = lambda v from printed digits. An entry of v is off by up to 5e-6 and the
      // absolute row sums of M reach 0.5 + 2 + 0.3 = 2.8, which also bounds lambda, so the two
      // sides differ by about 2.8e-5 at most, within 5e-5.
      double mv = mm[i][0] * v[0] + mm[i][1] * v[1] + mm[i][2] * v[2];
      EXPECT_NEAR(mv, lambda[k] * v[i], 5e-5) << "eigenvector " << k + 1;
      // The vectors are the rows of the matrix, hence [k][i]; the tolerance is half a unit of the
      // fifth decimal.
      EXPECT_NEAR(v[i], p.eigenvectors[k][i], 5e-6);
    }
  }
  EXPECT_EQ(rest.substr(rest.size() - 3), "\n\n\n");
}

// The headings for each kind of data set, constrained and not.
TEST(Reportall, Headings) {
  // The wording turns on the counts: {2, 1} has one character of each kind and takes the singular,
  // {5, 2} names 2 and 3 in the plural, and n1 = 0 or n1 = n leaves a single kind to name.
  struct Case {
    long n, n1;
    bool constrained;
    const char* start;      // the report up to the covariance matrix
    const char* transform;  // the heading of the first transform
    const char* second;     // the heading of the eigenvector transform
  } cases[] = {
      {2, 2, 0, " Covariance matrix of continuous characters\n\n",
       " Transform from independent variables (columns)\n"
       " to characters (rows)\n\n",
       " Transform from liabilities or characters (columns)\n"},
      {1, 0, 0, " Covariance matrix of liability of the discrete character\n\n",
       " Transform from independent variables (columns)\n"
       " to liabilities (rows)\n\n",
       " Transform from liabilities or characters (columns)\n"},
      {2, 1, 0,
       " In this output the first character is continuous,\n"
       " and the next character is discrete.\n\n"
       " Covariance matrix of continuous character\n"
       " and liability of the discrete character\n"
       " (the continuous characters are first)\n\n",
       " Transform from independent variables (columns)\n"
       " to liabilities or characters (rows)\n\n",
       " Transform from liabilities or characters (columns)\n"},
      {5, 2, 0,
       " In this output the first 2 characters are continuous,\n"
       " and the next 3 characters are discrete.\n\n"
       " Covariance matrix of continuous characters\n"
       " and liabilities of discrete characters\n"
       " (the continuous characters are first)\n\n",
       " Transform from independent variables (columns)\n"
       " to liabilities or characters (rows)\n\n",
       " Transform from liabilities or characters (columns)\n"},
      {5, 2, 1,
       " Constrained covariance matrix of continuous characters\n"
       " and liabilities of discrete characters\n"
       " (the continuous characters are first)\n\n",
       " In the constrained case,\n"
       " transform from independent variables (columns)\n"
       " to liabilities or characters (rows)\n\n",
       " For the constrained estimates,\n"
       " transform from liabilities or characters (columns)\n"},
      {3, 0, 1,
       " Constrained covariance matrix of liabilities of discrete"
       " characters\n\n",
       " In the constrained case,\n"
       " transform from independent variables (columns)\n"
       " to liabilities (rows)\n\n",
       " For the constrained estimates,\n"
       " transform from liabilities or characters (columns)\n"},
      {1, 1, 1, " Constrained covariance matrix of continuous character\n\n",
       " In the constrained case,\n"
       " transform from independent variables (columns)\n"
       " to characters (rows)\n\n",
       " For the constrained estimates,\n"
       " transform from liabilities or characters (columns)\n"},
  };
  for (const Case& c : cases) {
    Engine e(c.n);
    reportpass(e, c.n, c.n1, Square::identity(c.n), Square::identity(c.n),
               c.constrained);
    std::string out = e.output();
    std::string start = std::string(c.start) + columnline(c.n);
    SCOPED_TRACE(start);
    EXPECT_EQ(out.substr(0, start.size()), start);
    // The three newlines are the end of the last covariance row and the two blank lines after a
    // matrix, so the transform's heading must follow directly.
    EXPECT_NE(out.find(std::string("\n\n\n") + c.transform + columnline(c.n)),
              std::string::npos);
    EXPECT_NE(out.find(std::string("\n\n") + c.second +
                       " to continuous variables or liabilities (rows)\n\n" +
                       columnline(c.n)),
              std::string::npos);
    // The sentence that tells the two kinds apart is expected just for a mixed, unconstrained
    // pass: {5, 2, 0} has it, {5, 2, 1} does not.
    EXPECT_EQ(out.find("In this output") != std::string::npos,
              c.n1 > 0 && c.n1 < c.n && !c.constrained);
  }
}

TEST(Reportall, SevenCharactersWrapEveryMatrix) {
  Engine e(7);
  reportpass(e, 7, 0, Square::identity(7), Square::identity(7));
  std::string out = e.output();
  // Three matrices of seven rows, each row on two lines: a continuation
  // line is seven spaces and one field of 11 characters.
  size_t rows = 0, colwraps = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // The length keeps the wrapped column numbers out of this count, as their line has 19
    // characters.
    if (line.size() == 18 && line.compare(0, 8, "        ") == 0) rows++;
    if (line == "              7    ") colwraps++;
  }
  EXPECT_EQ(colwraps, 3u);
  EXPECT_EQ(rows, 21u);
  // All eigenvalues of the identity are 1, so the variance table has seven equal rows. The leading
  // newline ties the match to the start of a line.
  for (long k = 1; k <= 7; k++) {
    char line[64];
    std::snprintf(line, sizeof line, "\n  %6ld            1.000000\n", k);
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// A not-a-number or an infinity in the estimates prints as the formats
// print it, followed by a warning on the output file and the terminal.
TEST(Reportall, NonFiniteEstimatesAreFlagged) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Four bad values, two in each matrix, and a finite one as the control that must give no
  // warning.
  struct Case { long r, c; double value; bool inMM; } cases[] = {
      {0, 0, nan, true}, {1, 0, inf, true}, {1, 1, -inf, false},
      {0, 1, nan, false}, {0, 0, 1.0, true}};
  for (const Case& c : cases) {
    Engine e(2);
    Square mm{{2, 0.5}, {0.5, 1}};
    // This transform times its transpose gives the covariance to about five digits, for example
    // 1.41421 * 0.35355 = 0.5.
    Square bb{{1.41421, 0}, {0.35355, 0.93541}};
    (c.inMM ? mm : bb)[c.r][c.c] = c.value;
    // A covariance is symmetric, so the infinity at [1][0] goes to [0][1] too. The transform is
    // triangular and gets its value in one place.
    if (c.inMM) mm[c.c][c.r] = c.value;
    testing::internal::CaptureStdout();
    reportpass(e, 2, 1, mm, bb);
    std::string term = testing::internal::GetCapturedStdout();
    std::string out = e.output();
    bool bad = !std::isfinite(c.value);
    const std::string tail = "these results cannot be used.\n\n";
    // The size is compared first because the subtraction would wrap around for a shorter output
    // and compare would throw.
    EXPECT_EQ(out.size() > tail.size() &&
                  out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
              bad);
    if (bad) {
      EXPECT_NE(term.find("WARNING: the estimates are not finite"),
                std::string::npos);
      size_t w = out.find("\nWARNING: the estimates are not finite");
      ASSERT_NE(w, std::string::npos);
      // The tail ends in two newlines, so the first newline after the warning's start must be the
      // last but one character of the output.
      EXPECT_EQ(out.find('\n', w + 1), out.size() - 2);  // a single line
      // The newline at w is the fourth in a row: three close the last matrix, so the warning comes
      // after the complete report.
      EXPECT_EQ(out.substr(w - 3, 4), "\n\n\n\n");
    } else {
      EXPECT_EQ(term, "");
      EXPECT_EQ(out.find("WARNING"), std::string::npos);
    }
  }
}

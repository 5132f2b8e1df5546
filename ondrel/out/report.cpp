/*
 * Turns one finished pass or one test result into fixed-width text on an already open stream,
 * which it neither opens nor closes. A pass goes out in the order its values are read: covariance,
 * transform, variances, inverse-direction transform, then thresholds, with report_matrix laying
 * out the three matrices. Headings are pieced together from the settings and the character counts,
 * so their wording follows what was analysed. Nothing is kept between calls, so the order of the
 * output is the order of the calls.
 */
#include "ondrel/out/report.h"

#include <cmath>

namespace ondrel {

namespace {

// Printed after a report whose estimates hold an infinity or a not-a-number,
// on the output file and on the terminal.
const char* const nonfinitewarning =
    "\nWARNING: the estimates are not finite (a character may never change,"
    " or two may change in lockstep); these results cannot be used.\n\n";

// Follows a test block on the same two streams when its statistic is an infinity or a
// not-a-number.
const char* const nonfinitelrt =
    "\nWARNING: the test statistic is not finite (the estimates or the"
    " sampled likelihood ratios are unusable); this test cannot be used.\n\n";

}  // namespace

void report_matrix(FILE* out, const Matrix& QQ) {
  const long chars = QQ.n();
  fprintf(out, "       ");
  for (long j = 1; j <= chars; j++) {
    // The break comes before a label here but after a value in the rows below; both split after
    // columns 6, 12 and so on. With 8 columns, label 7 opens the second line.
    if (j > 1 && (j - 1) % 6 == 0)
      fprintf(out, "\n        ");
    fprintf(out, "     %2ld    ", j);
    if (j == chars)
      fprintf(out, "\n");
  }
  fprintf(out, "\n");
  for (long i = 1; i <= chars; i++) {
    fprintf(out, " %2ld   ", i);
    for (long j = 1; j <= chars; j++) {
      fprintf(out, " %10.5f", QQ[i - 1][j - 1]);
      // The test j < chars keeps a matrix of exactly 6 or 12 columns from getting an empty
      // continuation line; its last value ends the row instead.
      if (j % 6 == 0 && j < chars)
        fprintf(out, "\n       ");
      if (j == chars)
        fprintf(out, "\n");
    }
  }
  fprintf(out, "\n\n");
}

namespace {

// With a character of more than two states: every discrete character's
// thresholds (the first is 0), and their standard errors where the pass
// has them.
void report_thresholds(FILE* out, const PassResult& pass, long chars1) {
  if (pass.thresholds.empty()) return;
  fprintf(out, " Thresholds of the liabilities (the first of each is 0)\n\n");
  fprintf(out, "   Character   Thresholds\n");
  fprintf(out, "   ---------   ----------\n");
  for (std::size_t d = 0; d < pass.thresholds.size(); d++) {
    // Discrete characters are numbered on from the continuous ones: with chars1 = 2, the entry d =
    // 0 is character 3.
    fprintf(out, "  %6ld     ", chars1 + static_cast<long>(d) + 1);
    for (double t : pass.thresholds[d]) fprintf(out, " %10.5f", t);
    fprintf(out, "\n");
    // The standard errors may be fewer than the thresholds or absent, so each index is checked
    // before its row is printed.
    if (d < pass.thresholds_se.size()) {
      fprintf(out, "   std. error");
      for (double e : pass.thresholds_se[d]) fprintf(out, " %10.5f", e);
      fprintf(out, "\n");
    }
  }
  fprintf(out, "\n\n");
}

}  // namespace

void report_pass(FILE* out, const Settings& st, const DatasetView& data,
                 const PassResult& pass, FILE* term) {
  const bool constrained = pass.constrained;
  const bool both = st.continuous && st.discrete;
  const long chars1 = data.chars1, chars2 = data.chars2;

  // Only an unconstrained pass explains the numbering, and only when both kinds are present, since
  // otherwise there is no boundary to point out.
  if (!constrained && both) {
    fprintf(out, " In this output");
    if (chars1 == 1)
      fprintf(out, " the first character is continuous,\n");
    else
      fprintf(out, " the first %ld characters are continuous,\n", chars1);
    if (chars2 == 1)
      fprintf(out, " and the next character is discrete.\n\n");
    else
      fprintf(out, " and the next %ld characters are discrete.\n\n", chars2);
  }

  if (constrained)
    fprintf(out, " Constrained covariance matrix of");
  else
    fprintf(out, " Covariance matrix of");
  if (st.continuous) {
    fprintf(out, " continuous character");
    if (chars1 > 1)
      fprintf(out, "s");
  }
  if (st.discrete) {
    // With two continuous characters and one discrete, the heading reads "continuous characters",
    // then on a new line "and liability of the discrete character".
    if (st.continuous)
      fprintf(out, "\n and");
    if (chars2 > 1)
      fprintf(out, " liabilities of discrete characters");
    else
      fprintf(out, " liability of the discrete character");
  }
  fprintf(out, "\n");
  if (both)
    fprintf(out, " (the continuous characters are first)\n");
  fprintf(out, "\n");
  report_matrix(out, pass.covariance);

  if (constrained) {
    fprintf(out, " In the constrained case,\n");
    fprintf(out, " transform from independent variables (columns)\n");
  } else {
    fprintf(out, " Transform from independent variables (columns)\n");
  }
  fprintf(out, " to");
  if (st.discrete)
    fprintf(out, " liabilities");
  // The "or" needs both kinds: the line ends "to liabilities or characters (rows)" for a mixed
  // analysis, "to characters (rows)" for a continuous one.
  if (st.continuous) {
    if (st.discrete)
      fprintf(out, " or");
    fprintf(out, " characters");
  }
  fprintf(out, " (rows)\n\n");
  report_matrix(out, pass.transform);

  fprintf(out, "   For            Variance of\n");
  fprintf(out, "   variable       its change\n");
  fprintf(out, "   --------       -----------\n");
  // The row count comes from the variances themselves, which keeps the index in range whatever the
  // size of the matrices.
  const long chars = static_cast<long>(pass.variances.size());
  for (long k = 1; k <= chars; k++)
    fprintf(out, "  %6ld        %12.6f\n", k, pass.variances[k - 1]);
  fprintf(out, "\n");

  if (constrained) {
    fprintf(out, " For the constrained estimates,\n");
    fprintf(out, " transform from liabilities or characters (columns)\n");
  } else {
    fprintf(out, " Transform from liabilities or characters (columns)\n");
  }
  fprintf(out, " to continuous variables or liabilities (rows)\n\n");
  report_matrix(out, pass.eigenvectors);
  report_thresholds(out, pass, data.chars1);

  // The estimates are printed even when the pass is flagged as not finite, so the warning comes
  // after them. The flush makes it show on the terminal at once.
  if (!pass.finite) {
    fprintf(out, "%s", nonfinitewarning);
    fprintf(term, "%s", nonfinitewarning);
    fflush(term);
  }
}

void report_test(FILE* out, const TestResult& test, FILE* term) {
  fprintf(out, "\n Likelihood Ratio Test:\n\n");
  fprintf(out,
          "   Testing whether these sets of characters evolve independently\n\n");
  fprintf(out, "    Set          consists of characters:\n");
  fprintf(out, "   -----         -----------------------\n");
  fprintf(out, "     1           ");
  // Character numbers are printed as stored, with no 1 added, so the sets must already count from
  // 1 to match the matrix labels.
  for (long i : test.set1) fprintf(out, " %3ld", i);
  fprintf(out, "\n");
  fprintf(out, "     2           ");
  for (long i : test.set2) fprintf(out, " %3ld", i);
  fprintf(out, "\n\n   2 times log Likelihood Ratio = %lf", test.statistic);
  fprintf(out, ",  df = %ld\n\n", test.df);
  // Finiteness is judged from the statistic itself here, whereas a pass carries its own flag.
  if (!std::isfinite(test.statistic)) {
    fprintf(out, "%s", nonfinitelrt);
    fprintf(term, "%s", nonfinitelrt);
    fflush(term);
  }
}

}  // namespace ondrel

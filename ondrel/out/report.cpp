// The report of one estimation pass: the covariance matrix, the transform
// from independent variables, the variances of the independent variables and
// the transform to them.
#include <cmath>
#include <cstdio>

#include "ondrel/ondrel.h"
#include "ondrel/out/results.h"

namespace ondrel {

namespace {

// Printed after a report whose estimates hold an infinity or a not-a-number,
// on the output file and on the terminal.
const char* const nonfinitewarning =
    "\nWARNING: the estimates are not finite (a character may never change,"
    " or two may change in lockstep); these results cannot be used.\n\n";

// True when every entry of the chars x chars matrix QQ is finite.
bool allfinite(matrix QQ) {
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++)
      if (!std::isfinite(QQ[i][j]))
        return false;
  return true;
}

}  // namespace

// Writes the chars x chars matrix QQ with numbered columns and rows, six
// values to a line.
void reportmatrix(matrix QQ) {
  fprintf(outfile, "       ");
  for (long j = 1; j <= chars; j++) {
    if (j > 1 && (j - 1) % 6 == 0)
      fprintf(outfile, "\n        ");
    fprintf(outfile, "     %2ld    ", j);
    if (j == chars)
      fprintf(outfile, "\n");
  }
  fprintf(outfile, "\n");
  for (long i = 1; i <= chars; i++) {
    fprintf(outfile, " %2ld   ", i);
    for (long j = 1; j <= chars; j++) {
      fprintf(outfile, " %10.5f", QQ[i - 1][j - 1]);
      if (j % 6 == 0 && j < chars)
        fprintf(outfile, "\n       ");
      if (j == chars)
        fprintf(outfile, "\n");
    }
  }
  fprintf(outfile, "\n\n");
}

// Writes the report of the unconstrained or the constrained pass.  MM is
// destroyed by the eigen decomposition; BB and eigvecs are left holding the
// eigenvectors as rows, largest eigenvalue first.
void reportall(boolean constrained) {
  if (recording) recordreportstart(constrained);
  // The eigen decomposition overwrites MM, so look at it first.
  bool finite = allfinite(MM) && allfinite(BB);
  bool both = continuous && discrete;

  if (!constrained && both) {
    fprintf(outfile, " In this output");
    if (chars1 == 1)
      fprintf(outfile, " the first character is continuous,\n");
    else
      fprintf(outfile, " the first %ld characters are continuous,\n", chars1);
    if (chars2 == 1)
      fprintf(outfile, " and the next character is discrete.\n\n");
    else
      fprintf(outfile, " and the next %ld characters are discrete.\n\n",
              chars2);
  }

  if (constrained)
    fprintf(outfile, " Constrained covariance matrix of");
  else
    fprintf(outfile, " Covariance matrix of");
  if (continuous) {
    fprintf(outfile, " continuous character");
    if (chars1 > 1)
      fprintf(outfile, "s");
  }
  if (discrete) {
    if (continuous)
      fprintf(outfile, "\n and");
    if (chars2 > 1)
      fprintf(outfile, " liabilities of discrete characters");
    else
      fprintf(outfile, " liability of the discrete character");
  }
  fprintf(outfile, "\n");
  if (both)
    fprintf(outfile, " (the continuous characters are first)\n");
  fprintf(outfile, "\n");
  reportmatrix(MM);

  if (constrained) {
    fprintf(outfile, " In the constrained case,\n");
    fprintf(outfile, " transform from independent variables (columns)\n");
  } else {
    fprintf(outfile, " Transform from independent variables (columns)\n");
  }
  fprintf(outfile, " to");
  if (discrete)
    fprintf(outfile, " liabilities");
  if (continuous) {
    if (discrete)
      fprintf(outfile, " or");
    fprintf(outfile, " characters");
  }
  fprintf(outfile, " (rows)\n\n");
  reportmatrix(BB);

  qreigen(MM, chars);
  fprintf(outfile, "   For            Variance of\n");
  fprintf(outfile, "   variable       its change\n");
  fprintf(outfile, "   --------       -----------\n");
  for (long k = 0; k < chars; k++)
    eigorder[k] = k;
  shellsort(eig, eigorder, chars);
  for (long k = 1; k <= chars; k++)
    fprintf(outfile, "  %6ld        %12.6f\n", k, eig[chars - k]);
  fprintf(outfile, "\n");

  // Eigenvectors as rows, the one of the largest eigenvalue first.
  for (long k = 1; k <= chars; k++)
    for (long j = 0; j < chars; j++)
      BB[k - 1][j] = eigvecs[eigorder[chars - k]][j];
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++)
      eigvecs[i][j] = BB[i][j];

  if (constrained) {
    fprintf(outfile, " For the constrained estimates,\n");
    fprintf(outfile, " transform from liabilities or characters (columns)\n");
  } else {
    fprintf(outfile, " Transform from liabilities or characters (columns)\n");
  }
  fprintf(outfile, " to continuous variables or liabilities (rows)\n\n");
  reportmatrix(eigvecs);

  if (!finite) {
    fprintf(outfile, "%s", nonfinitewarning);
    printf("%s", nonfinitewarning);
    fflush(stdout);
  }
  if (recording) recordreportend(constrained);
}

}  // namespace ondrel

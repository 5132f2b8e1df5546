\name{threshold_fit}
\alias{threshold_fit}
\title{Fit the threshold model to characters on a phylogeny}
\description{
Estimates the covariance matrix of the evolutionary change of continuous
characters and of the liabilities of discrete characters per unit branch
length (correlated Brownian motion, each discrete character the sign of its
liability, or for an ordered factor the interval between two thresholds it
falls in), with standard errors and 95\% intervals of the correlations, and
optionally tests whether sets of characters evolve independently.  The engine
of the ondrel program runs in the R process: the same data and seed give the
same numbers as the program (see \code{\link{threshold_files}}).
}
\usage{
threshold_fit(tree, data, test = NULL, converge = TRUE, seed,
              tolerance = 0.01, bootstrap = 0, threads = 1, drop = FALSE)
}
\arguments{
  \item{tree}{a \code{phylo} object with branch lengths, or a \code{multiPhylo}
    (one fit per tree).}
  \item{data}{a data frame or matrix whose row names are the species.  Numeric
    columns are continuous characters; factors, logicals and character columns
    are discrete (the first level is state 0; \code{FALSE} is 0; a character
    column's levels are those of \code{factor()}); an ordered factor of more
    than two levels is a character of as many ordered states.  \code{NA} is a
    missing value.}
  \item{test}{\code{NULL}, or a list of two (or more) character vectors of
    column names, the sets whose independence is tested; every column must be
    in one set.}
  \item{converge}{\code{TRUE}: maximum-likelihood fits run until their
    correlations are within \code{tolerance} of the limit (the program's
    \code{--converge}); \code{FALSE}: the program's fixed passes of chains,
    with standard errors (\code{--errors}).}
  \item{seed}{an odd positive whole number; the fit is repeatable from it.
    When missing, one is drawn from R's random numbers (see
    \code{\link{set.seed}}) and kept in the result.}
  \item{tolerance}{the tolerance of the convergence on correlations.}
  \item{bootstrap}{replicates of the parametric bootstrap of the fits (0:
    none); they give percentile intervals and, with the test, its p-value.
    Implies \code{converge = TRUE}.}
  \item{threads}{1: the trees are fitted one after another on one random
    stream, as the program runs without \code{--threads}; more: the trees
    are fitted on this many threads, each on a stream of its own (the
    bootstrap's replicates on the threads the trees leave idle), as with
    \code{--threads}, and the fits are the same for any number.  The fits
    with \code{converge = TRUE} are the same either way.}
  \item{drop}{species in the tree and not in the data, or the reverse, are an
    error naming them; with \code{drop = TRUE} they are left out with a
    message.}
}
\details{
The characters are ordered continuous first, then discrete, as the program
orders them.  Warnings of the fit (not converged, a correlation at the
boundary, the chi-square reference doubtful) are R warnings.  Errors are R
errors with the program's message.  An interrupt (Ctrl-C) returns to the
prompt at once; the fit then stops in the background at its next step.
}
\value{
An object of class \code{ondrel_fit} (a list of them for a \code{multiPhylo}),
with
\item{covariance, correlation}{the estimates (matrices named by the columns);}
\item{se, lower95, upper95}{the standard errors and 95\% intervals of the
  correlations;}
\item{converged, distance, mc_error}{whether the fit converged, the largest
  estimated distance of a correlation from its limit and the largest Monte
  Carlo error of a correlation;}
\item{test}{with \code{test}: \code{statistic} (2 log LR), \code{df},
  \code{p_value}, \code{mc_se}, \code{sets}, \code{warnings} and, with the
  bootstrap, \code{bootstrap_p_value};}
\item{constrained}{with \code{test}: the fit under independence;}
\item{table}{the rows of the program's table file (\code{as.data.frame});}
\item{warnings, notes, report}{the warnings, what the program shows on
  standard error and the case's part of its report;}
\item{results}{the case as the program's results file holds it;}
\item{states, species, dropped, seed, call}{the levels of the discrete
  characters, the species fitted and those left out, the seed, the call.}
Methods: \code{print}, \code{summary}, \code{coef} (the correlations of the
pairs), \code{vcov} (the estimated covariance matrix of evolutionary change,
not a sampling covariance), \code{confint} (95\% intervals of the
correlations, \code{type = "bootstrap"} for the percentile ones),
\code{as.data.frame} and \code{plot}.
}
\seealso{\code{\link{threshold_files}}, \code{\link{read_results}}}
\examples{
set.seed(1)
tree <- ape::rcoal(12)
x <- ape::rTraitCont(tree)
data <- data.frame(size = x, big = x > 0, row.names = names(x))
fit <- threshold_fit(tree, data, seed = 12345)
fit
confint(fit)
head(as.data.frame(fit))
}

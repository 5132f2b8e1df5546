\name{ondrel_fit-methods}
\alias{print.ondrel_fit}
\alias{summary.ondrel_fit}
\alias{print.summary.ondrel_fit}
\alias{coef.ondrel_fit}
\alias{vcov.ondrel_fit}
\alias{confint.ondrel_fit}
\alias{as.data.frame.ondrel_fit}
\alias{plot.ondrel_fit}
\title{Methods for threshold model fits}
\description{
The estimates of an \code{ondrel_fit} (see \code{\link{threshold_fit}}).
\code{coef} gives the correlations of the pairs of characters, named
\code{"a:b"}; \code{vcov} the estimated covariance matrix of evolutionary
change per unit branch length; \code{confint} the 95\% intervals of the
correlations (on Fisher's z scale, so within -1 and 1), or with
\code{type = "bootstrap"} the parametric bootstrap's percentile intervals;
\code{as.data.frame} the rows of the program's table file, one per pass and
pair of characters (\code{case pass i j name_i name_j covariance
covariance_se correlation correlation_se lower95 upper95 mc_se boot_lower95
boot_upper95}); \code{plot} the correlations with their intervals.
}
\usage{
\method{print}{ondrel_fit}(x, digits = 4, ...)
\method{summary}{ondrel_fit}(object, ...)
\method{print}{summary.ondrel_fit}(x, digits = 4, ...)
\method{coef}{ondrel_fit}(object, ...)
\method{vcov}{ondrel_fit}(object, ...)
\method{confint}{ondrel_fit}(object, parm, level = 0.95, type = c("wald", "bootstrap"), ...)
\method{as.data.frame}{ondrel_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ondrel_fit}(x, main = "Correlations with 95\% intervals", xlab = "correlation", ...)
}
\arguments{
  \item{x, object}{an \code{ondrel_fit}.}
  \item{digits}{digits to show.}
  \item{parm}{the pairs (names as in \code{coef}) or their numbers.}
  \item{level}{0.95, the one level estimated.}
  \item{type}{\code{"wald"} or \code{"bootstrap"}.}
  \item{row.names, optional}{as for \code{as.data.frame}.}
  \item{main, xlab}{titles of the plot.}
  \item{...}{passed on to \code{print} or \code{plot}.}
}

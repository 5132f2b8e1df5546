\name{threshold_files}
\alias{threshold_files}
\title{Write the program's input files}
\description{
Writes the data and trees as the files of the ondrel program (\code{infile},
\code{intree}, \code{names.txt} and, with \code{test}, \code{weights}): the
texts \code{\link{threshold_fit}} hands to the engine, so that the program
run on them with the options returned and the same seed gives the same
numbers.
}
\usage{
threshold_files(tree, data, dir = ".", test = NULL, drop = FALSE)
}
\arguments{
  \item{tree, data, test, drop}{as for \code{\link{threshold_fit}}.}
  \item{dir}{the folder to write them in (made when missing).}
}
\value{The program's options that describe the files, invisibly.}
\examples{
tree <- ape::read.tree(text = "((A:1,B:1):1,(C:1,D:1):1);")
data <- data.frame(x = c(0.1, 0.3, -0.2, 0.5), row.names = c("A", "B", "C", "D"))
threshold_files(tree, data, dir = tempfile())
}

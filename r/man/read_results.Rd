\name{read_results}
\alias{read_results}
\title{Read a results file of the program}
\description{
Reads the program's results file (\code{--results=FILE}) as R lists: an
object a named list, an array of numbers a numeric vector (\code{null} as
\code{NA}), a matrix a list of its rows.
}
\usage{read_results(file)}
\arguments{\item{file}{the results file.}}
\value{The results as a list.}

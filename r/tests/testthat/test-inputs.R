# The data frame and the tree into the program's inputs: the columns' kinds
# and states, the species matched by name, and the refusals.

tree4 <- ape::read.tree(text = "((A:1,B:2):1,(C:1.5,D:0.1234567890123456789):1);")

inputs_of <- function(data, test = NULL, tree = tree4, drop = FALSE) {
  p <- ondrel:::prepared(tree, data, test, drop)
  m <- p$matched
  ondrel:::engine_inputs(m$trees, p$chars, p$sets, m$species, m$species)
}

test_that("columns become continuous values or states, continuous first", {
  d <- data.frame(f = factor(c("b", "a", "b", NA), levels = c("b", "a")),
                  x = c(0.1, NA, 1/3, -2),
                  l = c(TRUE, FALSE, NA, TRUE),
                  s = c("yes", "no", "no", "yes"),
                  o = factor(c("lo", "mid", "hi", "mid"), levels = c("lo", "mid", "hi"),
                             ordered = TRUE),
                  row.names = c("D", "C", "B", "A"))
  got <- inputs_of(d, test = list(c("x", "f"), c("l", "s", "o")))
  expect_equal(got$names, c("x", "f", "l", "s", "o"))
  expect_equal(got$sets, c(0L, 0L, 1L, 1L, 1L))
  expect_true(got$continuous && got$discrete)
  # Rows in the data's order; the first level is state 0; character
  # columns take factor()'s levels; NA is unknown.
  expect_equal(got$data, paste0(
    "4 1\nD 0.10000000000000001\nC ?\nB 0.33333333333333331\nA -2\n",
    "4 4\nD 0 1 1 0\nC 1 0 0 1\nB 0 ? 0 2\nA ? 1 1 1\n"))
  expect_equal(got$states[[2]], c("b", "a"))
  # Branch lengths to 17 digits, node labels dropped.
  expect_equal(got$trees, "((A:1,B:2):1,(C:1.5,D:0.12345678901234568):1);\n")
})

test_that("a matrix with row names is data", {
  m <- matrix(c(1, 2, 3, 4, 0.5, 0.25, 0.125, 1), 4,
              dimnames = list(c("A", "B", "C", "D"), c("u", "v")))
  got <- inputs_of(m)
  expect_equal(got$names, c("u", "v"))
  expect_false(got$discrete)
  expect_match(got$data, "^4 2\nA 1 0.5\nB 2 0.25\n")
})

test_that("bad data, trees and sets are refused naming what is wrong", {
  ok <- data.frame(x = 1:4 + 0.5, row.names = c("A", "B", "C", "D"))
  nolengths <- tree4
  nolengths$edge.length <- NULL
  cases <- list(
    list(function() inputs_of(data.frame(x = 1:4 + 0.5)), "row names"),
    list(function() inputs_of(data.frame(x = 1:4 + 0.5, row.names = c("A", "B", "C", "E"))),
         "in the tree but not in the data: D; 1 species in the data but not in the tree: E"),
    list(function() inputs_of(data.frame(f = factor(c("a", "b", "c", "a")),
                                         row.names = c("A", "B", "C", "D"))),
         "ordered factor"),
    list(function() inputs_of(data.frame(x = c(1, Inf, 2, 3), row.names = c("A", "B", "C", "D"))),
         "not finite"),
    list(function() inputs_of(data.frame(d = as.Date("2020-01-01") + 0:3,
                                         row.names = c("A", "B", "C", "D"))),
         "neither numeric"),
    list(function() inputs_of(ok, test = list("x", "y")), "does not have: y"),
    list(function() inputs_of(ok, test = list("x")), "list of two"),
    list(function() inputs_of(ok, tree = nolengths), "no branch lengths"),
    list(function() inputs_of(ok, tree = "((A,B),C);"), "phylo"),
    list(function() threshold_fit(tree4, ok, seed = 4), "odd"),
    list(function() threshold_fit(tree4, ok, seed = 5, threads = 0), "threads")
  )
  for (c in cases) expect_error(c[[1]](), c[[2]], fixed = TRUE)
})

test_that("drop = TRUE leaves out the species of one side only, with a message", {
  d <- data.frame(x = c(1.5, 2, 3, 4, 5), row.names = c("E", "A", "B", "C", "D"))
  bigger <- ape::read.tree(text = "(((A:1,B:2):1,(C:1.5,D:1):1):1,F:1);")
  expect_error(inputs_of(d, tree = bigger), "drop = TRUE")
  expect_message(got <- inputs_of(d, tree = bigger, drop = TRUE),
                 "species in the tree but not in the data: F; 1 species in the data but not in the tree: E; left out")
  expect_match(got$data, "^4 1\nA 2\nB 3\nC 4\nD 5\n$")
  expect_false(grepl("F", got$trees))
})

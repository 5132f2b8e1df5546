# The exact flat-root maximum-likelihood estimate of continuous characters
# with missing values, by direct numerical optimisation, for checking the
# program's fits against (not a test).
#
#   Rscript bench/missing_exact.R INFILE INTREE [WEIGHTS]
#
# INFILE holds one continuous data set (values `?` or `NA` missing), INTREE
# its tree.  The log-likelihood of the observed values is computed from
# their covariance matrix alone: cell (s, i) and cell (t, j) covary by
# C[s, t] * M[i, j], C the species' shared path lengths from the root
# (ape's vcv), with the root's values integrated out under a flat prior
# (generalised least squares, no tree recursion).  It is maximised over
# M = L L' (L lower triangular, log diagonal) by Nelder-Mead and then BFGS
# from the best point, restarted until neither improves; with WEIGHTS, also
# under independence of the sets the labels give.  Prints one JSON object:
# the free and the independent maxima, their log-likelihoods and twice
# their difference.
suppressMessages(library(ape))

args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
counts <- as.integer(strsplit(trimws(lines[1]), "[ \t]+")[[1]])
n <- counts[1]
k <- counts[2]
names <- character(n)
x <- matrix(NA_real_, n, k)
for (s in seq_len(n)) {
  row <- lines[s + 1]
  names[s] <- trimws(substr(row, 1, 10))
  fields <- strsplit(trimws(substr(row, 11, nchar(row))), "[ \t]+")[[1]]
  v <- suppressWarnings(as.numeric(fields))
  v[toupper(fields) %in% c("?", "NA")] <- NA
  x[s, ] <- v[seq_len(k)]
}
tree <- read.tree(args[2])
tree$tip.label <- gsub("_", " ", tree$tip.label)
C <- vcv.phylo(tree)[names, names] + 1  # + 1: a common shift, absorbed by the flat root

observed <- which(!is.na(x))  # cells, column by column
rows <- ((observed - 1) %% n) + 1
chars <- ((observed - 1) %/% n) + 1
y <- x[observed]
design <- outer(chars, seq_len(k), "==") * 1

loglik <- function(m) {
  v <- C[rows, rows] * m[chars, chars]
  l <- tryCatch(chol(v), error = function(e) NULL)
  if (is.null(l)) return(-Inf)
  vx <- backsolve(l, forwardsolve(t(l), design))
  xvx <- crossprod(design, vx)
  beta <- solve(xvx, crossprod(vx, y))
  r <- y - design %*% beta
  q <- sum(forwardsolve(t(l), r)^2)
  -0.5 * (length(y) - k) * log(2 * pi) - sum(log(diag(l))) -
    0.5 * determinant(xvx)$modulus[1] - 0.5 * q
}

# M from theta: per group a lower-triangular factor with a log diagonal.
groups_of <- function(labels) split(seq_len(k), labels)
matrix_of <- function(theta, groups) {
  m <- matrix(0, k, k)
  p <- 0
  for (g in groups) {
    r <- length(g)
    l <- matrix(0, r, r)
    for (i in seq_len(r)) {
      for (j in seq_len(i - 1)) { p <- p + 1; l[i, j] <- theta[p] }
      p <- p + 1
      l[i, i] <- exp(theta[p])
    }
    m[g, g] <- l %*% t(l)
  }
  m
}
theta_of <- function(m, groups) {
  theta <- c()
  for (g in groups) {
    l <- t(chol(m[g, g, drop = FALSE]))
    for (i in seq_along(g)) {
      theta <- c(theta, l[i, seq_len(i - 1)], log(l[i, i]))
    }
  }
  theta
}

maximise <- function(labels) {
  groups <- groups_of(labels)
  start <- diag(apply(x, 2, var, na.rm = TRUE), k)
  f <- function(theta) {
    v <- tryCatch(-loglik(matrix_of(theta, groups)), error = function(e) Inf)
    if (is.finite(v)) v else 1e300
  }
  theta <- theta_of(start, groups)
  best <- f(theta)
  for (round in 1:20) {
    o1 <- optim(theta, f, method = "Nelder-Mead", control = list(maxit = 100000, reltol = 1e-15))
    o2 <- tryCatch(optim(o1$par, f, method = "BFGS", control = list(maxit = 10000, reltol = 1e-15)),
                   error = function(e) o1)
    o <- if (o2$value < o1$value) o2 else o1
    improved <- best - o$value
    theta <- o$par
    best <- o$value
    if (round > 1 && improved < 1e-11) break
  }
  list(m = matrix_of(theta, groups), loglik = -best)
}

free <- maximise(rep(1, k))
out <- list(covariance = free$m, loglik = free$loglik)
if (length(args) > 2) {
  labels <- strsplit(trimws(readLines(args[3])[1]), "")[[1]][seq_len(k)]
  ind <- maximise(labels)
  out$independent <- ind$m
  out$independent_loglik <- ind$loglik
  out$statistic <- 2 * (free$loglik - ind$loglik)
}
json <- function(v) {
  if (is.matrix(v)) {
    paste0("[", paste(apply(v, 1, function(r) paste0("[", paste(sprintf("%.17g", r), collapse = ", "), "]")), collapse = ", "), "]")
  } else sprintf("%.17g", v)
}
cat("{", paste(sprintf("\"%s\": %s", names(out), sapply(out, json)), collapse = ", "), "}\n")

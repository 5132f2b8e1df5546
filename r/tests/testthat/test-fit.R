# The fit as an R object: its estimates against what is known exactly, its
# parts and methods, trees fitted one by one, and errors as R errors.

sim <- function(n = 16, seed = 3) {
  set.seed(seed)
  tree <- ape::rcoal(n)
  x <- ape::rTraitCont(tree)
  y <- 0.6 * x + ape::rTraitCont(tree, sigma = 0.05)
  z <- ape::rTraitCont(tree, sigma = 0.2)
  list(tree = tree, data = data.frame(x = x, y = y, z = z, row.names = names(x)))
}

test_that("continuous characters: the fit and the test are those of the contrasts", {
  s <- sim()
  fit <- threshold_fit(s$tree, s$data, test = list(c("x", "y"), "z"), seed = 5)
  # The maximum-likelihood covariance with the root integrated out: the
  # mean cross-product of the standardised contrasts.
  u <- sapply(s$data, ape::pic, phy = s$tree)
  n1 <- nrow(s$data) - 1
  S <- crossprod(u) / n1
  expect_equal(unname(fit$covariance), unname(S), tolerance = 1e-6)
  expect_equal(dimnames(fit$covariance), list(c("x", "y", "z"), c("x", "y", "z")))
  S0 <- S
  S0[1:2, 3] <- S0[3, 1:2] <- 0
  expect_equal(fit$test$statistic, n1 * (log(det(S0)) - log(det(S))), tolerance = 1e-6)
  expect_equal(fit$test$df, 2)
  expect_false(fit$test$sampled)
  expect_equal(fit$test$p_value, pchisq(fit$test$statistic, 2, lower.tail = FALSE),
               tolerance = 1e-9)
})

test_that("the object has the estimates, intervals and the table's rows", {
  s <- sim()
  s$data$z <- s$data$z > 0
  fit <- threshold_fit(s$tree, s$data, test = list(c("x", "y"), "z"), seed = 12345)
  expect_s3_class(fit, "ondrel_fit")
  for (m in c("covariance", "correlation", "se", "lower95", "upper95")) {
    expect_equal(dim(fit[[m]]), c(3L, 3L))
    expect_equal(rownames(fit[[m]]), c("x", "y", "z"))
    expect_equal(fit[[m]], t(fit[[m]]))
  }
  expect_equal(fit$covariance["z", "z"], 1)
  off <- upper.tri(fit$correlation)
  expect_true(all(fit$lower95[off] < fit$correlation[off] &
                  fit$correlation[off] < fit$upper95[off]))
  expect_true(is.logical(fit$converged) && is.finite(fit$distance) && fit$mc_error > 0)
  expect_true(fit$test$p_value > 0 && fit$test$p_value < 1 && fit$test$df == 2)
  expect_equal(fit$states, list(z = c("FALSE", "TRUE")))
  expect_equal(names(coef(fit)), c("x:y", "x:z", "y:z"))
  expect_equal(unname(coef(fit)), fit$correlation[off])
  expect_identical(vcov(fit), fit$covariance)
  expect_equal(unname(confint(fit)[, 1]), fit$lower95[off])
  expect_equal(summary(fit)$coefficients$se, fit$se[off])
  expect_equal(dim(confint(fit, "x:z")), c(1L, 2L))
  expect_error(confint(fit, level = 0.9), "95%")
  expect_error(confint(fit, type = "bootstrap"), "bootstrap = 0")
  d <- as.data.frame(fit)
  expect_equal(names(d), c("case", "pass", "i", "j", "name_i", "name_j", "covariance",
                           "covariance_se", "correlation", "correlation_se", "lower95",
                           "upper95", "mc_se", "boot_lower95", "boot_upper95"))
  expect_equal(nrow(d), 12)
  expect_equal(unique(d$pass), c("unconstrained", "constrained"))
  expect_output(print(fit), "Test of independence: 2 log LR")
  expect_output(print(summary(fit)), "Correlations with standard errors")
  expect_match(fit$notes, "Case 1, unconstrained pass \\(maximum likelihood\\)")
})

test_that("a multiPhylo gives one fit per tree, the same as each tree alone", {
  s <- sim(10)
  s$data$z <- s$data$z > 0
  trees <- c(s$tree, ape::rcoal(10, tip.label = s$tree$tip.label))
  names(trees) <- c("first", "second")
  fits <- threshold_fit(trees, s$data, seed = 7)
  expect_equal(names(fits), c("first", "second"))
  # Tree 1 is case 1 either way; with the fits' streams, threads do not matter.
  expect_equal(fits$first$covariance, threshold_fit(s$tree, s$data, seed = 7)$covariance)
  expect_equal(threshold_fit(trees, s$data, seed = 7, threads = 2)$second$covariance,
               fits$second$covariance)
})

test_that("the seed repeats a fit, and one is drawn when none is given", {
  s <- sim(10)
  s$data$z <- s$data$z > 0
  set.seed(11)
  a <- threshold_fit(s$tree, s$data)
  b <- threshold_fit(s$tree, s$data, seed = a$seed)
  expect_equal(a$seed %% 2, 1)
  expect_identical(a$results, b$results)
})

test_that("a case the engine cannot fit is an R error with the program's message", {
  s <- sim(8)
  s$data$y <- s$data$x
  s$data$z <- NULL
  expect_error(threshold_fit(s$tree, s$data, seed = 5), "same value in every species")
})

test_that("the engine's messages name the species as the data do", {
  text <- "ERROR: Value at position 1 of species 2 is not a number; s3 and s12 and species 9"
  expect_equal(ondrel:::named_species(text, c("Alpha", "Beta", "Gamma")),
               "ERROR: Value at position 1 of species 2 (Beta) is not a number; Gamma and s12 and species 9")
})

# Methods of "ondrel_fit": the correlations of the pairs of characters with
# their intervals, the test, and the table file's rows.

# The pairs i < j of the unconstrained fit, named "a:b": the correlation,
# its standard error, interval and Monte Carlo error, and the bootstrap's
# interval, to the last digit.
fit_pairs <- function(object) {
  names <- rownames(object$covariance)
  entries <- Filter(function(e) e$i != e$j, object$results$unconstrained$errors$entries)
  boot <- object$results$unconstrained$bootstrap$entries
  member <- function(e, m) if (is.null(e[[m]])) NA_real_ else as.numeric(e[[m]])
  get <- function(list, m) vapply(list, member, 0, m)
  # Entries are (larger, smaller) in lower-triangle order; the pairs are
  # listed row by row of the upper triangle, as the table lists them.
  i <- vapply(entries, `[[`, 0, "j")
  j <- vapply(entries, `[[`, 0, "i")
  order <- order(i, j)
  rows <- data.frame(correlation = get(entries, "correlation"),
                     correlation_se = get(entries, "correlation_se"),
                     lower95 = get(entries, "correlation_lower95"),
                     upper95 = get(entries, "correlation_upper95"),
                     mc_se = get(entries, "correlation_mc_se"))
  boot <- Filter(function(e) e$i != e$j, boot)
  none <- rep(NA_real_, nrow(rows))
  rows$boot_lower95 <- if (length(boot)) get(boot, "correlation_lower95") else none
  rows$boot_upper95 <- if (length(boot)) get(boot, "correlation_upper95") else none
  rows <- rows[order, , drop = FALSE]
  rownames(rows) <- paste(names[i[order]], names[j[order]], sep = ":")
  rows
}

print.ondrel_fit <- function(x, digits = 4, ...) {
  cat("Threshold model fit:", length(x$species), "species,",
      nrow(x$covariance), "characters",
      if (!is.na(x$mc_error)) "(maximum likelihood)" else "(MCMC passes)", "\n")
  cat("Seed:", format(x$seed, scientific = FALSE), "\n\nCorrelations of evolutionary change:\n")
  print(round(x$correlation, digits), ...)
  p <- fit_pairs(x)
  if (nrow(p) > 0 && any(!is.na(p$lower95))) {
    cat("\n95% intervals:\n")
    cat(sprintf("  %-30s %8.*f  [%8.*f, %8.*f]\n", rownames(p), digits, p$correlation,
                digits, p$lower95, digits, p$upper95), sep = "")
  }
  cat("\nConverged:", x$converged)
  if (!is.na(x$distance)) cat(sprintf(" (distance %.3g)", x$distance))
  cat("\n")
  if (!is.null(x$test)) print_test(x$test)
  invisible(x)
}

print_test <- function(t) {
  mc <- if (t$sampled) sprintf(" (Monte Carlo standard error %.4f)", t$mc_se) else " (exact)"
  cat(sprintf("Test of independence: 2 log LR = %.4f%s, df = %d, p = %.4g\n",
              t$statistic, mc, as.integer(t$df), t$p_value))
  cat("  sets:", paste(vapply(t$sets, paste, "", collapse = ", "), collapse = " | "), "\n")
  if (!is.null(t$bootstrap_p_value))
    cat(sprintf("  parametric bootstrap p = %.4g\n", t$bootstrap_p_value))
}

summary.ondrel_fit <- function(object, ...) {
  p <- fit_pairs(object)
  coefficients <- data.frame(correlation = p$correlation, se = p$correlation_se,
                             lower95 = p$lower95, upper95 = p$upper95, mc_se = p$mc_se,
                             row.names = rownames(p))
  if (any(!is.na(p$boot_lower95))) {
    coefficients$boot_lower95 <- p$boot_lower95
    coefficients$boot_upper95 <- p$boot_upper95
  }
  structure(list(coefficients = coefficients, covariance = object$covariance,
                 converged = object$converged, distance = object$distance,
                 mc_error = object$mc_error, test = object$test,
                 warnings = object$warnings, species = length(object$species)),
            class = "summary.ondrel_fit")
}

print.summary.ondrel_fit <- function(x, digits = 4, ...) {
  cat("Threshold model fit to", x$species, "species\n\nCovariances of evolutionary change",
      "(per unit branch length):\n")
  print(signif(x$covariance, digits), ...)
  cat("\nCorrelations with standard errors and 95% intervals:\n")
  print(signif(x$coefficients, digits), ...)
  cat("\nConverged:", x$converged)
  if (!is.na(x$distance)) cat(sprintf("; largest distance of a correlation from the limit %.3g",
                                     x$distance))
  if (!is.na(x$mc_error)) cat(sprintf("; Monte Carlo error %.3g", x$mc_error))
  cat("\n")
  if (!is.null(x$test)) print_test(x$test)
  if (length(x$warnings)) cat("\n", paste(x$warnings, collapse = "\n"), "\n", sep = "")
  invisible(x)
}

coef.ondrel_fit <- function(object, ...) {
  p <- fit_pairs(object)
  stats::setNames(p$correlation, rownames(p))
}

vcov.ondrel_fit <- function(object, ...) object$covariance

confint.ondrel_fit <- function(object, parm, level = 0.95, type = c("wald", "bootstrap"),
                               ...) {
  type <- match.arg(type)
  if (!isTRUE(all.equal(level, 0.95)))
    stop("only 95% intervals are estimated (level = 0.95)")
  p <- fit_pairs(object)
  lo <- if (type == "wald") p$lower95 else p$boot_lower95
  hi <- if (type == "wald") p$upper95 else p$boot_upper95
  if (type == "bootstrap" && all(is.na(lo)))
    stop("the fit has no bootstrap intervals (bootstrap = 0)")
  ci <- cbind(lo, hi)
  dimnames(ci) <- list(rownames(p), c("2.5 %", "97.5 %"))
  if (!missing(parm)) ci <- ci[parm, , drop = FALSE]
  ci
}

as.data.frame.ondrel_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  t <- x$table
  rownames(t) <- row.names
  t
}

plot.ondrel_fit <- function(x, main = "Correlations with 95% intervals", xlab = "correlation",
                            ...) {
  p <- fit_pairs(x)
  n <- nrow(p)
  if (n == 0) stop("the fit has no pairs of characters")
  lo <- ifelse(is.na(p$lower95), p$correlation, p$lower95)
  hi <- ifelse(is.na(p$upper95), p$correlation, p$upper95)
  old <- graphics::par(mar = c(4, max(4, max(nchar(rownames(p))) * 0.5 + 1), 3, 1))
  on.exit(graphics::par(old))
  graphics::plot(p$correlation, seq_len(n), xlim = c(-1, 1), ylim = c(0.5, n + 0.5),
                 yaxt = "n", pch = 19, xlab = xlab, ylab = "", main = main, ...)
  graphics::segments(lo, seq_len(n), hi, seq_len(n))
  graphics::abline(v = 0, lty = 3)
  graphics::axis(2, at = seq_len(n), labels = rownames(p), las = 1)
  invisible(x)
}

read_results <- function(file) .Call(ondrel_read_results, path.expand(file))

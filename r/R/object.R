# The results of one case as an "ondrel_fit": the estimates of the
# unconstrained fit as matrices named by the characters, its convergence,
# the test with its statistic, and everything the results file holds.

fit_object <- function(got, inputs, call, seed, matched, k, ntrees) {
  case <- got$case
  names <- inputs$names
  table <- utils::read.delim(text = got$table, stringsAsFactors = FALSE)
  u <- case$unconstrained
  where <- function(pass) if (ntrees > 1) paste0(" (tree ", k, ", ", pass, " pass)")
                          else paste0(" (", pass, " pass)")
  warnings <- c(paste0(unlist(u$warnings), if (length(u$warnings)) where("unconstrained")))
  fit <- list(covariance = square(u$covariance, names),
              correlation = square(u$correlation, names),
              se = pairs_matrix(u, "correlation_se", 0, names),
              lower95 = pairs_matrix(u, "correlation_lower95", 1, names),
              upper95 = pairs_matrix(u, "correlation_upper95", 1, names),
              converged = isTRUE(u$converged),
              distance = number_or_na(u$distance),
              mc_error = number_or_na(u$mc_error))
  if (!is.null(case$constrained)) {
    p <- case$constrained
    fit$constrained <- list(covariance = square(p$covariance, names),
                            correlation = square(p$correlation, names),
                            converged = isTRUE(p$converged),
                            distance = number_or_na(p$distance),
                            mc_error = number_or_na(p$mc_error))
    warnings <- c(warnings, paste0(unlist(p$warnings),
                                   if (length(p$warnings)) where("constrained")))
  }
  if (!is.null(case$test)) {
    t <- case$test
    fit$test <- list(statistic = number_or_na(t$statistic), df = t$df,
                     p_value = number_or_na(t$p_value),
                     mc_se = number_or_na(t$mc_standard_error),
                     sampled = isTRUE(t$sampled),
                     sets = list(names[unlist(t$set1)], names[unlist(t$set2)]),
                     warnings = as.character(unlist(t$warnings)))
    if (!is.null(t$bootstrap)) fit$test$bootstrap_p_value <- number_or_na(t$bootstrap$p_value)
    warnings <- c(warnings, paste0(fit$test$warnings,
                                   if (length(fit$test$warnings))
                                     if (ntrees > 1) paste0(" (tree ", k, ")") else ""))
  }
  fit$warnings <- warnings
  fit$table <- table
  fit$states <- stats::setNames(inputs$states, names)[!vapply(inputs$states, is.null, TRUE)]
  fit$species <- matched$species
  fit$dropped <- matched$dropped
  fit$seed <- seed
  fit$notes <- got$notes
  fit$report <- got$report
  fit$results <- case
  fit$call <- call
  class(fit) <- "ondrel_fit"
  fit
}

square <- function(rows, names) {
  m <- matrix(unlist(rows), nrow = length(rows), byrow = TRUE)
  m[is.na(m)] <- NA_real_
  dimnames(m) <- list(names, names)
  m
}

number_or_na <- function(x) if (is.null(x) || length(x) == 0) NA_real_ else as.numeric(x)

# A symmetric matrix of one member of the off-diagonal entries of a pass's
# standard errors, with `diagonal` on its diagonal; NA where it has none.
pairs_matrix <- function(pass, member, diagonal, names) {
  n <- length(names)
  m <- matrix(NA_real_, n, n, dimnames = list(names, names))
  diag(m) <- diagonal
  for (e in pass$errors$entries) {
    if (e$i == e$j || is.null(e[[member]])) next
    m[e$i, e$j] <- m[e$j, e$i] <- as.numeric(e[[member]])
  }
  m
}

# The package's fit against the program's results file on the bundled
# sunfish data, run by the program built beside it (ONDREL_PROGRAM, set by
# `make check`): the same estimates and statistic to the last digit.

program <- Sys.getenv("ONDREL_PROGRAM")

run_program <- function(dir, args) {
  old <- setwd(dir)
  on.exit(setwd(old))
  status <- system2(program, c("--yes", "--no-progress", "--terminal=none", args),
                    stdout = "run.out", stderr = "run.err")
  expect_equal(status, 0, info = paste(readLines("run.out"), collapse = "\n"))
  read_results("results.json")
}

# The example's infile as a data frame: two measures, then piscivory as a
# factor of levels 0 and 1.
sunfish <- function() {
  lines <- readLines(system.file("extdata", "infile", package = "ondrel"))
  cont <- utils::read.table(text = lines[2:29], row.names = 1)
  disc <- utils::read.table(text = lines[31:58], row.names = 1,
                            colClasses = c("character", "character"))
  data.frame(gape = cont[[1]], buccal = cont[[2]],
             piscivory = factor(disc[rownames(cont), 1], levels = c("0", "1")),
             row.names = rownames(cont))
}

test_that("the fit of the bundled sunfish data is the program's, digit for digit", {
  skip_if(program == "", "ONDREL_PROGRAM names no program")
  tree <- ape::read.tree(system.file("extdata", "intree", package = "ondrel"))
  data <- sunfish()
  test <- list(c("gape", "buccal"), "piscivory")
  fit <- threshold_fit(tree, data, test = test, seed = 12345)
  dir <- tempfile()
  options <- threshold_files(tree, data, dir, test = test)
  r <- run_program(dir, c("--seed=12345", "--converge", "--results=results.json",
                          "--table=table.tsv", options))
  expect_identical(fit$results, r$cases[[1]])
  expect_identical(as.data.frame(fit),
                   utils::read.delim(file.path(dir, "table.tsv"), stringsAsFactors = FALSE))
  expect_identical(fit$correlation[1, 3], r$cases[[1]]$unconstrained$correlation[[1]][3])
  expect_identical(fit$test$statistic, r$cases[[1]]$test$statistic)
  # The bundled files themselves (names in fields of ten) give the same to
  # 1e-9: the program reads the tree's lengths digit by digit, R's reader
  # rounds them once, so the two may differ in their last bit.
  file.copy(system.file("extdata", c("infile", "intree"), package = "ondrel"), dir,
            overwrite = TRUE)
  r <- run_program(dir, c("--seed=12345", "--converge", "--continuous", "--test",
                          "--replace", "--results=results.json"))
  expect_equal(fit$covariance,
               ondrel:::square(r$cases[[1]]$unconstrained$covariance, names(data)),
               tolerance = 1e-9)
  expect_equal(fit$test$statistic, r$cases[[1]]$test$statistic, tolerance = 1e-9)
})

library(testthat)
library(ondrel)

test_check("ondrel")

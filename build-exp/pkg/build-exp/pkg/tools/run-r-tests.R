# Runs the package's testthat suite against the installed package and ends
# with one summary line; exits non-zero on any failure or error.
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else "tests/testthat"
suppressPackageStartupMessages(library(testthat))
res <- as.data.frame(test_dir(dir, package = "Tova", load_package = "installed",
                              reporter = "progress", stop_on_failure = FALSE))
failed <- sum(res$failed) + sum(res$error)
passed <- sum(res$passed)
skipped <- sum(res$skipped)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0) quit(status = 1)

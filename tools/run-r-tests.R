# Runs the package's testthat suite against the installed package and ends
# with one summary line; exits non-zero on any failure or error.
#
# Every test file runs in an R process of its own under a time limit
# (TOVA_TEST_FILE_TIMEOUT seconds, default 600), so a test that hangs, even in
# native code, ends as a failure of its file instead of blocking the run.
# TOVA_TEST_JOBS files run at once (default 1); their output is printed file by
# file.
#
#   Rscript tools/run-r-tests.R [tests/testthat]
#   Rscript tools/run-r-tests.R --file <test file> <results.rds>   (one file)
args <- commandArgs(trailingOnly = TRUE)

if (length(args) == 3L && args[[1]] == "--file") {
  suppressPackageStartupMessages(library(testthat))
  res <- as.data.frame(test_file(args[[2]], package = "Tova", load_package = "installed",
                                 reporter = "progress", stop_on_failure = FALSE))
  saveRDS(res[c("file", "test", "failed", "error", "skipped", "passed")], args[[3]])
  quit(status = 0)
}

dir <- if (length(args)) args[[1]] else "tests/testthat"
files <- list.files(dir, pattern = "^test.*\\.[rR]$", full.names = TRUE)
timeout <- as.numeric(Sys.getenv("TOVA_TEST_FILE_TIMEOUT", "600"))
jobs <- max(1L, as.integer(Sys.getenv("TOVA_TEST_JOBS", "1")))
this_script <- normalizePath(sub("^--file=", "",
                                 grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
rscript <- file.path(R.home("bin"), "Rscript")
have_timeout <- nzchar(Sys.which("timeout"))
if (!have_timeout) message("run-r-tests: no 'timeout' command; test files run without a time limit")
# Tests marked skip_on_cran() run here.
Sys.setenv(NOT_CRAN = "true")

run_file <- function(file) {
  rds <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".log")
  on.exit(unlink(c(rds, log)))
  cmd <- c(this_script, "--file", normalizePath(file), rds)
  started <- Sys.time()
  status <- if (have_timeout) {
    system2("timeout", c("-k", "10", format(timeout), shQuote(rscript), shQuote(cmd)),
            stdout = log, stderr = log)
  } else {
    system2(rscript, shQuote(cmd), stdout = log, stderr = log)
  }
  seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  out <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
  res <- if (file.exists(rds)) readRDS(rds) else NULL
  problem <- NULL
  if (status == 124L || status == 137L) {
    problem <- sprintf("%s did not finish within %g s and was stopped", basename(file), timeout)
  } else if (is.null(res)) {
    problem <- sprintf("%s ended with status %d before its results were written",
                       basename(file), status)
  }
  list(file = basename(file), out = out, res = res, problem = problem, seconds = seconds)
}

runs <- if (jobs > 1L) {
  parallel::mclapply(files, run_file, mc.cores = jobs, mc.preschedule = FALSE)
} else {
  lapply(files, run_file)
}

passed <- failed <- skipped <- 0
for (run in runs) {
  cat(run$out, sep = "\n")
  if (!is.null(run$res)) {
    passed <- passed + sum(run$res$passed)
    failed <- failed + sum(run$res$failed) + sum(run$res$error)
    skipped <- skipped + sum(run$res$skipped)
  }
  if (!is.null(run$problem)) {
    cat("run-r-tests: FAILED:", run$problem, "\n")
    failed <- failed + 1
  }
}
timing <- vapply(runs, function(r) sprintf("%s %.0fs", r$file, r$seconds), "")
cat("run-r-tests: time per file:", paste(timing, collapse = ", "), "\n")
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0) quit(status = 1)

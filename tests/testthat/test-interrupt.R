# An interrupted fit at the R level: loud, stoppable, with the partial fit.
extdata <- function(name) system.file("extdata", name, package = "Tova")

# 291 overlapping chunks: many seconds of work on one thread with the plain
# engine, which these tests use to keep the fit long.
long_chunks <- function() {
  starts <- seq(0L, 2900L, by = 10L)
  data.frame(seqname = "chr1", start = starts, end = starts + 100L)
}

test_that("an R error raised while the fit polls for an interrupt ends the call with that error", {
  settings <- tova_settings(verbose = FALSE, engine = "plain")
  fit_call <- function() fit_chunks(extdata("reads.bam"), extdata("reference.fa"),
                                    extdata("alternative.fa"), long_chunks(), settings)
  err <- tryCatch({
    # Far less than the fit needs, far more than the checks before it.
    setTimeLimit(elapsed = 1, transient = TRUE)
    fit_call()
    setTimeLimit()
    NULL
  }, error = function(e) {
    setTimeLimit()
    e
  })
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), "reached elapsed time limit")
  expect_identical(err$call[[1]], quote(fit_chunks))
  # The native work was cleaned up: the next fit runs normally.
  fit <- fit_chunks(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
                    long_chunks()[1:2, ])
  expect_null(attr(fit, "interrupted"))
  expect_gt(length(fit$haplotypes[[2]]), 0)
})

test_that("print() of an interrupted fit counts fitted and skipped chunks apart", {
  fit <- fit_chunks(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
                    data.frame(seqname = "chr1", start = c(0, 0, 200), end = c(100, 10, 300)))
  expect_output(print(fit), "chunks: +3 \\(1 without reads\\)")
  attr(fit, "interrupted") <- list(chunk_status = c(1L, 2L, 0L))
  fit$haplotypes[3] <- list(integer(0))
  expect_output(print(fit), "chunks: +3, interrupted: 2 fitted \\(1 without reads, 1 cut short\\), 1 not started")
  expect_output(print(summary(fit)), "interrupted: 2 of 3 chunks fitted \\(1 cut short\\), 1 not started")
  cond <- Tova:::tova_interrupt(fit, quote(f()))
  expect_s3_class(cond, c("tova_interrupt", "interrupt", "condition"), exact = TRUE)
  expect_identical(cond$fit, fit)
  expect_match(conditionMessage(cond), "2 of 3 chunks fitted \\(1 of them running")
})

# Runs `code` in a new R process, sends it SIGINT once it has started the
# fit, and returns its output lines and exit status.
interrupt_child <- function(code) {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  ready <- file.path(dir, "ready")
  script <- file.path(dir, "child.R")
  writeLines(c("library(Tova)",
               sprintf("bam <- %s; ref <- %s; alt <- %s", deparse(extdata("reads.bam")),
                       deparse(extdata("reference.fa")), deparse(extdata("alternative.fa"))),
               sprintf("chunks <- %s", paste(deparse(long_chunks()), collapse = " ")),
               sprintf("ready <- %s", deparse(ready)),
               "settings <- tova_settings(verbose = FALSE, engine = 'plain')",
               code), script)
  out <- file.path(dir, "out")
  pid_file <- file.path(dir, "pid")
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = ":")
  system2("sh", c("-c", shQuote(sprintf("echo $$ > %s; R_LIBS=%s exec %s %s > %s 2>&1",
                                        shQuote(pid_file), shQuote(libs), shQuote(rscript),
                                        shQuote(script), shQuote(out)))),
          wait = FALSE)
  waited <- 0
  while (!file.exists(ready) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  expect_true(file.exists(ready))
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(1)  # well inside the fit, which takes many seconds
  tools::pskill(pid, tools::SIGINT)
  while (tools::pskill(pid, 0L) && waited < 120) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  readLines(out)
}

test_that("a user interrupt signals tova_interrupt with the partial fit, and stops a loop of fits", {
  skip_on_os("windows")
  skip_on_cran()  # about 3 s of child processes
  caught <- interrupt_child(c(
    "writeLines('go', ready)",
    "res <- tryCatch(fit_chunks(bam, ref, alt, chunks, settings), interrupt = function(e) e)",
    "cat('class:', class(res), '\\n')",
    "status <- attr(res$fit, 'interrupted')$chunk_status",
    "cat('fitted:', sum(status > 0), 'skipped:', sum(status == 0), '\\n')",
    "cat('empty skipped:', all(lengths(res$fit$haplotypes[status == 0]) == 0), '\\n')",
    "print(res$fit)"))
  expect_true("class: tova_interrupt interrupt condition " %in% caught, info = paste(caught, collapse = "\n"))
  counts <- regmatches(caught, regexec("^fitted: (\\d+) skipped: (\\d+)", caught))
  counts <- as.integer(unlist(counts)[2:3])
  expect_gt(counts[1], 0)
  expect_gt(counts[2], 0)
  expect_true("empty skipped: TRUE " %in% caught)
  expect_true(any(grepl(sprintf("chunks: +291, interrupted: %d fitted .*, %d not started",
                                counts[1], counts[2]), caught)))

  loop <- interrupt_child(c(
    "for (i in 1:3) {",
    "  cat('fit', i, '\\n')",
    "  if (i == 1) writeLines('go', ready)",
    "  fit_chunks(bam, ref, alt, chunks, settings)",
    "}",
    "cat('after the loop\\n')"))
  expect_identical(loop[1], "fit 1 ")
  expect_false(any(grepl("fit 2|after the loop", loop)), info = paste(loop, collapse = "\n"))
  expect_true(any(grepl("^Tova fit interrupted: \\d+ of 291 chunks fitted", loop)))
})

test_that("a process that cannot start the threads asked for fits on fewer instead of ending", {
  skip_on_os("windows")
  skip_if_not(identical(Sys.info()[["effective_user"]], "root"), "needs root to drop to a limited user")
  skip_if(!nzchar(Sys.which("setpriv")), "needs setpriv")
  r_binary <- file.path(R.home("bin"), "exec", "R")
  skip_if_not(file.exists(r_binary), "no R binary to start without the shell wrapper")
  threads <- min(4L, .Call("r_Tova_thread_limit", PACKAGE = "Tova"))
  skip_if(threads < 2L, "a machine with one processor")
  # R's session directory is private: the limited user reads the script from /tmp.
  dir <- tempfile("tova-limit-", tmpdir = "/tmp"); dir.create(dir); on.exit(unlink(dir, TRUE))
  Sys.chmod(dir, "0755")
  script <- file.path(dir, "limited.R")
  writeLines(c(
    "library(Tova)",
    "cat('loaded\\n')",
    # The limit comes after loading: loading the package's imports starts
    # helper processes, which the limit would refuse.
    "if (system(sprintf('prlimit --pid %d --nproc=1', Sys.getpid())) != 0) cat('no limit\\n')",
    sprintf("chunks <- data.frame(seqname = 'chr1', start = c(0L, 500L, 1000L, 1500L), end = c(100L, 600L, 1100L, 1600L))"),
    sprintf("fit <- withCallingHandlers(fit_chunks(%s, %s, %s, chunks, threads = %d),",
            deparse(extdata("reads.bam")), deparse(extdata("reference.fa")),
            deparse(extdata("alternative.fa")), threads),
    "  warning = function(w) { cat('warning:', conditionMessage(w), '\\n'); invokeRestart('muffleWarning') })",
    "cat('fitted', fit$number_of_chunks, '\\n')"), script)
  Sys.chmod(script, "0644")
  # A user of its own, limited to one process once the package is loaded: R
  # itself, no thread more. The R binary is started directly, without the
  # shell wrapper.
  skip_if(!nzchar(Sys.which("prlimit")), "needs prlimit")
  cmd <- sprintf("exec %s --vanilla --slave -f %s", shQuote(r_binary), shQuote(script))
  out <- suppressWarnings(system2(
    "setpriv", c("--reuid=64999", "--regid=64999", "--clear-groups", "bash", "-c", shQuote(cmd)),
    stdout = TRUE, stderr = TRUE,
    env = c(sprintf("R_HOME=%s", R.home()), sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))))
  skip_if_not("loaded" %in% out, paste("the limited user cannot load the package:", paste(out, collapse = "\n")))
  expect_false("no limit" %in% out, info = paste(out, collapse = "\n"))
  expect_true("fitted 4 " %in% out, info = paste(out, collapse = "\n"))
  expect_true(sprintf("warning: Only 1 of %d threads could be started (a process or memory limit); the fit runs on 1. ", threads) %in% out,
              info = paste(out, collapse = "\n"))
})

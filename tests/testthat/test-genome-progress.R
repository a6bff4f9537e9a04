# The progress of a genome run on back ends whose tiles run in other
# processes: tile files written by the fit, one bar drawn by a monitor
# process, nothing left behind and no change to the run's files.

test_that("the bar weighs each tile's chunks by its bases and marks unplanned tiles", {
  line <- function(done, total, widths) {
    sub("^fit_genome\\(\\): [|][= ]+[|] ", "",
        Tova:::genome_progress_line(list(done = done, total = total), widths))
  }
  cases <- list(
    list(done = c(0, 0), total = c(NA, NA), widths = c(100, 100),
         want = "  0%, tiles 0 of 2, chunks 0 of 0+"),
    # half of the wide tile is 3/8 of the bases
    list(done = c(2, 0), total = c(4, NA), widths = c(300, 100),
         want = " 37%, tiles 0 of 2, chunks 2 of 4+"),
    list(done = c(4, 1), total = c(4, 2), widths = c(300, 100),
         want = " 87%, tiles 1 of 2, chunks 5 of 6"),
    # a tile that planned no chunks is finished
    list(done = c(3, 0), total = c(3, 0), widths = c(100, 100),
         want = "100%, tiles 2 of 2, chunks 3 of 3"))
  for (k in cases) expect_identical(line(k$done, k$total, k$widths), k$want)
  full <- Tova:::genome_progress_line(list(done = 1, total = 2), 10, line_width = 200L)
  expect_identical(full, paste0("fit_genome(): |", strrep("=", 15), strrep(" ", 15),
                                "|  50%, tiles 0 of 1, chunks 1 of 2"))
  # a long count shortens the bar to keep the line
  many <- list(done = rep(c(40, 0), c(2999, 1)), total = rep(c(40, NA), c(2999, 1)))
  wide <- Tova:::genome_progress_line(many, rep(1e6, 3000))
  expect_lte(nchar(wide), 79L)
  expect_match(wide, "[|]  99%, tiles 2999 of 3000, chunks 119960 of 119960[+]$")
})

test_that("the bar is redrawn in place on a terminal, and a line per tenth in a log", {
  drawn <- function(terminal) {
    out <- tempfile()
    con <- file(out, "w")
    draw <- Tova:::progress_drawer(con, terminal)
    for (p in c(0, 3, 3, 12, 15, 57, 100)) draw(sprintf("x |==| %3d%%, tiles", p))
    draw("x |==| 100%, tiles", final = TRUE)
    close(con)
    readChar(out, 1000L)
  }
  expect_identical(drawn(FALSE), paste0(sprintf("x |==| %3d%%, tiles\n", c(0, 12, 57, 100)),
                                        collapse = ""))
  expect_identical(drawn(TRUE), paste0(paste0(sprintf("\rx |==| %3d%%, tiles", c(0, 3, 12, 15, 57,
                                                                                 100)),
                                              collapse = ""), "\n"))
})

# Puts `value` in place of the package's function `name` (forked workers
# inherit it) and returns the function that puts the original back. `value`
# sees the original as `original` and the variables given in `...`.
replace_in_package <- function(name, value, ...) {
  ns <- asNamespace("Tova")
  original <- get(name, envir = ns)
  environment(value) <- list2env(list(original = original, ...), parent = ns)
  unlockBinding(name, ns)
  assign(name, value, envir = ns)
  function() assign(name, original, envir = ns)
}

# Runs the test genome with the monitor drawing into a file instead of
# standard error, and returns the run directory and the lines drawn.
run_with_progress <- function(BPPARAM, settings = genome_settings(verbose = TRUE), ...) {
  drawn <- tempfile("progress")
  restore <- replace_in_package("start_genome_progress", function(dir, tiles, ...) {
    original(dir, tiles, output = drawn, interval = 0.05)
  }, drawn = drawn)
  on.exit(restore(), add = TRUE)
  out <- suppressMessages(run_genome(BPPARAM, settings = settings, ...))
  list(out = out, lines = if (file.exists(drawn)) readLines(drawn) else character(0))
}

# Processes whose parent is this R process (zombies included: a child not
# reaped is left behind too).
child_processes <- function() {
  stats <- Sys.glob("/proc/[0-9]*/stat")
  ppid <- vapply(stats, function(f) {
    line <- tryCatch(suppressWarnings(readLines(f, n = 1L, warn = FALSE)),
                     error = function(e) "")
    as.integer(strsplit(sub("^.*\\) ", "", line), " ")[[1]][3])
  }, integer(1))
  as.integer(basename(dirname(stats[!is.na(ppid) & ppid == Sys.getpid()])))
}

# Waits a few seconds for the children of a run (workers, the monitor) to
# end, then expects only those that were there before it.
expect_children_gone <- function(before) {
  for (i in 1:50) {
    if (all(child_processes() %in% before)) break
    Sys.sleep(0.1)
  }
  expect_true(all(child_processes() %in% before))
}

expect_progress_run <- function(run, expected) {
  expect_identical(output_hashes(run$out), expected)
  expect_false(dir.exists(file.path(run$out, "progress")))
  expect_gte(length(run$lines), 2L)
  expect_match(run$lines[length(run$lines)], "100%, tiles 7 of 7, chunks ([0-9]+) of \\1$")
  expect_match(run$lines[1], "^fit_genome\\(\\): [|]")
}

test_that("forked and socket workers report chunks; files and children are as without it", {
  skip_on_os("windows")
  skip_without_genome_tools()
  expected <- output_hashes(genome_fixture()$serial)
  before <- child_processes()
  expect_progress_run(run_with_progress(BiocParallel::MulticoreParam(2)), expected)
  expect_progress_run(run_with_progress(BiocParallel::SnowParam(2)), expected)
  expect_children_gone(before)
})

test_that("batchtools workers report chunks", {
  skip_on_os("windows")
  skip_without_genome_tools()
  skip_if_not_installed("batchtools")
  expected <- output_hashes(genome_fixture()$serial)
  param <- BiocParallel::BatchtoolsParam(workers = 2, cluster = "socket")
  expect_progress_run(run_with_progress(param), expected)
})

test_that("tiles whose workers could not report are complete in the last line", {
  skip_on_os("windows")
  skip_without_genome_tools()
  genome_fixture()
  restore <- replace_in_package("with_tile_progress", function(job, tile, expr) expr)
  on.exit(restore(), add = TRUE)
  run <- run_with_progress(BiocParallel::MulticoreParam(2))
  expect_match(run$lines[1], "  0%, tiles 0 of 7, chunks 0 of 0+", fixed = TRUE)
  expect_match(run$lines[length(run$lines)], "100%, tiles 7 of 7, chunks 35 of 35", fixed = TRUE)
})

test_that("without verbose there is no monitor and no progress file", {
  skip_on_os("windows")
  skip_without_genome_tools()
  restore <- replace_in_package("with_tile_progress", function(job, tile, expr) {
    if (!is.null(job$progress_dir)) stop("progress asked for")
    expr
  })
  on.exit(restore(), add = TRUE)
  restore_monitor <- replace_in_package("start_genome_progress",
                                        function(...) stop("monitor started"))
  on.exit(restore_monitor(), add = TRUE)
  out <- run_genome(BiocParallel::MulticoreParam(2))
  expect_identical(output_hashes(out), output_hashes(genome_fixture()$serial))
  expect_false(dir.exists(file.path(out, "progress")))
})

test_that("a run that fails or is interrupted leaves no monitor behind", {
  skip_on_os("windows")
  skip_without_genome_tools()
  genome_fixture()
  before <- child_processes()
  restore <- replace_in_package("genome_tile_task", function(tile, job) stop("tile broke"))
  on.exit(restore(), add = TRUE)
  out <- tempfile("genome_fit")
  expect_error(run_with_progress(BiocParallel::MulticoreParam(2), out = out), "tiles failed")
  expect_false(dir.exists(file.path(out, "progress")))
  expect_children_gone(before)
})

test_that("the monitor ends with a run that is interrupted or killed", {
  skip_on_os("windows")
  skip_without_genome_tools()
  g <- genome_fixture()
  # The run, in an R process of its own, dispatches tiles that take long.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "ns <- asNamespace('Tova')",
    "unlockBinding('genome_tile_task', ns)",
    "assign('genome_tile_task', function(tile, job) { Sys.sleep(30); stop('slow') }, envir = ns)",
    "Tova::fit_genome(args[1], args[2], args[3], args[4],",
    "                 settings = Tova::tova_settings(verbose = TRUE, max_read_length = 100),",
    "                 BPPARAM = BiocParallel::MulticoreParam(2), tile_width = 600)"), script)
  for (signal in c(tools::SIGINT, tools::SIGKILL)) {
    out <- tempfile("genome_fit")
    system2(file.path(R.home("bin"), "Rscript"), c(script, g$bam, g$ref, g$alt, out),
            wait = FALSE, stdout = FALSE, stderr = FALSE)
    pid_file <- file.path(out, "progress", "monitor.pid")
    for (i in 1:600) {
      monitor <- suppressWarnings(tryCatch(as.integer(readLines(pid_file)), error = function(e) NA))
      if (length(monitor) == 1L && !is.na(monitor)) break
      Sys.sleep(0.05)
    }
    expect_true(Tova:::process_alive(monitor))
    run <- as.integer(Tova:::read_lock_holder(file.path(out, "fit_genome.lock"))$pid)
    tools::pskill(run, signal)
    for (i in 1:200) {
      if (!Tova:::process_alive(run) && !Tova:::process_alive(monitor)) break
      Sys.sleep(0.1)
    }
    expect_false(Tova:::process_alive(run))
    expect_false(Tova:::process_alive(monitor))
    if (signal == tools::SIGINT) expect_false(dir.exists(file.path(out, "progress")))
  }
})

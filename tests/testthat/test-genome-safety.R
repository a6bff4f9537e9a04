# Whole-genome runs that share an out_dir, find damaged tile parts, or lose
# their workers.

# Writes a lock as a run of `host` and process `pid` leaves it.
write_lock <- function(out, host, pid) {
  dir.create(file.path(out, "fit_genome.lock"), recursive = TRUE)
  writeLines(c(paste0("host\t", host), paste0("pid\t", pid), "started\t2026-01-01T00:00:00Z",
               "token\tabcdefghijklmnop"),
             file.path(out, "fit_genome.lock", "holder"))
}

# The process id of a process that has ended, and of one that runs for
# `seconds`.
dead_pid <- function() {
  p <- parallel::mcparallel(invisible(NULL))
  parallel::mccollect(p)
  p$pid
}

test_that("a run on an out_dir locked by another run stops naming it; a stale lock is taken over", {
  skip_without_genome_tools()
  skip_on_os("windows")
  g <- genome_fixture()
  host <- unname(Sys.info()[["nodename"]])
  sleeper <- as.integer(system("sleep 60 >/dev/null 2>&1 & echo $!", intern = TRUE))
  on.exit(tools::pskill(sleeper), add = TRUE)
  cases <- list(
    list(host = host, pid = sleeper,
         error = sprintf(paste0("is in use by another run (process %d on host %s, since ",
                                "2026-01-01T00:00:00Z); wait for it to finish"), sleeper, host)),
    list(host = "elsewhere.example", pid = 12,
         error = paste0("is in use by another run (process 12 on host elsewhere.example, since ",
                        "2026-01-01T00:00:00Z); if that run is gone, remove the lock '")))
  for (case in cases) {
    out <- tempfile("genome_locked")
    write_lock(out, case$host, case$pid)
    expect_error(run_genome(BiocParallel::SerialParam(), out = out), case$error, fixed = TRUE)
    expect_false(file.exists(file.path(out, "manifest.json")))
    expect_true(file.exists(file.path(out, "fit_genome.lock", "holder")))
  }
  # The holder is gone: its lock is taken over and released at the end.
  out <- tempfile("genome_stale")
  pid <- dead_pid()
  write_lock(out, host, pid)
  expect_message(run_genome(BiocParallel::SerialParam(), out = out),
                 sprintf("taking over the lock of '%s' from a run that is gone (process %d",
                         normalizePath(out), pid), fixed = TRUE)
  expect_identical(output_hashes(out), output_hashes(g$serial))
  expect_false(file.exists(file.path(out, "fit_genome.lock")))
  # A failed run releases its lock too, and leaves no temporary files.
  out <- tempfile("genome_fails")
  dir.create(file.path(out, "tiles", "tile_000002.chains.bgz"), recursive = TRUE)
  expect_error(suppressWarnings(run_genome(BiocParallel::SerialParam(), out = out)),
               "1 of 7 tiles failed")
  expect_false(file.exists(file.path(out, "fit_genome.lock")))
  expect_identical(grep("partial", files_in(out), value = TRUE), character(0))
})

test_that("tiles fitted with another base seed are fitted again", {
  skip_without_genome_tools()
  g <- genome_fixture()
  out <- unmerged_copy(g$serial)
  m <- jsonlite::read_json(file.path(out, "manifest.json"))
  m$seed <- m$seed + 1L
  jsonlite::write_json(m, file.path(out, "manifest.json"), auto_unbox = TRUE, digits = NA)
  before <- tools::md5sum(Sys.glob(file.path(out, "tiles", "*.json")))
  run_genome(BiocParallel::SerialParam(), out = out, seed = NA)
  after <- tools::md5sum(Sys.glob(file.path(out, "tiles", "*.json")))
  expect_true(all(before != after[names(before)]))
  expect_identical(jsonlite::fromJSON(file.path(out, "manifest.json"))$seed, m$seed)
})

# Damage done to a compressed part (raw bytes in, raw bytes out).
damages <- list(
  last_block_removed = function(b) b[seq_len(length(b) - 28L)],
  emptied = function(b) raw(0),
  byte_flipped = function(b) {
    b[length(b) %/% 2] <- xor(b[length(b) %/% 2], as.raw(0x5a))
    b
  },
  cut_mid_block = function(b) b[seq_len(length(b) %/% 2)])

damage_part <- function(path, how) {
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(damages[[how]](bytes), path)
}

test_that("a damaged part is found on resume, named, and its tile fitted again", {
  skip_without_genome_tools()
  g <- genome_fixture()
  expected <- output_hashes(g$serial)
  for (how in names(damages)) {
    out <- unmerged_copy(g$serial)
    part <- file.path(out, "tiles", "tile_000003.genotypes.bgz")
    damage_part(part, how)
    msgs <- character(0)
    withCallingHandlers(run_genome(BiocParallel::SerialParam(), out = out, seed = NA),
                        message = function(m) {
                          msgs <<- c(msgs, conditionMessage(m))
                          invokeRestart("muffleMessage")
                        })
    expect_match(msgs, "^fit_genome\\(\\): tile 3 \\(chr1:1001-1500\\): its part 'tile_000003[.]genotypes[.]bgz' (has [0-9]+ bytes|does not match).*; fitting it again", info = how)
    expect_identical(output_hashes(out), expected, info = how)
  }
})

test_that("a part whose rows cannot be indexed is named and its tile fitted again", {
  skip_without_genome_tools()
  g <- genome_fixture()
  # Damage that the checksum does not see (the summary records the damaged
  # part): the index build of the merge fails, the rows of every part are
  # counted, and the tile that does not match is fitted again.
  for (how in c("byte_flipped", "cut_mid_block")) {
    out <- unmerged_copy(g$serial)
    part <- file.path(out, "tiles", "tile_000005.methylation.bgz")
    damage_part(part, how)
    summary_file <- file.path(out, "tiles", "tile_000005.json")
    s <- jsonlite::read_json(summary_file)
    s$parts$methylation$md5 <- unname(tools::md5sum(part))
    s$parts$methylation$bytes <- file.size(part)
    jsonlite::write_json(s, summary_file, auto_unbox = TRUE, digits = NA, null = "null")
    expect_message(run_genome(BiocParallel::SerialParam(), out = out, seed = NA),
                   "tile 5 (chr2:501-1000): its part 'tile_000005.methylation.bgz' ",
                   fixed = TRUE)
    expect_identical(output_hashes(out), output_hashes(g$serial), info = how)
  }
})

test_that("a killed worker's tiles are named as lost, and a rerun resumes them", {
  skip_without_genome_tools()
  skip_on_os("windows")
  g <- genome_fixture()
  # The task of tile 2 kills its own worker (a forked copy of this process,
  # so the replaced function reaches it).
  ns <- asNamespace("Tova")
  task <- get("genome_tile_task", envir = ns)
  killer <- function(tile, job) {
    if (tile$tile == 2) tools::pskill(Sys.getpid(), 9L)
    task(tile, job)
  }
  environment(killer) <- list2env(list(task = task), parent = ns)
  unlockBinding("genome_tile_task", ns)
  assign("genome_tile_task", killer, envir = ns)
  restored <- FALSE
  restore <- function() {
    if (!restored) assign("genome_tile_task", task, envir = ns)
    restored <<- TRUE
  }
  on.exit(restore(), add = TRUE)
  out <- tempfile("genome_lost_worker")
  err <- tryCatch(run_genome(BiocParallel::MulticoreParam(2), out = out), error = conditionMessage)
  restore()
  expect_match(err, paste0("^fit_genome\\(\\): a worker was lost \\(its process ended: killed, or ",
                           "out of memory\\?\\); [0-9] of 7 tiles were not finished: tiles? ",
                           ".*2 \\(chr1:501-1000\\)"))
  expect_match(err, "run fit_genome() again to resume the others.", fixed = TRUE)
  tiles <- manifest_tiles(out)
  expect_identical(tiles$state[2], "failed")
  expect_match(tiles$error[2], "its worker was lost before the tile was written", fixed = TRUE)
  run_genome(BiocParallel::MulticoreParam(2), out = out, seed = NA)
  expect_identical(output_hashes(out), output_hashes(g$serial))
})

test_that("a worker stops when the run that started it is gone", {
  skip_on_os("windows")
  skip_if_not(dir.exists(file.path("/proc", Sys.getpid())), "no /proc")
  run <- as.integer(system("sleep 60 >/dev/null 2>&1 & echo $!", intern = TRUE))
  on.exit(tools::pskill(run, 9L), add = TRUE)
  worker <- parallel::mcparallel({
    Tova:::watch_run_process(run, Tova:::host_name())
    Sys.sleep(20)
    "finished"
  })
  Sys.sleep(1.5)
  expect_true(Tova:::process_alive(worker$pid))
  tools::pskill(run, 9L)
  started <- proc.time()[["elapsed"]]
  result <- suppressWarnings(parallel::mccollect(worker))
  expect_lt(proc.time()[["elapsed"]] - started, 10)
  expect_false(identical(result[[1]], "finished"))
  # The run's own process and workers on other hosts watch nothing.
  expect_false(Tova:::watch_run_process(Sys.getpid(), Tova:::host_name()))
  expect_false(Tova:::watch_run_process(run, "elsewhere.example"))
})

test_that("socket workers that cannot load the package are found before any tile runs", {
  skip_without_genome_tools()
  g <- genome_fixture_files()
  out <- tempfile("genome_nolib")
  # Workers started without the library that holds the package.
  old <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = "")
  on.exit(Sys.setenv(R_LIBS = old), add = TRUE)
  param <- BiocParallel::SnowParam(2)
  skip_if(dirname(find.package("Tova")) %in% .Library.site, "the package is in a site library")
  err <- tryCatch(run_genome(param, out = out), error = conditionMessage)
  expect_match(err, paste0("^fit_genome\\(\\): the workers of `BPPARAM` cannot load the Tova ",
                           "package; their library paths are '.*'\\. Install Tova into one of ",
                           "them, or set R_LIBS to the library"))
  expect_false(grepl("again", err))
  expect_identical(manifest_tiles(out)$state, rep("pending", 7))
  expect_false(file.exists(file.path(out, "fit_genome.lock")))
})

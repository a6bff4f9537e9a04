# The run of a genome fit: the tiles not done yet dispatched to a BiocParallel
# back-end, one task each, and what came back collected as tile summaries.

# Fits the tiles without a summary in `state` and returns the summaries of all
# tiles: those on disk for tiles that finished, and a "failed" summary with
# the reason for every other one.
run_genome_tiles <- function(plan, state, BPPARAM) {
  summaries <- state$summaries
  tiles <- plan$tiles
  out_dir <- plan$out_dir
  key <- state$key
  todo <- which(vapply(summaries, is.null, logical(1)))
  if (!length(todo)) return(summaries)
  job <- list(bam = plan$bam, ref = plan$ref, alt = plan$alt, out_dir = out_dir,
              settings = tile_settings(plan$settings), threads = plan$threads,
              chunk_plan = plan$options$chunk_plan, reads_per_chunk = plan$options$reads_per_chunk,
              depth_span = plan$options$depth_span,
              bedgraph = plan$options$bedgraph,
              seed = state$seed, key = key,
              run_pid = Sys.getpid(), run_host = host_name(), lock_path = plan$lock$path,
              lock_token = plan$lock$holder$token)
  if (plan$settings$verbose && methods::is(BPPARAM, "SerialParam")) {
    # Tiles fitted in this process show progress inside the tile: a line
    # naming the tile, then the fit's own bar over its chunks.
    job$settings$verbose <- TRUE
    job$announce <- nrow(tiles)
  } else if (plan$settings$verbose && genome_progress_supported()) {
    # Tiles in other processes report their chunks to files that a monitor
    # process draws as one bar.
    job$progress_dir <- progress_dir(out_dir)
  } else if (plan$settings$verbose && !BiocParallel::bpprogressbar(BPPARAM)) {
    BiocParallel::bpprogressbar(BPPARAM) <- TRUE
    on.exit(BiocParallel::bpprogressbar(BPPARAM) <- FALSE, add = TRUE)
  }
  if (methods::is(BPPARAM, "SnowParam") && !methods::is(BPPARAM, "MulticoreParam")) {
    if (!BiocParallel::bpisup(BPPARAM)) {
      BiocParallel::bpstart(BPPARAM)
      on.exit(BiocParallel::bpstop(BPPARAM), add = TRUE)
    }
    check_workers_load_package(BPPARAM)
  }
  if (!is.null(job$progress_dir)) {
    monitor <- start_genome_progress(job$progress_dir, tiles[todo, , drop = FALSE])
    on.exit(stop_genome_progress(monitor), add = TRUE, after = FALSE)
  }
  tasks <- lapply(todo, function(k) as.list(tiles[k, , drop = FALSE]))
  # BiocParallel sends FUN to the workers without its environment, so the
  # task (with the package namespace as its environment) travels as an
  # argument.
  run_task <- function(tile, job, task) {
    if (!requireNamespace("Tova", quietly = TRUE))
      stop("the worker cannot load the Tova package; its library paths are ",
           paste(.libPaths(), collapse = ", "), call. = FALSE)
    task(tile, job)
  }
  environment(run_task) <- globalenv()
  # A worker that dies leaves R's warning that a job "did not deliver"
  # and an error of the back end that says nothing of it.
  lost <- FALSE
  ran <- tryCatch(withCallingHandlers(
    BiocParallel::bplapply(tasks, run_task, job = job, task = genome_tile_task,
                           BPPARAM = BPPARAM),
    warning = function(w) {
      if (grepl("did not deliver", conditionMessage(w), fixed = TRUE)) {
        lost <<- TRUE
        invokeRestart("muffleWarning")
      }
    }), error = function(e) e)
  # A failed dispatch may leave workers running their tasks: they are
  # stopped before anything else happens in out_dir.
  if (inherits(ran, "error")) stop_run_workers(plan$lock)
  # When a worker itself fails (it died, or cannot load the package),
  # bplapply() stops; the results of the other tasks are in the error.
  returned <- if (!inherits(ran, "error")) {
    ran
  } else if (inherits(ran, "bplist_error")) {
    BiocParallel::bpresult(ran)
  } else {
    NULL
  }
  for (j in seq_along(todo)) {
    k <- todo[j]
    r <- if (length(returned) >= j) returned[[j]] else NULL
    summaries[[k]] <- if (tile_is_done(out_dir, tiles$tile[k], key, plan$options$kinds)) {
      read_tile_summary(out_dir, tiles$tile[k])
    } else if (is.list(r) && identical(r$state, "failed")) {
      r
    } else {
      s <- failed_summary(tiles[k, , drop = FALSE], lost_task_reason(r, ran, lost))
      if (lost) s$lost_worker <- TRUE
      s
    }
  }
  report_finished_tiles(job$progress_dir, summaries[todo])
  summaries
}

# Why a task gave no summary: its worker died, its own condition, or the
# error of the dispatch.
lost_task_reason <- function(returned, ran, lost) {
  if (lost)
    return(paste("its worker was lost before the tile was written (the worker process ended:",
                 "killed, or out of memory?)"))
  if (inherits(returned, "condition")) return(conditionMessage(returned))
  if (inherits(ran, "error"))
    return(sprintf("the back end stopped before the tile was written (%s)",
                   conditionMessage(ran)))
  "the task returned no result"
}

# Asks every worker of a started socket back end once, before any tile is
# dispatched, whether it can load the package; stops naming the workers'
# library paths when one cannot.
check_workers_load_package <- function(BPPARAM) {
  probe <- function(i) {
    list(ok = requireNamespace("Tova", quietly = TRUE), libs = .libPaths())
  }
  environment(probe) <- globalenv()
  answers <- tryCatch(BiocParallel::bplapply(seq_len(BiocParallel::bpnworkers(BPPARAM)), probe,
                                             BPPARAM = BPPARAM),
                      error = function(e) e)
  if (inherits(answers, "error"))
    stop(sprintf("fit_genome(): the workers of `BPPARAM` do not answer: %s",
                 conditionMessage(answers)), call. = FALSE)
  bad <- Filter(function(a) !isTRUE(a$ok), answers)
  if (length(bad)) {
    here <- dirname(find.package("Tova"))
    stop(sprintf(paste0("fit_genome(): the workers of `BPPARAM` cannot load the Tova package; ",
                        "their library paths are %s. Install Tova into one of them, or set ",
                        "R_LIBS to the library that holds it (here: '%s') before starting R, ",
                        "so that the workers inherit it."),
                 paste(sprintf("'%s'", unique(unlist(bad[[1]]$libs))), collapse = ", "), here),
         call. = FALSE)
  }
  invisible(TRUE)
}

# The task of one tile, run by a BiocParallel worker.

# One tile, run in a BiocParallel task: plan, fit, write the tile's files and
# its summary. Failures are returned as a summary with state "failed".
genome_tile_task <- function(tile, job) {
  watch_run_process(job$run_pid, job$run_host)
  register_worker(job)
  started <- proc.time()[["elapsed"]]
  warnings <- character(0)
  outcome <- tryCatch(withCallingHandlers({
    fit <- with_tile_seed(genome_tile_seed(job$seed, tile$tile), {
      chunks <- plan_tile_chunks(job, tile)
      if (!is.null(job$announce))
        message(sprintf("fit_genome(): tile %d of %d (%s), %d chunks", tile$tile,
                        job$announce, region_string(tile$seqname, tile$start, tile$end),
                        nrow(chunks)))
      alt <- if (nzchar(job$alt)) job$alt else NULL
      with_tile_progress(job, tile, fit_chunks(job$bam, job$ref, alt, chunks,
                                               settings = job$settings, threads = job$threads))
    })
    check_tile_complete(fit)
    check_run_current(job)
    fitted <- proc.time()[["elapsed"]]
    c(write_tile_outputs(fit, tile, job$out_dir, bedgraph = isTRUE(job$bedgraph)),
      list(fit_seconds = round(fitted - started, 3)))
  }, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  seconds <- round(proc.time()[["elapsed"]] - started, 3)
  if (inherits(outcome, "error")) {
    out <- failed_summary(tile, conditionMessage(outcome))
    out$seconds <- seconds
    out$warnings <- warnings
    return(out)
  }
  summary <- c(list(tile = tile$tile, seqname = tile$seqname, start = tile$start,
                    end = tile$end, state = "done", key = job$key),
               outcome, list(seconds = seconds, warnings = warnings, error = NULL))
  if (!run_is_current(job)) return(failed_summary(tile, run_ended_message))
  write_tile_summary(job$out_dir, summary)
  summary
}

# A task whose run has ended (its lock is gone or held by another run) writes
# nothing more: a worker left over from that run must not touch the files of
# the run that followed it.
run_ended_message <- "the run that started this task has ended; the tile is not written"

run_is_current <- function(job) {
  if (is.null(job$lock_token)) return(TRUE)
  holder <- read_lock_holder(job$lock_path)
  !is.null(holder) && identical(holder$token, job$lock_token)
}

check_run_current <- function(job) {
  if (!run_is_current(job)) stop(run_ended_message, call. = FALSE)
  invisible(TRUE)
}

# A partial fit (stopped by an interrupt that someone handled) must not be
# written as a complete tile.
check_tile_complete <- function(fit) {
  if (!is.null(attr(fit, "interrupted")))
    stop("the fit was interrupted; the tile is not written", call. = FALSE)
  invisible(fit)
}

failed_summary <- function(tile, message) {
  list(tile = tile$tile, seqname = tile$seqname, start = tile$start, end = tile$end,
       state = "failed", error = message, seconds = NA_real_, warnings = character(0))
}

# The tile's chunks: by cost, with at most reads_per_chunk reads a chunk, or
# by read count (about reads_per_chunk reads a chunk).
plan_tile_chunks <- function(job, tile) {
  if (identical(job$chunk_plan, "reads"))
    return(plan_chunks(job$bam, tile$seqname, tile$start, tile$end,
                       reads_per_chunk = job$reads_per_chunk, settings = job$settings))
  plan_chunks(job$bam, tile$seqname, tile$start, tile$end, settings = job$settings,
              mode = "cost", max_chunk_reads = job$reads_per_chunk,
              depth_span = if (is.null(job$depth_span)) 0 else job$depth_span)
}

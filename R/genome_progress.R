# Progress of a genome run whose tiles run in other processes. Each tile's fit
# reports its chunks done to a small file (out_dir/progress/tile_NNNNNN, one
# line "<done> <total>", written by the library on the fit's own thread), and
# a monitor process forked from the run draws one bar over the bases of all
# tiles while the run's process waits in bplapply(). The files only describe
# the run; they never change its results and are removed when it ends.

progress_dir <- function(out_dir) file.path(out_dir, "progress")

tile_progress_file <- function(dir, tile) file.path(dir, sprintf("tile_%06d", as.integer(tile)))

# Evaluates `expr` (a tile's fit) with the library told where to report its
# chunks, when the run watches its tiles (job$progress_dir set).
with_tile_progress <- function(job, tile, expr) {
  if (is.null(job$progress_dir)) return(expr)
  old <- options(Tova.progress_file = tile_progress_file(job$progress_dir, tile$tile))
  on.exit(options(old), add = TRUE)
  expr
}

# A monitor needs a fork (it shares nothing with the run but the files).
genome_progress_supported <- function() .Platform$OS.type == "unix"

# Empties the progress directory and forks the monitor over `tiles` (the
# tiles of this dispatch: columns tile, start, end); it draws on `output`, a
# connection or the path of a file to append to. Returns the handle for
# stop_genome_progress(), or NULL when no monitor could be started. The
# monitor is forked detached: a child that reports back to its parent waits
# for the parent's leave to exit, and would wait forever after a killed run.
start_genome_progress <- function(dir, tiles, output = stderr(), interval = 0.2) {
  unlink(dir, recursive = TRUE)
  if (!dir.create(dir, showWarnings = FALSE, recursive = TRUE)) return(NULL)
  parent <- Sys.getpid()
  widths <- as.numeric(tiles$end) - as.numeric(tiles$start)
  job <- tryCatch(parallel::mcparallel(
    progress_monitor_loop(dir, tiles$tile, widths, parent, output, interval),
    mc.set.seed = FALSE, detached = TRUE), error = function(e) NULL)
  if (is.null(job)) {
    unlink(dir, recursive = TRUE)
    return(NULL)
  }
  list(dir = dir, job = job)
}

# Marks the tiles that finished as fully done, from their summaries, so the
# last line is right also when workers could not write their files (another
# host without out_dir).
report_finished_tiles <- function(dir, summaries) {
  if (is.null(dir) || !dir.exists(dir)) return(invisible(FALSE))
  for (s in summaries) {
    if (identical(s$state, "done") && is.numeric(s$chunks)) {
      n <- as.integer(s$chunks)
      path <- tile_progress_file(dir, s$tile)
      partial <- paste0(path, ".partial")
      ok <- tryCatch({
        writeLines(sprintf("%d %d", n, n), partial)
        TRUE
      }, error = function(e) FALSE, warning = function(w) FALSE)
      if (ok) file.rename(partial, path)
    }
  }
  invisible(TRUE)
}

# Asks the monitor to draw its last line and end, waits for it (a few
# seconds at most, then kills it) and removes the progress files. The
# monitor is a detached child, which R reaps when it ends. Safe with NULL.
stop_genome_progress <- function(monitor) {
  if (is.null(monitor)) return(invisible(FALSE))
  file.create(file.path(monitor$dir, "stop"), showWarnings = FALSE)
  pid <- monitor$job$pid
  for (i in 1:100) {
    if (!process_alive_not_zombie(pid)) break
    Sys.sleep(0.05)
  }
  if (process_alive_not_zombie(pid)) tools::pskill(pid, tools::SIGKILL)
  unlink(monitor$dir, recursive = TRUE)
  invisible(TRUE)
}

# The monitor's loop: reads the tiles' files every `interval` seconds and
# redraws the bar, until the run asks it to stop (file "stop") or the run's
# process is gone; an interrupt ends it too. It records its process id in
# the directory ("monitor.pid"), so that one can see it is gone.
progress_monitor_loop <- function(dir, tiles, widths, parent, output, interval) {
  writeLines(as.character(Sys.getpid()), file.path(dir, "monitor.pid"))
  if (is.character(output)) {
    output <- file(output, "a")
    on.exit(close(output), add = TRUE)
  }
  terminal <- isatty(output)
  draw <- progress_drawer(output, terminal)
  line_width <- max(40L, as.integer(getOption("width", 80L)) - 1L)
  state <- list(done = numeric(length(tiles)), total = rep(NA_real_, length(tiles)))
  tryCatch({
    repeat {
      stopping <- file.exists(file.path(dir, "stop")) || !process_alive_not_zombie(parent)
      state <- read_tile_progress(dir, tiles, state)
      draw(genome_progress_line(state, widths, line_width), final = stopping)
      if (stopping) break
      Sys.sleep(interval)
    }
  }, interrupt = function(e) {
    # Ctrl-C reaches the whole process group; the run's message goes on a
    # line of its own.
    if (terminal) cat("\n", file = output)
  }, error = function(e) NULL)
  invisible(NULL)
}

# Updates `state` (per tile: chunks done and planned, NA before the tile has
# planned) from the files of the tiles not finished yet.
read_tile_progress <- function(dir, tiles, state) {
  open <- which(is.na(state$total) | state$done < state$total)
  files <- tile_progress_file(dir, tiles[open])
  there <- file.exists(files)
  for (j in which(there)) {
    line <- tryCatch(readLines(files[j], n = 1L, warn = FALSE), error = function(e) "",
                     warning = function(w) "")
    counts <- suppressWarnings(as.numeric(strsplit(line, " ", fixed = TRUE)[[1]]))
    if (length(counts) == 2L && !anyNA(counts)) {
      state$done[open[j]] <- counts[1]
      state$total[open[j]] <- counts[2]
    }
  }
  state
}

# The text of the bar: the share of bases in fitted chunks (a tile's bases
# counted in proportion to its chunks done), the tiles finished and the
# chunks done of those planned so far ("+" while some tiles have not planned
# yet). The bar (at most 30 characters, at least 10) keeps the line within
# `line_width`, so that a terminal redraws it in place.
genome_progress_line <- function(state, widths, line_width = 79L) {
  planned <- !is.na(state$total)
  share <- ifelse(!planned, 0, ifelse(state$total > 0, state$done / state$total, 1))
  fraction <- if (sum(widths) > 0) sum(widths * share) / sum(widths) else 1
  counts <- sprintf("| %3d%%, tiles %d of %d, chunks %d of %d%s", floor(100 * fraction + 1e-9),
                    sum(planned & state$done >= state$total), length(widths),
                    as.integer(sum(state$done)), as.integer(sum(state$total[planned])),
                    if (all(planned)) "" else "+")
  head <- "fit_genome(): |"
  bar_width <- max(10L, min(30L, line_width - nchar(head) - nchar(counts)))
  filled <- floor(fraction * bar_width + 1e-9)
  paste0(head, strrep("=", filled), strrep(" ", bar_width - filled), counts)
}

# Draws lines on `output`: on a terminal one line redrawn in place; otherwise
# (a log) a line at every further tenth of the run, and the last line.
progress_drawer <- function(output, terminal) {
  shown <- ""
  tenth <- -1L
  function(line, final = FALSE) {
    if (terminal) {
      if (!identical(line, shown)) cat("\r", line, sep = "", file = output)
      if (final) cat("\n", file = output)
    } else {
      percent <- suppressWarnings(as.integer(sub("^.*[|] *([0-9]+)%.*$", "\\1", line)))
      if (!identical(line, shown) && (final || (!is.na(percent) && percent %/% 10L > tenth))) {
        cat(line, "\n", sep = "", file = output)
        if (!is.na(percent)) tenth <<- percent %/% 10L
      } else {
        line <- shown
      }
    }
    flush(output)
    shown <<- line
  }
}

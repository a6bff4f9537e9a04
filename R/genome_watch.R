# Workers of a genome fit stop when the run that started them is gone: a
# forked or socket worker would otherwise go on fitting into out_dir after
# its run was killed, and then wait for tasks forever.

# The workers that watch already, by process id (one watcher per process;
# a forked worker is a new process and starts its own).
watching <- new.env(parent = emptyenv())

# In a worker on the run's host that is not the run's own process, starts a
# small shell loop that looks once a second whether the run's process is
# alive, ends when the worker ends, and stops the worker (TERM, then KILL
# two seconds later) when the run is gone.
watch_run_process <- function(run_pid, run_host) {
  me <- Sys.getpid()
  if (.Platform$OS.type != "unix" || is.null(run_pid) || me == run_pid ||
      !identical(run_host, host_name()) || isTRUE(watching$pid == me))
    return(invisible(FALSE))
  # The loop first closes the descriptors it inherited (the worker's
  # connections to its run), so that it never holds them open; a zombie
  # counts as gone. A POSIX sh closes only descriptors 3 to 9, bash all.
  shell <- Sys.which("bash")
  if (!nzchar(shell)) shell <- "sh"
  close_fds <- if (shell == "sh") "case $n in [3-9]) eval \"exec $n>&-\";; esac;" else
    "if [ \"$n\" -gt 2 ] 2>/dev/null; then eval \"exec $n>&-\"; fi;"
  script <- gsub("RUN", as.integer(run_pid), gsub("ME", me, paste(
    "for f in /proc/$$/fd/*; do n=${f##*/};", close_fds, "done;",
    "gone() { ! kill -0 $1 2>/dev/null ||",
    "[ \"$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -c1)\" = Z ]; };",
    "while ! gone RUN; do gone ME && exit 0; sleep 1; done;",
    "kill -TERM ME 2>/dev/null; sleep 2; gone ME || kill -KILL ME 2>/dev/null; exit 0"),
    fixed = TRUE), fixed = TRUE)
  started <- tryCatch(system2(shell, c("-c", shQuote(script)), wait = FALSE, stdout = FALSE,
                              stderr = FALSE), error = function(e) 1L)
  if (identical(as.integer(started), 0L)) watching$pid <- me
  invisible(identical(as.integer(started), 0L))
}

# A worker process records itself in the run's lock directory once, so that
# the run can stop its workers when the dispatch fails (a back end that lost
# one worker leaves the others running their tasks).
register_worker <- function(job) {
  me <- Sys.getpid()
  if (is.null(job$lock_path) || me == job$run_pid || isTRUE(watching$registered == me))
    return(invisible(FALSE))
  ok <- tryCatch({
    writeLines(host_name(), file.path(job$lock_path, sprintf("worker.%d", me)))
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (ok) watching$registered <- me
  invisible(ok)
}

# Stops the workers of this host that the run's lock records (TERM, then KILL
# after a few seconds), reaps those that are this process's children, and
# forgets them.
stop_run_workers <- function(lock) {
  if (is.null(lock) || .Platform$OS.type != "unix") return(invisible(integer(0)))
  files <- list.files(lock$path, pattern = "^worker[.][0-9]+$", full.names = TRUE)
  here <- vapply(files, function(f) {
    identical(tryCatch(readLines(f, n = 1L), error = function(e) ""), host_name())
  }, logical(1))
  pids <- as.integer(sub("^worker[.]", "", basename(files[here])))
  pids <- pids[pids != Sys.getpid()]
  alive <- pids[vapply(pids, process_alive, logical(1))]
  if (length(alive)) {
    tools::pskill(alive, tools::SIGTERM)
    for (i in 1:30) {
      children <- suppressWarnings(tryCatch(parallel::mccollect(alive, wait = FALSE, timeout = 0.1),
                                            error = function(e) NULL))
      if (!any(vapply(alive, process_alive_not_zombie, logical(1)))) break
    }
    left <- alive[vapply(alive, process_alive_not_zombie, logical(1))]
    if (length(left)) tools::pskill(left, tools::SIGKILL)
    suppressWarnings(tryCatch(parallel::mccollect(alive, wait = FALSE, timeout = 0.5),
                              error = function(e) NULL))
  }
  unlink(files)
  invisible(alive)
}

# Alive and not a zombie (a child that ended but was not reaped yet).
process_alive_not_zombie <- function(pid) {
  if (!process_alive(pid)) return(FALSE)
  stat <- file.path("/proc", pid, "stat")
  if (!file.exists(stat)) return(TRUE)
  line <- tryCatch(readLines(stat, n = 1L, warn = FALSE), error = function(e) "")
  !identical(substr(sub("^.*\\) ", "", line), 1, 1), "Z")
}

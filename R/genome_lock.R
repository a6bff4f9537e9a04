# The lock of a genome fit's out_dir: one run at a time writes into it.
#
# The lock is the directory `fit_genome.lock` in out_dir (made with one
# mkdir, which either succeeds or finds it there) holding the file `holder`:
# the host, the process id, the start time and a random token of the run.
# The holder file is written under a temporary name and renamed, so a reader
# sees it whole or not at all.

lock_dir_name <- "fit_genome.lock"

# Seconds a stale lock's workers get to notice that their run is gone before
# the lock is taken over (they look once a second).
lock_takeover_wait <- 2

host_name <- function() unname(Sys.info()[["nodename"]])

# Whether process `pid` of this host is alive.
process_alive <- function(pid) {
  pid <- suppressWarnings(as.integer(pid))
  if (is.na(pid) || pid <= 0L) return(FALSE)
  isTRUE(tools::pskill(pid, 0L)) || dir.exists(file.path("/proc", pid))
}

# Takes the lock of out_dir for this process and returns it (give it to
# unlock_out_dir()). A lock held by a live run stops with a message naming
# it; a stale one (its process on this host is gone) is taken over with a
# message; one from another host is refused with the way to remove it.
lock_out_dir <- function(out_dir) {
  lock <- file.path(out_dir, lock_dir_name)
  me <- list(host = host_name(), pid = Sys.getpid(),
             started = format(Sys.time(), "%Y-%m-%dT%H:%M:%SZ", tz = "UTC"),
             token = paste(sample(c(letters, 0:9), 16, replace = TRUE), collapse = ""))
  for (attempt in 1:20) {
    made <- suppressWarnings(dir.create(lock, showWarnings = FALSE))
    if (made) {
      write_lock_holder(lock, me)
      return(list(path = lock, holder = me))
    }
    if (!dir.exists(lock))
      stop(sprintf("fit_genome(): cannot make the lock '%s' in `out_dir`", lock), call. = FALSE)
    holder <- read_lock_holder(lock)
    if (is.null(holder)) {
      # Being made right now, or left by a run killed between the two steps.
      if (attempt < 10) {
        Sys.sleep(0.5)
        next
      }
      stop(sprintf(paste0("fit_genome(): `out_dir` ('%s') is locked by a run that recorded no ",
                          "holder; if no fit_genome() is using it, remove '%s' and run again"),
                   out_dir, lock), call. = FALSE)
    }
    who <- sprintf("process %s on host %s, since %s", holder$pid, holder$host, holder$started)
    if (!identical(holder$host, me$host))
      stop(sprintf(paste0("fit_genome(): `out_dir` ('%s') is in use by another run (%s); ",
                          "if that run is gone, remove the lock '%s' and run again"),
                   out_dir, who, lock), call. = FALSE)
    if (process_alive(holder$pid))
      stop(sprintf(paste0("fit_genome(): `out_dir` ('%s') is in use by another run (%s); ",
                          "wait for it to finish or stop it, or use another out_dir"),
                   out_dir, who), call. = FALSE)
    message(sprintf("fit_genome(): taking over the lock of '%s' from a run that is gone (%s)",
                    out_dir, who))
    Sys.sleep(lock_takeover_wait)
    take_over_lock(lock, holder)
  }
  stop(sprintf("fit_genome(): could not take the lock '%s'", lock), call. = FALSE)
}

# Moves a stale lock aside (one rename, so of two runs taking it over only
# one moves it) and removes it; a lock that turns out not to be the stale
# one is put back.
take_over_lock <- function(lock, stale) {
  aside <- paste0(lock, ".stale.", Sys.getpid())
  if (!suppressWarnings(file.rename(lock, aside))) return(invisible(FALSE))
  moved <- read_lock_holder(aside)
  if (!is.null(moved) && !identical(moved$token, stale$token)) {
    suppressWarnings(file.rename(aside, lock))
    return(invisible(FALSE))
  }
  unlink(aside, recursive = TRUE)
  invisible(TRUE)
}

write_lock_holder <- function(lock, holder) {
  path <- file.path(lock, "holder")
  tmp <- paste0(path, ".partial")
  lines <- sprintf("%s\t%s", names(holder), unlist(holder))
  ok <- tryCatch({
    write_lines_checked(lines, tmp, path)
    rename_output(tmp, path)
    TRUE
  }, error = function(e) e)
  if (!isTRUE(ok)) {
    unlink(lock, recursive = TRUE)
    stop(ok)
  }
  invisible(path)
}

read_lock_holder <- function(lock) {
  path <- file.path(lock, "holder")
  lines <- tryCatch(suppressWarnings(readLines(path)), error = function(e) NULL)
  if (!length(lines)) return(NULL)
  parts <- strsplit(lines, "\t", fixed = TRUE)
  values <- vapply(parts, function(p) if (length(p) >= 2) p[2] else "", "")
  holder <- as.list(stats::setNames(values, vapply(parts, `[`, "", 1)))
  if (!all(c("host", "pid", "token") %in% names(holder))) return(NULL)
  holder
}

# Releases the lock if this process still holds it (a forked worker, which
# shares the token, never does).
unlock_out_dir <- function(lock) {
  if (is.null(lock) || !identical(as.integer(lock$holder$pid), Sys.getpid())) return(invisible())
  holder <- read_lock_holder(lock$path)
  if (!is.null(holder) && identical(holder$token, lock$holder$token))
    unlink(lock$path, recursive = TRUE)
  invisible()
}

# Argument checks shared by the exported functions. Each returns the value
# coerced to the type the entry points expect, or stops with an error that
# names the argument.

arg_error <- function(arg, what) {
  stop(sprintf("`%s` %s", arg, what), call. = FALSE)
}

check_string <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x))
    arg_error(arg, "must be a single non-empty character string")
  x
}

# "file" (regular), "directory", "fifo", "other" (device, socket) or
# "missing" for each path, following symbolic links.
file_kind <- function(paths) .Call(r_Tova_file_kind, as.character(paths))

# Reading a FIFO or a device as a BAM or FASTA file would block or never end.
refuse_special_file <- function(kind, path, arg, what = "names") {
  if (kind %in% c("fifo", "other"))
    arg_error(arg, sprintf("%s '%s', which is not a regular file (%s)", what, path,
                           if (kind == "fifo") "a FIFO" else "a device or socket"))
}

check_file <- function(x, arg) {
  x <- check_string(x, arg)
  path <- path.expand(x)
  kind <- file_kind(path)
  if (kind %in% c("missing", "directory"))
    arg_error(arg, sprintf("names a file that does not exist: '%s'", x))
  refuse_special_file(kind, x, arg)
  path
}

check_bam <- function(x, arg = "bam") {
  path <- check_file(x, arg)
  candidates <- c(paste0(path, ".bai"), paste0(path, ".csi"),
                  sub("\\.bam$", ".bai", path))
  if (!any(file.exists(candidates)))
    arg_error(arg, sprintf(paste0("has no index (.bai or .csi) beside it: '%s'; create one with ",
                                  "'samtools index'"), x))
  kinds <- file_kind(candidates)
  for (i in seq_along(candidates))
    refuse_special_file(kinds[i], candidates[i], arg, "has the index")
  path
}

check_whole <- function(x, arg, min = 0, max = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) ||
      x != round(x))
    arg_error(arg, "must be a single whole number")
  if (x < min || x > max)
    arg_error(arg, sprintf("must be between %s and %s, not %s",
                           format(min), format(max), format(x)))
  as.integer(x)
}

check_position <- function(x, arg) check_whole(x, arg, min = 0)

check_region <- function(start, end) {
  start <- check_position(start, "start")
  end <- check_position(end, "end")
  if (start >= end)
    arg_error("start", sprintf("(%d) must be smaller than `end` (%d)", start, end))
  list(start = start, end = end)
}

# More threads than the machine's processors would only compete for them; the
# library caps the team there too.
check_threads <- function(x, arg = "threads") {
  x <- check_whole(x, arg, min = 1)
  limit <- .Call(r_Tova_thread_limit)
  if (x > limit) {
    message(sprintf("`%s` = %d is more than the %d processors available; using %d", arg, x,
                    limit, limit))
    x <- limit
  }
  x
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    arg_error(arg, "must be TRUE or FALSE")
  x
}

check_probability <- function(x, arg, open_upper = TRUE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x))
    arg_error(arg, "must be a single number")
  ok <- x > 0 && (if (open_upper) x < 1 else x <= 1)
  if (!ok)
    arg_error(arg, sprintf("must lie in (0, 1%s, not %s",
                           if (open_upper) ")" else "]", format(x)))
  as.double(x)
}

# Where the FASTA index already exists, a sequence name it does not list is
# reported here, with the names it does list.
check_seqname_in_fasta <- function(seqname, fasta, arg = "seqname", fasta_arg = "ref") {
  known <- names(fasta_lengths(fasta, fasta_arg))
  if (!is.null(known) && !all(seqname %in% known)) {
    missing <- setdiff(seqname, known)[1]
    shown <- paste(utils::head(known, 5), collapse = ", ")
    arg_error(arg, sprintf("names '%s', which is not a sequence of `%s` (it has %s%s)",
                           missing, fasta_arg, shown, if (length(known) > 5) ", ..." else ""))
  }
  invisible(seqname)
}

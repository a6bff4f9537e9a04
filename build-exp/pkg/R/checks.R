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

check_file <- function(x, arg) {
  x <- check_string(x, arg)
  path <- path.expand(x)
  if (!file.exists(path) || dir.exists(path))
    arg_error(arg, sprintf("names a file that does not exist: '%s'", x))
  path
}

check_bam <- function(x, arg = "bam") {
  path <- check_file(x, arg)
  candidates <- c(paste0(path, ".bai"), paste0(path, ".csi"),
                  sub("\\.bam$", ".bai", path))
  if (!any(file.exists(candidates)))
    arg_error(arg, sprintf("has no index (.bai or .csi) beside it: '%s'; create one with 'samtools index'", x))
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

check_threads <- function(x, arg = "threads") check_whole(x, arg, min = 1)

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
  fai <- paste0(fasta, ".fai")
  if (!file.exists(fai)) return(invisible(seqname))
  known <- tryCatch(utils::read.delim(fai, header = FALSE, colClasses = "character")[[1]],
                    error = function(e) NULL)
  if (!is.null(known) && !all(seqname %in% known)) {
    missing <- setdiff(seqname, known)[1]
    shown <- paste(utils::head(known, 5), collapse = ", ")
    arg_error(arg, sprintf("names '%s', which is not a sequence of `%s` (it has %s%s)",
                           missing, fasta_arg, shown, if (length(known) > 5) ", ..." else ""))
  }
  invisible(seqname)
}

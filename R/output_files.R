# Result files written safely. A file is written under a temporary name in
# its own directory, every write and the close are checked, and it gets its
# final name only once it is complete. When anything fails the error names
# the file and the reason, the temporary files are removed, and no file is
# left under the final name.

output_error <- function(path, reason) {
  stop(sprintf("cannot write '%s': %s", path, reason), call. = FALSE)
}

# The reason in R's messages about a connection or a file operation:
# "Error writing to connection:  No space left on device",
# "cannot open file 'x': Permission denied",
# "cannot rename file 'a' to 'b', reason 'Not a directory'".
system_reason <- function(message) {
  message <- trimws(message)
  if (grepl("reason '.*'$", message)) return(sub("^.*reason '(.*)'$", "\\1", message))
  sub("^.*: +", "", message)
}

# Evaluates expr; an error or a warning (R reports a failed close, a failed
# rename and some failed writes as warnings) becomes an error naming `path`.
# A warning is held until expr has finished, so that a close still releases
# its connection.
checked <- function(path, expr) {
  warned <- NULL
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    if (is.null(warned)) warned <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  }), error = function(e) {
    # file() warns with the reason, then fails with "cannot open the connection".
    output_error(path, system_reason(if (is.null(warned)) conditionMessage(e) else warned))
  })
  if (!is.null(warned)) output_error(path, system_reason(warned))
  value
}

# A temporary name beside `path` (the same directory, so that the final
# rename stays on one file system), unique to this call.
partial_name <- function(path) {
  tempfile(pattern = paste0(".", basename(path), "."), tmpdir = dirname(path),
           fileext = ".partial")
}

# A directory, FIFO or device under the final name would be replaced by the
# rename, or cannot be: refused before anything is written.
check_output_target <- function(path) {
  kind <- file_kind(path)
  if (!kind %in% c("missing", "file"))
    output_error(path, switch(kind, directory = "it is a directory", fifo = "it is a FIFO",
                              "it is a device or socket"))
  invisible(path)
}

# A connection open for writing to `tmp`; errors name `path`, the file the
# caller is making.
open_output <- function(tmp, path = tmp, mode = "w") {
  checked(path, file(tmp, open = mode))
}

put_lines <- function(lines, con, path, use_bytes = FALSE) {
  if (length(lines)) checked(path, writeLines(lines, con, useBytes = use_bytes))
  invisible(NULL)
}

close_output <- function(con, path) {
  checked(path, close(con))
  invisible(NULL)
}

# Writes `lines` (one per line) as the whole file `tmp`.
write_lines_checked <- function(lines, tmp, path = tmp, use_bytes = FALSE) {
  con <- open_output(tmp, path)
  ok <- FALSE
  on.exit(if (!ok) try(close(con), silent = TRUE))
  put_lines(lines, con, path, use_bytes)
  ok <- TRUE
  close_output(con, path)
}

rename_output <- function(from, to) {
  ok <- checked(to, file.rename(from, to))
  if (!isTRUE(ok)) output_error(to, sprintf("could not rename '%s'", from))
  invisible(to)
}

# The empty block that ends every complete BGZF file.
bgzf_eof <- as.raw(c(0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00,
                     0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00))

# Stops unless `file` ends with the BGZF end block, which a compressor that
# failed part way does not write.
check_bgzf_end <- function(file, path) {
  size <- file.size(file)
  ends <- !is.na(size) && size >= length(bgzf_eof) && {
    con <- file(file, "rb")
    on.exit(close(con))
    seek(con, size - length(bgzf_eof))
    identical(readBin(con, "raw", length(bgzf_eof)), bgzf_eof)
  }
  if (!ends) output_error(path, "the compressed file is incomplete (is the disk full?)")
  invisible(file)
}

# bgzip-compresses `plain` into `dest`, checked.
bgzip_checked <- function(plain, dest, path) {
  checked(path, Rsamtools::bgzip(plain, dest = dest, overwrite = TRUE))
  check_bgzf_end(dest, path)
}

# Builds the tabix index of the bgzip file `tmp` (`index`: arguments of
# Rsamtools::indexTabix()), checked.
index_checked <- function(tmp, index, path) {
  checked(path, do.call(Rsamtools::indexTabix, c(list(file = tmp), index)))
  invisible(paste0(tmp, ".tbi"))
}

# Writes `lines` as the file `path`: plain text, or with `compress` bgzip
# compressed and, when `index` is given (arguments of Rsamtools::indexTabix()),
# with its tabix index `path.tbi`.
write_text_file <- function(lines, path, compress = FALSE, index = NULL) {
  path <- path.expand(path)
  check_output_target(path)
  tmp <- partial_name(path)
  plain <- if (compress) partial_name(path) else tmp
  done <- FALSE
  on.exit(if (!done) unlink(c(plain, tmp, paste0(tmp, ".tbi"))))
  write_lines_checked(lines, plain, path)
  if (compress) {
    bgzip_checked(plain, tmp, path)
    unlink(plain)
    if (!is.null(index)) index_checked(tmp, index, path)
  }
  rename_output(tmp, path)
  if (compress && !is.null(index)) {
    tryCatch(rename_output(paste0(tmp, ".tbi"), paste0(path, ".tbi")), error = function(e) {
      unlink(path)
      stop(e)
    })
  }
  done <- TRUE
  invisible(path)
}

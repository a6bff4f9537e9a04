# Inputs as paths or as Bioconductor objects. Rsamtools' BamFile and FaFile
# stand for their paths, a GRanges (1-based, closed, as Bioconductor holds
# ranges) for a region; the functions below turn them into what the entry
# points take: paths and 0-based, half-open positions.

# Path of a BAM given as a path or an Rsamtools BamFile, with its index checked.
as_bam_path <- function(x, arg = "bam") {
  if (inherits(x, "BamFile")) {
    path <- BiocGenerics::path(x)
    index <- Rsamtools::index(x, asNA = TRUE)
    if (!is.na(index) && !file.exists(index))
      arg_error(arg, sprintf("is a BamFile whose index does not exist: '%s'", index))
    return(check_bam(path, arg))
  }
  check_bam(x, arg)
}

# Path of a FASTA given as a path or an Rsamtools FaFile.
as_fasta_path <- function(x, arg) {
  if (inherits(x, "FaFile")) x <- BiocGenerics::path(x)
  path <- check_file(x, arg)
  fasta_lengths(path, arg)  # refuses an index that is a FIFO or a device
  path
}

# The alternative sequence: a FASTA path or FaFile, or NULL for none (the
# library then sees an alternative without bases, and no file is read).
as_alt_path <- function(x, arg = "alt") {
  if (is.null(x)) return("")
  as_fasta_path(x, arg)
}

is_granges <- function(x) inherits(x, "GenomicRanges")

# One region from a GRanges of length 1 or a region string such as
# "chr1:1-3000" (both 1-based, closed; then `start` and `end` must be
# missing), or from a sequence name and 0-based half-open positions. The
# element `whole` says that the region came in one argument.
as_region <- function(seqname, start = NULL, end = NULL, arg = "seqname") {
  if (is_granges(seqname)) {
    if (!is.null(start) || !is.null(end))
      arg_error(arg, "is a GRanges: give the region there alone, without `start` and `end`")
    if (length(seqname) != 1L)
      arg_error(arg, sprintf("must be a GRanges of one range, not %d", length(seqname)))
    ranges <- granges_frame(seqname, arg)
    if (ranges$end <= ranges$start)
      arg_error(arg, sprintf("is an empty region (%s:%s-%s, width 0): give at least one base",
                             ranges$seqname, format_count(ranges$start + 1), format_count(ranges$end)))
    return(list(seqname = ranges$seqname, start = ranges$start, end = ranges$end, whole = TRUE))
  }
  if (is.null(start) && is.null(end) && is_region_string(seqname))
    return(c(parse_region_string(seqname, arg), whole = TRUE))
  if (is.null(start)) arg_error("start", "is missing")
  if (is.null(end)) arg_error("end", "is missing")
  seqname <- check_string(seqname, arg)
  c(list(seqname = seqname), check_region(start, end), whole = FALSE)
}

# A GRanges as a data frame of 0-based half-open ranges: seqname, start, end.
granges_frame <- function(gr, arg = "regions") {
  check_granges_starts(gr, arg)
  start <- BiocGenerics::start(gr) - 1L
  end <- BiocGenerics::end(gr)
  data.frame(seqname = as.character(GenomicRanges::seqnames(gr)), start = as.integer(start),
             end = as.integer(end), stringsAsFactors = FALSE)
}

# The argument itself, or NULL where the caller left it out.
arg_or_null <- function(missing, value) if (missing) NULL else value

# Rewrites the library's terse messages for two common mistakes into ones that
# name the argument or setting at fault; every other error passes unchanged.
with_clear_errors <- function(expr, seqnames, seqname_arg = "seqname", settings = NULL) {
  caller <- sys.call(-1)
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (identical(msg, "Invalid region \n")) {
      names <- unique(seqnames)
      if (length(names) == 1L)
        arg_error(seqname_arg, sprintf("names '%s', which is not a sequence of `bam`", names))
      arg_error(seqname_arg, sprintf("names a sequence that is not in `bam` (it names %s)",
                                     paste(names, collapse = ", ")))
    }
    if (identical(msg, "Read exceeds max length") && !is.null(settings))
      stop(sprintf(paste0("a read is longer than the %d bases the read models cover: raise ",
                          "`max_read_length` in tova_settings() (or give longer `fwd_model` ",
                          "and `rev_model`)"), length(settings$fwd_model)), call. = FALSE)
    if (identical(msg, "Max iteration limit reached") && !is.null(settings))
      stop(sprintf(paste0("the chain search of a chunk did not settle within `max_iterations` ",
                          "(%d) sweeps: raise `max_iterations` in tova_settings()"),
                   settings$max_iterations), call. = FALSE)
    # Shown as the caller's error, not as one of tryCatch()'s internals.
    if (identical(e$call[[1]], quote(doTryCatch))) e$call <- caller
    stop(e)
  })
}

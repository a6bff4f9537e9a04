#' Read a stretch of a FASTA sequence as base codes
#'
#' @param fasta Path of a FASTA file, or an Rsamtools \code{FaFile}. Its
#'   \code{.fai} index is built beside it when absent; a \code{FaFile} that
#'   names an index elsewhere is read with that index, and none is built.
#' @param seqname Name of the sequence, or a GRanges of one range or a region
#'   string such as \code{"chr1:1-10"} (both 1-based, closed) that gives the
#'   stretch instead of \code{start} and \code{width}.
#' @param start 0-based position of the first base.
#' @param width Number of bases to read.
#' @return An integer vector with one base code per base: 0 no base (N or any
#'   other letter), 1 C, 2 G, 3 A, 4 T (see \code{\link{base_label}}). A
#'   stretch that starts or ends past the end of the sequence is an error.
#' @examples
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' read_fasta(ref, "chr1", 0, 10)
#' @export
read_fasta <- function(fasta, seqname, start, width) {
  fasta <- as_fasta_path(fasta, "fasta")
  whole <- NULL
  if (is_granges(seqname) || (missing(start) && missing(width) && is_region_string(seqname))) {
    whole <- as_region(seqname, arg_or_null(missing(start), start),
                       arg_or_null(missing(width), width))
    seqname <- whole$seqname
    start <- whole$start
    width <- whole$end - whole$start
  }
  seqname <- check_string(seqname, "seqname")
  check_seqname_in_fasta(seqname, fasta, fasta_arg = "fasta")
  start <- check_position(start, "start")
  width <- check_whole(width, "width", min = 1)
  # Builds a missing index, so that the checks below see the lengths.
  fasta_index_lengths(fasta, "fasta", seqname)
  check_start_in_sequence(start, seqname, fasta)
  check_width_in_sequence(start, width, seqname, fasta, whole)
  codes <- .Call(r_Tova_read_fasta, fasta, seqname, start, width)
  # Where the index could not be built before, the call built it.
  check_start_in_sequence(start, seqname, fasta)
  codes
}

# The library clamps a start past the end to the last base; say so instead.
check_start_in_sequence <- function(start, seqname, fasta) {
  len <- fasta_lengths(fasta, "fasta")[seqname]
  if (length(len) == 1L && !is.na(len) && start >= len)
    arg_error("start", sprintf("(%d) lies past the end of sequence '%s' of `fasta` (%s bases)",
                               start, seqname, format(len)))
}

# A stretch that runs past the end of the sequence is refused, as every
# region past the end is.
check_width_in_sequence <- function(start, width, seqname, fasta, whole) {
  len <- fasta_lengths(fasta, "fasta")[seqname]
  if (length(len) != 1L || is.na(len) || as.numeric(start) + width <= len) return()
  if (!is.null(whole))
    check_regions_within(data.frame(seqname = seqname, start = start, end = start + width),
                         list(lengths = len, where = named("`fasta`", seqname)),
                         "seqname")
  arg_error("width", sprintf(paste0("(%d) runs past the end of sequence '%s' of `fasta` ",
                                    "(%s bases): from `start` %d there are %s"), width, seqname,
                             format_count(len), start, format_count(len - start)))
}

#' Fetch the reads of a region of an indexed BAM file
#'
#' \code{fetch_reads()} returns every read that overlaps \code{[start, end)},
#' with its bases and error probabilities; \code{fetch_reads_info()} only
#' their positions and lengths. Reads are returned in file order (ascending
#' position). By default they are the records as stored: unfiltered, their
#' stored bases laid out from their leftmost position (the CIGAR is not
#' consulted) and never reverse-complemented. With \code{layout = TRUE} they
#' are the reads a fit with \code{settings} makes of the records (see
#' "Reads from BAM records" in \code{\link{tova_settings}}): filtered, laid
#' out by their CIGAR, mates of a proper pair joined.
#'
#' @param bam Path of a coordinate-sorted BAM file with its index, or an
#'   Rsamtools \code{BamFile} (whose \code{index}, when given, is the one
#'   used).
#' @param seqname Name of the reference sequence; or, in place of
#'   \code{seqname}, \code{start} and \code{end}, a GRanges of one range or a
#'   region string such as \code{"chr1:1-100"} (both 1-based, closed, as
#'   Bioconductor and samtools write regions): \code{"chr1:1-100"} and
#'   \code{GRanges("chr1:1-100")} are \code{"chr1", 0, 100}. A region that
#'   ends past the end of its sequence (as the BAM header, and the FASTA index
#'   of \code{ref} and \code{alt} where given, say) is an error.
#' @param start 0-based first position of the region.
#' @param end 0-based end of the region, exclusive.
#' @param layout \code{FALSE} (default): the records as stored.
#'   \code{TRUE}: the reads as a fit with \code{settings} sees them.
#' @param settings Settings list from \code{\link{tova_settings}}, used
#'   with \code{layout = TRUE}.
#' @return \code{fetch_reads()}: a list with \code{reads} (list of integer
#'   vectors of base codes 0 to 4, see \code{\link{read_fasta}}),
#'   \code{quality} (list of double vectors of error probabilities, one per
#'   base), \code{positions} (0-based) and \code{lengths}. With
#'   \code{layout = TRUE} a read's length is its reference span; a position
#'   without a base (deletion, gap between mates, blanked base) has code 0 and
#'   error probability 0.75, that of a random base. The attribute
#'   \code{"read_counts"} then holds the numbers of records fetched, dropped
#'   by each reason, and joined (see \code{\link{fit_chunks}}), the
#'   attribute \code{"region"} the region as a string (1-based, closed), and
#'   the list has class \code{"tova_reads"}, whose \code{print()} method
#'   sums it up.
#'   \code{fetch_reads_info()}: a list with \code{positions} and \code{lengths}.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' info <- fetch_reads_info(bam, "chr1", 0, 500)
#' length(info$positions)
#' laid_out <- fetch_reads(bam, "chr1", 0, 500, layout = TRUE)
#' attr(laid_out, "read_counts")
#' @export
fetch_reads <- function(bam, seqname, start, end, layout = FALSE, settings = tova_settings()) {
  bam <- as_bam_path(bam)
  region <- as_region(seqname, arg_or_null(missing(start), start), arg_or_null(missing(end), end))
  check_region_in_inputs(region, bam = bam)
  layout <- check_flag(layout, "layout")
  if (!layout)
    return(with_clear_errors(.Call(r_Tova_fetch_reads, bam, region$seqname, region$start,
                                   region$end), region$seqname))
  settings <- validate_settings(settings)
  res <- with_clear_errors(.Call(r_Tova_fetch_laid_out_reads, bam, region$seqname,
                                 region$start, region$end, unclass(settings)), region$seqname,
                           settings = settings)
  counts <- stats::setNames(res$read_counts, read_count_names)
  res$read_counts <- NULL
  structure(res, read_counts = counts,
            region = region_string(region$seqname, region$start, region$end),
            class = "tova_reads")
}

#' @export
print.tova_reads <- function(x, ...) {
  n <- length(x$positions)
  cat(sprintf("Tova reads of %s as a fit sees them (filtered, laid out by their CIGAR)\n",
              attr(x, "region")))
  spans <- if (n) sprintf(", spanning %d to %d bases (positions %d to %d, 0-based)",
                          min(x$lengths), max(x$lengths), min(x$positions),
                          max(x$positions + x$lengths) - 1L) else ""
  cat(sprintf("  reads:            %d%s\n", n, spans))
  counts <- attr(x, "read_counts")
  if (!is.null(counts)) cat(format_read_counts(counts), sep = "\n")
  cat("  elements:         reads (base codes), quality (error probabilities), positions, lengths\n")
  invisible(x)
}

#' @rdname fetch_reads
#' @export
fetch_reads_info <- function(bam, seqname, start, end) {
  bam <- as_bam_path(bam)
  region <- as_region(seqname, arg_or_null(missing(start), start), arg_or_null(missing(end), end))
  check_region_in_inputs(region, bam = bam)
  with_clear_errors(.Call(r_Tova_fetch_reads_info, bam, region$seqname, region$start,
                          region$end), region$seqname)
}

#' Locate a pattern of codes in a vector of codes
#'
#' A single left-to-right scan: occurrences never overlap, and after a
#' partial match fails the scan goes on with the next element, so an
#' occurrence that begins at the element where a partial match failed is not
#' found (pattern \code{c(1, 2)} in \code{c(1, 1, 2)} gives nothing).
#'
#' @param pattern Non-empty vector of non-negative whole numbers.
#' @param text Vector of non-negative whole numbers.
#' @return Integer vector of the 0-based start indices of the occurrences.
#' @examples
#' locate(c(1, 2), c(1, 2, 1, 2))
#' @export
locate <- function(pattern, text) {
  pattern <- check_codes(pattern, "pattern")
  text <- check_codes(text, "text")
  if (!length(pattern)) arg_error("pattern", "must not be empty")
  .Call(r_Tova_locate, pattern, text)
}

check_codes <- function(x, arg) {
  if (!is.numeric(x) || anyNA(x) || any(x < 0) || any(x != round(x)) ||
      any(x > .Machine$integer.max))
    arg_error(arg, "must be a vector of non-negative whole numbers")
  as.integer(x)
}

# Methylation as files: bedGraph and Bismark coverage.

# The counts a file writes: per position and strand (or per CpG with cpg =
# TRUE), from the reads' own bases, the reads with their chain's call, or the
# chain votes; start is 0-based, end exclusive. Rows without a count (reads
# of an informative chain that show neither base of the pair) are left out.
site_counts <- function(fit, votes, cpg, ref) {
  site_counts_of(if (cpg) cpg_table(fit, ref) else methylation_table(fit, ref), votes, cpg)
}

# The same from the rows `t` of cpg_table() (cpg) or methylation_table().
site_counts_of <- function(t, votes, cpg) {
  prefix <- c(reads = "", calls = "call_", chains = "chain_")[[votes]]
  out <- data.frame(seqname = t$seqname, start = t$position,
                    end = t$position + if (cpg) 2L else 1L,
                    methylated = t[[paste0(prefix, "marked")]],
                    unmethylated = t[[paste0(prefix, "unmarked")]],
                    level = t[[paste0(prefix, "level")]], stringsAsFactors = FALSE)
  out <- out[out$methylated + out$unmethylated > 0L, , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' Write methylation as bedGraph or as a Bismark coverage file
#'
#' \code{write_bedgraph()} writes one line per position (0-based start,
#' exclusive end), tab-separated, after an optional track line. With
#' \code{counts = FALSE} (the default) the fourth and last column is the
#' \code{level} of \code{\link{methylation_table}} (0 to 1, four decimals).
#' With \code{counts = TRUE} the lines have the six columns that
#' methylation extractors write: sequence, start, end, percent methylated
#' (rounded to a whole number), methylated count, unmethylated count.
#'
#' \code{write_coverage()} writes a Bismark-style coverage file: no header,
#' six columns sequence, start and end (both 1-based and inclusive), percent
#' methylated, methylated count, unmethylated count.
#'
#' With \code{cpg = TRUE} the lines are the CpGs of \code{\link{cpg_table}},
#' both strands merged, each spanning its two bases; otherwise one line per
#' position and strand of \code{\link{methylation_table}} (a position with
#' calls on both strands, as at a C/G variant, gives two lines, forward
#' first). \code{votes = "reads"} counts each read by its own base (for a
#' fit made without the settings key \code{base_counts}: each read with its
#' chain's call), \code{"calls"} each read with its chain's call, and
#' \code{"chains"} the chain votes. Positions without a count are left out.
#'
#' @param fit A fit.
#' @param file Path of the file to write. \code{write_bedgraph()} writes a
#'   name ending in \code{.gz} bgzip-compressed with a tabix index (needs
#'   Rsamtools), as \code{\link{write_vcf}} does.
#' @param track_name Name of the track line, or \code{NULL} for none.
#' @param counts Write the six-column layout with counts.
#' @param votes \code{"reads"}, \code{"calls"} or \code{"chains"}: what the
#'   counts count (see \code{\link{methylation_table}}).
#' @param cpg Write merged CpGs instead of single positions.
#' @param ref Reference FASTA for the contexts (needed by \code{cpg}); by
#'   default the one the fit read.
#' @return The path, invisibly. A file is written under a temporary name
#'   beside it and renamed when complete: when writing fails (a full disk,
#'   say) the error names the file and nothing is left under its name.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' out <- tempfile(fileext = ".bedGraph")
#' write_bedgraph(fit, out)
#' readLines(out, n = 3)
#' write_bedgraph(fit, out, counts = TRUE, cpg = TRUE, votes = "chains")
#' readLines(out, n = 3)
#' cov <- tempfile(fileext = ".cov")
#' write_coverage(fit, cov)
#' readLines(cov, n = 3)
#' @export
write_bedgraph <- function(fit, file, track_name = "Tova methylation", counts = FALSE,
                           votes = c("reads", "calls", "chains"), cpg = FALSE, ref = NULL) {
  check_fit(fit)
  file <- check_string(file, "file")
  if (!is.null(track_name)) track_name <- check_string(track_name, "track_name")
  counts <- check_flag(counts, "counts")
  votes <- match.arg(votes)
  cpg <- check_flag(cpg, "cpg")
  m <- site_counts(fit, votes, cpg, ref)
  lines <- c(if (!is.null(track_name)) bedgraph_track_line(track_name),
             if (counts) {
               bedgraph_count_lines(m$seqname, m$start, m$end, m$level, m$methylated,
                                    m$unmethylated)
             } else {
               bedgraph_lines(m$seqname, m$start, m$end, m$level)
             })
  gz <- endsWith(file, ".gz")
  if (gz) need_package("Rsamtools", "write_bedgraph", "for a .gz file")
  write_text_file(lines, file, compress = gz,
                  index = if (gz) list(format = "bed", skip = if (is.null(track_name)) 0L else 1L))
  invisible(file)
}

#' @rdname write_bedgraph
#' @export
write_coverage <- function(fit, file, votes = c("reads", "calls", "chains"), cpg = FALSE,
                           ref = NULL) {
  check_fit(fit)
  file <- check_string(file, "file")
  votes <- match.arg(votes)
  cpg <- check_flag(cpg, "cpg")
  m <- site_counts(fit, votes, cpg, ref)
  write_text_file(coverage_lines(m$seqname, m$start, m$end, m$level, m$methylated,
                                 m$unmethylated), file)
  invisible(file)
}

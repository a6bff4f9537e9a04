#' Plan the chunks of a region
#'
#' Cuts \code{[start, end)} into consecutive chunks of about
#' \code{reads_per_chunk} reads each, for \code{\link{fit_chunks}}.
#'
#' The library returns chunk positions: the region start, boundaries that each
#' lie just after the last base of some read, and the region end. Chunk k runs
#' from position k to position k + 1, as a half-open interval
#' \code{[start, end)}: a boundary belongs to the chunk after it. Chunks
#' therefore cover the region without gaps or overlaps; a read that crosses a
#' boundary is fetched, and fitted, in both chunks it touches. Boundaries that
#' fall outside the region (a read reaching past \code{end}) or that do not
#' increase (a long read followed by shorter ones) are dropped, so every chunk
#' has a positive width.
#'
#' With \code{settings} that lay reads out by their CIGAR (the default, see
#' "Reads from BAM records" in \code{\link{tova_settings}}), reads are
#' counted as the fit makes them: after the filters, a joined mate pair as
#' one read over its whole fragment, and every read that overlaps a chunk
#' counts in it, also one that began in the chunk before. Each boundary is
#' then the first position of a read, and a chunk holds at most
#' \code{reads_per_chunk} reads, unless the reads reaching into it from the
#' chunk before leave room for fewer than half of \code{reads_per_chunk}
#' new ones: a chunk always gets at least that many reads starting in it (so
#' that deep coverage does not make a chunk per read), and reads starting at
#' one position are never split. With \code{layout = "raw"}
#' settings the plan is the earlier one described above, which counts only
#' reads that start before a boundary.
#'
#' With \code{mode = "cost"} the chunk widths follow from the reads instead
#' of a wanted count: the plan has the least modelled fit cost, where a chunk
#' costs a fixed part plus its number of fetched reads to the power 1.3 (the
#' fit of a chunk grows faster than its reads, and every read that crosses a
#' boundary is fetched by both chunks). Boundaries are first positions of
#' reads, placed where few reads cross them, and no chunk fetches more than
#' \code{max_chunk_reads} reads, unless at most half of that many start in
#' it (at deep coverage, where more reach into every chunk from the one
#' before) or the reads starting at a single position already are more.
#' \code{reads_per_chunk} is not used in this mode.
#' The bound matters for the results as well as for the time: on simulated
#' reads at 30x, chunks of a few hundred reads cost less per base but call
#' less accurately than chunks of about 100 reads, hence its default.
#' With a fixed bound, chunks get narrower as the depth grows and every
#' fragment is fetched by more of them; \code{depth_span} lets a chunk take
#' up to \code{depth_span} times as many new reads as reads cross its start
#' (so it stays about \code{depth_span} fragment lengths wide at any depth),
#' up to the settings' \code{reads_hard_limit} reads in all. At depths where
#' \code{max_chunk_reads} reads span that width already (about 30x and
#' below for the defaults) the plan stays nearly what it is without it.
#' Wider chunks save time at depth but make the chains less faithful. On
#' simulated reads (30 kb, ten seeds, the same reads for every plan),
#' \code{depth_span = 1} cut the fit's CPU by 7\% at 60x and 35\% at 120x,
#' and 1.5 by 14\% and 45\%. The CpG levels of the reads (\code{level},
#' \code{call_level}) and the variant calls stayed the same, but chains
#' changed haplotype within a chunk more often (at 120x 1.1 and 1.4 times per
#' kb against 0.4), their votes (\code{chain_level}) were 15-19\% further
#' from the true levels at 120x (2-10\% at 60x) and the adjusted Rand index
#' of the chains against the true haplotypes and strands fell by 0.009 and
#' 0.015; hence the default 0. At 30x and below the plan hardly changes.
#'
#' @inheritParams fetch_reads
#' @param reads_per_chunk Wanted number of reads per chunk, at least 2. Every
#'   chunk after the first also counts the read that ended the chunk before it.
#' @param settings Settings list from \code{\link{tova_settings}}; its read
#'   layout keys decide how reads are counted.
#' @param mode \code{"reads"} (chunks of about \code{reads_per_chunk} reads)
#'   or \code{"cost"} (chunks of the least modelled fit cost).
#' @param max_chunk_reads For \code{mode = "cost"}: the most reads a chunk
#'   fetches, at least 2; the settings' \code{reads_hard_limit} if smaller.
#' @param depth_span For \code{mode = "cost"}: the new reads a chunk may
#'   take per read crossing its start beyond \code{max_chunk_reads}, a
#'   non-negative number; 0 bounds chunks by \code{max_chunk_reads} alone
#'   (the default).
#' @return A data frame with one row per chunk and the columns \code{seqname},
#'   \code{start} (0-based, inclusive) and \code{end} (exclusive).
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' plan_chunks(bam, "chr1", 0, 3000, reads_per_chunk = 80)
#' @export
plan_chunks <- function(bam, seqname, start, end, reads_per_chunk = 100,
                        settings = tova_settings(), mode = c("reads", "cost"),
                        max_chunk_reads = 100, depth_span = 0) {
  bam <- as_bam_path(bam)
  region <- as_region(seqname, arg_or_null(missing(start), start), arg_or_null(missing(end), end))
  seqname <- region$seqname
  check_region_in_inputs(region, bam = bam)
  reads_per_chunk <- check_whole(reads_per_chunk, "reads_per_chunk", min = 2)
  mode <- match.arg(mode)
  max_chunk_reads <- check_whole(max_chunk_reads, "max_chunk_reads", min = 2)
  depth_span <- check_depth_span(depth_span)
  settings <- validate_settings(settings)
  if (mode == "cost") {
    most <- settings$reads_hard_limit
    bounds <- as.double(c(min(max_chunk_reads, most), depth_span, most))
    positions <- with_clear_errors(.Call(r_Tova_plan_cost_chunks, bam, seqname, region$start,
                                         region$end, bounds, unclass(settings)),
                                   seqname)
    return(chunks_from_positions(positions, seqname, region$start, region$end))
  }
  if (!uses_read_layout(settings)) {
    positions <- with_clear_errors(.Call(r_Tova_compute_chunk_positions, bam, seqname,
                                         region$start, region$end, reads_per_chunk), seqname)
    return(chunks_from_positions(positions, seqname, region$start, region$end))
  }
  res <- with_clear_errors(.Call(r_Tova_plan_laid_out_chunks, bam, seqname, region$start,
                                 region$end, reads_per_chunk, unclass(settings)), seqname)
  chunks_from_positions(res$positions, seqname, region$start, region$end)
}

# Consecutive chunk positions to half-open chunks tiling [start, end).
chunks_from_positions <- function(positions, seqname, start, end) {
  inner <- positions[positions > start & positions < end]
  inner <- inner[inner > cummax(c(start, inner))[seq_along(inner)]]
  cuts <- c(start, inner, end)
  n <- length(cuts) - 1L
  data.frame(seqname = rep(seqname, n), start = as.integer(cuts[-(n + 1L)]),
             end = as.integer(cuts[-1L]), stringsAsFactors = FALSE)
}

# Chunks of chunk_size positions tiling [start, end), the last one ending at
# end (fit_region()).
equal_chunks <- function(seqname, start, end, chunk_size) {
  starts <- seq(start, end - 1, by = chunk_size)
  data.frame(seqname = rep(seqname, length(starts)), start = as.integer(starts),
             end = as.integer(pmin(starts + chunk_size, end)), stringsAsFactors = FALSE)
}

check_chunks <- function(chunks) {
  if (is_granges(chunks)) chunks <- granges_frame(chunks, "chunks")
  if (!is.data.frame(chunks) || !all(c("seqname", "start", "end") %in% names(chunks)))
    arg_error("chunks", paste("must be a data frame with columns seqname, start and end",
                              "(see plan_chunks())"))
  if (!nrow(chunks)) arg_error("chunks", "must have at least one row")
  seqname <- as.character(chunks$seqname)
  if (anyNA(seqname) || any(!nzchar(seqname)))
    arg_error("chunks", "has a missing or empty seqname")
  for (col in c("start", "end")) {
    v <- chunks[[col]]
    if (!is.numeric(v) || anyNA(v) || any(v < 0) || any(v != round(v)) ||
        any(v > .Machine$integer.max))
      arg_error("chunks", sprintf("column %s must hold non-negative whole numbers", col))
  }
  bad <- which(chunks$start >= chunks$end)
  if (length(bad))
    arg_error("chunks", sprintf("row %d has a start (%s) that is not before its end (%s)",
                                bad[1], format(chunks$start[bad[1]]), format(chunks$end[bad[1]])))
  data.frame(seqname = seqname, start = as.integer(chunks$start),
             end = as.integer(chunks$end), stringsAsFactors = FALSE)
}

# A chunk's new reads per read crossing its start, a non-negative number.
check_depth_span <- function(depth_span) {
  if (!is.numeric(depth_span) || length(depth_span) != 1L || !is.finite(depth_span) ||
      depth_span < 0)
    arg_error("depth_span", "must be a non-negative number")
  as.double(depth_span)
}

#' Fit haplotype chains and genotypes
#'
#' \code{fit_chunks()} fits a list of chunks, for example from
#' \code{\link{plan_chunks}}; \code{fit_region()} fits one region cut into
#' chunks planned by cost (or of \code{chunk_size} positions). Chunks are
#' fitted in parallel on \code{threads} threads (at most the machine's processors); with
#' \code{settings$verbose} a progress bar is drawn.
#'
#' A user interrupt (Ctrl-C) stops the fit: chunks running at the interrupt
#' finish with the chains found so far, later chunks are not started. The
#' call then signals a condition of class \code{c("tova_interrupt",
#' "interrupt", "condition")} whose element \code{fit} is the partial fit
#' (its attribute \code{"interrupted"} says which chunks were fitted); left
#' unhandled it stops the caller as an interrupt does, so a loop of fits
#' ends. Catch it with \code{tryCatch(..., interrupt = function(e) e$fit)}.
#' An R error raised while the fit checks for an interrupt (such as the time
#' limit of \code{setTimeLimit()}) ends the call with that error once the
#' parallel work has stopped.
#'
#' For every chunk, the reads overlapping \code{[start, end)} are fetched;
#' every read starts in a chain of its own, and the chain search joins reads
#' into haplotype chains (reads from the same copy of one DNA strand). Each
#' chain gets a strand (the read model that fits it better) and a genotype at
#' every position of its span: 0 C, 1 G, 2 A, 3 T, 4 marked C, 5 marked G
#' (see \code{\link{tova_settings}}).
#'
#' \code{fit_region()} plans the region's chunks by their cost
#' (\code{plan_chunks(mode = "cost")}: widths follow the reads, so that a
#' fragment is fetched by as few chunks as the per-chunk read limit allows)
#' and fits them as \code{fit_chunks()} does. With \code{chunk_size} it cuts
#' the region at \code{start + k * chunk_size} into half-open chunks
#' \code{[start + k * chunk_size, start + (k + 1) * chunk_size)} instead,
#' the last one ending at \code{end}, as it did before it planned by cost.
#'
#' @inheritParams fetch_reads
#' @param ref,alt Paths (or Rsamtools \code{FaFile}s) of the reference FASTA
#'   and of the alternative FASTA (same coordinates, for example with known
#'   SNPs applied). \code{alt = NULL} fits without an alternative sequence,
#'   as if it had no base anywhere.
#' @param chunks Data frame with columns \code{seqname}, \code{start} and
#'   \code{end} (half-open, 0-based), as made by \code{\link{plan_chunks}},
#'   or a GRanges (1-based, closed) with one range per chunk.
#' @param settings Settings list from \code{\link{tova_settings}}.
#' @param threads Number of threads.
#' @param chunk_size Chunk width in positions (\code{fit_region()}), or
#'   \code{NULL} (the default) for chunks planned by cost.
#' @return A list of class \code{tova_fit} with the ten elements of the fit:
#'   \code{offset} (smallest chunk start), \code{number_of_chunks},
#'   \code{chunks_start}, \code{chunks_end} (each chunk narrowed to the
#'   positions its reads cover; \code{chunks_end} is inclusive),
#'   \code{read_id} (per chunk, per position from \code{chunks_start} to
#'   \code{chunks_end}: 0-based indices of the covering reads),
#'   \code{haplotypes} (per chunk: the chain id of every read),
#'   \code{strands} (per chunk: the strand, 0 forward or 1 reverse, of every
#'   read's chain), \code{genotypes} (per chunk, per chain in ascending id
#'   order: one code per position of the chain), \code{chain_start},
#'   \code{chain_end} (per chunk: first and last position of every chain).
#'   All positions are absolute and 0-based. The attribute \code{"chunks"}
#'   holds the planned chunks as a data frame, the attribute \code{"files"}
#'   the paths of \code{bam}, \code{ref} and \code{alt} (\code{""} for none).
#'   When the settings lay reads
#'   out by their CIGAR (\code{layout = "cigar"}, the default of
#'   \code{\link{tova_settings}}), the attribute \code{"read_counts"} is a
#'   data frame with one row per chunk: \code{records} fetched, dropped by
#'   \code{flag}, by \code{mapq}, for \code{no_bases} (no stored bases, or
#'   none aligned), \code{mates_merged} (proper pairs joined into one read),
#'   \code{mates_apart} (pairs left as two reads because their fragment is
#'   longer than the read model) and the \code{reads} fitted. A chunk's
#'   \code{read_id} then indexes these reads, a joined pair being one read.
#'   Use \code{\link{chains_table}},
#'   \code{\link{genotype_table}}, \code{\link{methylation_table}} and
#'   \code{\link{plot.tova_fit}} to look at it.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' chunks <- plan_chunks(bam, "chr1", 0, 400, reads_per_chunk = 40)
#' fit <- fit_chunks(bam, ref, alt, chunks)
#' fit
#' @export
fit_chunks <- function(bam, ref, alt, chunks, settings = tova_settings(), threads = 1) {
  bam <- as_bam_path(bam)
  ref <- as_fasta_path(ref, "ref")
  alt <- as_alt_path(alt)
  chunks <- check_chunks(chunks)
  check_seqname_in_fasta(unique(chunks$seqname), ref, arg = "chunks")
  check_regions_within(chunks, input_sequence_lengths(chunks$seqname, bam, ref, alt), "chunks",
                       rows = TRUE)
  settings <- validate_settings(settings)
  threads <- check_threads(threads)
  res <- with_clear_errors(
    .Call(r_Tova_haplo_fit_filename_chunks, bam, ref, alt, as.list(chunks$seqname),
          chunks$start, chunks$end, threads, unclass(settings)),
    chunks$seqname, "chunks", settings)
  finish_fit(new_tova_fit(res, chunks, files = list(bam = bam, ref = ref, alt = alt),
                          settings = settings),
             sys.call())
}

#' @rdname fit_chunks
#' @export
fit_region <- function(bam, ref, alt, seqname, start, end, settings = tova_settings(),
                       threads = 1, chunk_size = NULL) {
  bam <- as_bam_path(bam)
  ref <- as_fasta_path(ref, "ref")
  alt <- as_alt_path(alt)
  region <- as_region(seqname, arg_or_null(missing(start), start), arg_or_null(missing(end), end))
  seqname <- region$seqname
  check_seqname_in_fasta(seqname, ref)
  check_region_in_inputs(region, bam, ref, alt)
  settings <- validate_settings(settings)
  threads <- check_threads(threads)
  chunks <- if (is.null(chunk_size)) {
    plan_chunks(bam, seqname, region$start, region$end, settings = settings, mode = "cost")
  } else {
    equal_chunks(seqname, region$start, region$end, check_whole(chunk_size, "chunk_size", min = 1))
  }
  res <- with_clear_errors(
    .Call(r_Tova_haplo_fit_filename_chunks, bam, ref, alt, as.list(chunks$seqname),
          chunks$start, chunks$end, threads, unclass(settings)),
    seqname, "seqname", settings)
  finish_fit(new_tova_fit(res, chunks, files = list(bam = bam, ref = ref, alt = alt),
                          settings = settings),
             sys.call())
}

# `files` (the paths the fit read; alt "" for none) and `settings` let the
# result helpers read the reference and the reads again as the fit did.
new_tova_fit <- function(res, chunks, files = NULL, settings = NULL) {
  counts <- res$read_counts
  res$read_counts <- NULL
  fit <- structure(res, chunks = chunks, files = files, class = "tova_fit")
  if (!is.null(settings)) attr(fit, "settings") <- settings
  if (!is.null(counts)) attr(fit, "read_counts") <- read_counts_frame(counts, chunks)
  fit
}

# What the read layout did with the records: the names of the counts that
# the library returns, in its order.
read_count_names <- c("records", "flag", "mapq", "no_bases", "mates_merged", "mates_apart",
                      "reads")

# The per-chunk count matrix of a fit as a data frame, one row per chunk.
read_counts_frame <- function(counts, chunks) {
  counts <- matrix(as.integer(counts), ncol = length(read_count_names))
  colnames(counts) <- read_count_names
  cbind(data.frame(chunk = seq_len(nrow(counts)), seqname = chunks$seqname,
                   start = chunks$start, end = chunks$end, stringsAsFactors = FALSE),
        as.data.frame(counts))
}

# One line per layout outcome, for print() of fits, plans and read sets.
format_read_counts <- function(counts) {
  c(sprintf(paste("  records:          %d fetched; dropped %d by flag, %d by mapping quality,",
                  "%d without bases"),
            counts[["records"]], counts[["flag"]], counts[["mapq"]], counts[["no_bases"]]),
    sprintf(paste("  mate pairs:       %d joined into one read, %d kept apart",
                  "(fragment longer than the read model)"),
            counts[["mates_merged"]], counts[["mates_apart"]]))
}

# An interrupted fit carries the attribute "interrupted": per chunk its status
# (0 not started, 1 fitted, 2 running at the interrupt, its chain search maybe
# cut short) and the condition R signalled. An R error met while polling for
# the interrupt is raised again; a user interrupt becomes a tova_interrupt
# condition with the partial fit, which stops the caller when nobody handles it.
finish_fit <- function(fit, call) {
  info <- attr(fit, "interrupted")
  if (is.null(info)) return(fit)
  cond <- info$condition
  if (inherits(cond, "error")) {
    cond$call <- call
    stop(cond)
  }
  attr(fit, "interrupted") <- list(chunk_status = info$chunk_status)
  cond <- tova_interrupt(fit, call)
  signalCondition(cond)
  message(conditionMessage(cond))
  invokeRestart("abort")
}

tova_interrupt <- function(fit, call) {
  status <- attr(fit, "interrupted")$chunk_status
  msg <- sprintf(paste0("Tova fit interrupted: %d of %d chunks fitted (%d of them running at ",
                        "the interrupt, with their chain search maybe cut short), %d not started"),
                 sum(status > 0L), length(status), sum(status == 2L), sum(status == 0L))
  structure(class = c("tova_interrupt", "interrupt", "condition"),
            list(message = msg, call = call, fit = fit))
}

# Status of every chunk: 0 not started (interrupt), 1 fitted, 2 running at the
# interrupt.
chunk_status <- function(fit) {
  status <- attr(fit, "interrupted")$chunk_status
  if (is.null(status)) rep(1L, fit$number_of_chunks) else status
}

# Per-chunk counts behind print() and summary().
chunk_overview <- function(fit) {
  chunks <- attr(fit, "chunks")
  n <- fit$number_of_chunks
  rows <- lapply(seq_len(n), function(i) {
    h <- fit$haplotypes[[i]]
    strands <- chain_strands(fit, i)
    covered <- owned_covered_positions(fit, i)
    data.frame(chunk = i, seqname = chunks$seqname[i], start = chunks$start[i],
               end = chunks$end[i], reads = length(h), chains = length(strands),
               forward = sum(strands == 0L), reverse = sum(strands == 1L),
               positions_called = covered)
  })
  do.call(rbind, rows)
}

# Strand of every chain of chunk i, in renumbered chain order.
chain_strands <- function(fit, i) {
  h <- fit$haplotypes[[i]]
  if (!length(h)) return(integer(0))
  ids <- sort(unique(h))
  fit$strands[[i]][match(ids, h)]
}

# Number of positions of chunk i's own interval covered by at least one read.
owned_covered_positions <- function(fit, i) {
  owned <- owned_positions(fit, i)
  length(owned$positions[lengths(owned$reads) > 0L])
}

# Positions of chunk i's planned interval [start, end) that its result
# covers, with the 0-based indices of the reads covering each.
owned_positions <- function(fit, i) {
  chunks <- attr(fit, "chunks")
  ids <- fit$read_id[[i]]
  if (!length(ids)) return(list(positions = integer(0), reads = list()))
  pos <- fit$chunks_start[i] + seq_along(ids) - 1L
  keep <- pos >= chunks$start[i] & pos < chunks$end[i]
  list(positions = pos[keep], reads = ids[keep])
}

# The planned chunks as region strings: one per sequence, from its first
# chunk start to its last chunk end.
fit_extent <- function(chunks) {
  names <- unique(chunks$seqname)
  paste(vapply(names, function(n) {
    on <- chunks$seqname == n
    region_string(n, min(chunks$start[on]), max(chunks$end[on]))
  }, ""), collapse = ", ")
}

#' @export
print.tova_fit <- function(x, ...) {
  ov <- chunk_overview(x)
  chunks <- attr(x, "chunks")
  cat(sprintf("Tova fit of %s\n", fit_extent(chunks)))
  status <- chunk_status(x)
  fitted <- status > 0L
  if (all(fitted)) {
    cat(sprintf("  chunks:           %d (%d without reads)\n", nrow(ov), sum(ov$reads == 0L)))
  } else {
    cat(sprintf(paste("  chunks:           %d, interrupted: %d fitted (%d without reads,",
                      "%d cut short), %d not started\n"),
                nrow(ov), sum(fitted), sum(fitted & ov$reads == 0L), sum(status == 2L),
                sum(!fitted)))
  }
  cat(sprintf("  reads:            %d (a read crossing a chunk boundary counts in each chunk)\n",
              sum(ov$reads)))
  counts <- attr(x, "read_counts")
  if (!is.null(counts)) {
    cat(format_read_counts(colSums(counts[read_count_names])), sep = "\n")
    if (nrow(counts) > 1L)
      cat(sprintf(paste0("                    (summed over the %d chunks: a record that ",
                         "reaches into two chunks is fetched and counted in both)\n"),
                  nrow(counts)))
  }
  cat(sprintf("  chains:           %d (%d forward, %d reverse)\n", sum(ov$chains),
              sum(ov$forward), sum(ov$reverse)))
  cat(sprintf("  positions called: %d of %d\n", sum(ov$positions_called),
              sum(chunks$end - chunks$start)))
  invisible(x)
}

#' Summary of a fit
#'
#' @param object A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param x A \code{summary.tova_fit}.
#' @param ... Unused.
#' @return \code{summary()} returns an object of class \code{summary.tova_fit}:
#'   a data frame with one row per chunk (planned \code{start} and
#'   \code{end}, number of \code{reads}, \code{chains}, \code{forward} and
#'   \code{reverse} chains, and \code{positions_called}, the positions of the
#'   chunk covered by at least one read). A read that crosses a chunk boundary
#'   is counted in both chunks. For an interrupted fit the attribute
#'   \code{"interrupted"} of the fit is kept, and printing says how many
#'   chunks were fitted.
#' @export
summary.tova_fit <- function(object, ...) {
  structure(chunk_overview(object), class = c("summary.tova_fit", "data.frame"),
            interrupted = attr(object, "interrupted"))
}

#' @rdname summary.tova_fit
#' @export
print.summary.tova_fit <- function(x, ...) {
  cat(sprintf(paste("Tova fit: %d chunks, %d reads, %d chains (%d forward, %d reverse),",
                    "%d positions called\n"),
              nrow(x), sum(x$reads), sum(x$chains), sum(x$forward), sum(x$reverse),
              sum(x$positions_called)))
  status <- attr(x, "interrupted")$chunk_status
  if (!is.null(status))
    cat(sprintf("interrupted: %d of %d chunks fitted (%d cut short), %d not started\n",
                sum(status > 0L), length(status), sum(status == 2L), sum(status == 0L)))
  if (nrow(x)) {
    if (sum(x$chains))
      cat(sprintf("reads per chain: %.1f on average\n", sum(x$reads) / sum(x$chains)))
    print(as.data.frame(unclass(x), stringsAsFactors = FALSE), row.names = FALSE)
  }
  invisible(x)
}

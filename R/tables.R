#' Tables of a fit
#'
#' Tidy data frames of a fit from \code{\link{fit_chunks}} or
#' \code{\link{fit_region}}. Chains are numbered 1, 2, ... within each chunk,
#' in the order of the result list (ascending chain id); strands are
#' \code{"+"} (forward) and \code{"-"} (reverse). Positions are 0-based.
#'
#' \code{chains_table()}: one row per chain: \code{chunk}, \code{chain},
#' \code{seqname}, \code{start} and \code{end} (first and last position of the
#' chain, both inclusive), \code{strand}, \code{reads} (number of reads),
#' \code{block} and \code{haplotype} (the chain's haplotype block and its
#' haplotype 1 or 2 there; \code{NA} for a fit without blocks, see the
#' setting \code{haplotype_blocks} of \code{\link{tova_settings}}).
#'
#' \code{genotype_table()}: one row per chain and position of its span:
#' \code{chunk}, \code{chain}, \code{seqname}, \code{position}, \code{code}
#' (genotype code 0 to 5), \code{genotype} (its label, see
#' \code{\link{genotype_label}}), \code{strand}, and \code{reads}, the number
#' of the chain's reads at the position (\code{NA} where the position lies
#' outside the chunk's narrowed range \code{chunks_start} to \code{chunks_end}
#' and the result does not say). A position inside a chain's span that none of
#' its reads covers keeps code 0 and is not a call.
#'
#' Per-site methylation: \code{\link{methylation_table}}.
#'
#' @param fit A fit.
#' @return A data frame.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' fit <- fit_chunks(bam, ref, alt, plan_chunks(bam, "chr1", 0, 400, 40))
#' head(chains_table(fit))
#' head(genotype_table(fit))
#' @export
chains_table <- function(fit) {
  check_fit(fit)
  chunks <- attr(fit, "chunks")
  rows <- lapply(seq_len(fit$number_of_chunks), function(i) {
    h <- fit$haplotypes[[i]]
    k <- length(fit$chain_start[[i]])
    if (!k) return(NULL)
    rank <- match(h, sort(unique(h)))
    block <- if (is.null(fit[["block"]])) rep(NA_integer_, k) else fit[["block"]][[i]]
    haplotype <- if (is.null(fit[["haplotype"]])) rep(NA_integer_, k) else fit[["haplotype"]][[i]]
    data.frame(chunk = i, chain = seq_len(k), seqname = chunks$seqname[i],
               start = fit$chain_start[[i]], end = fit$chain_end[[i]],
               strand = strand_symbol(chain_strands(fit, i)),
               reads = tabulate(rank, nbins = k), block = block, haplotype = haplotype,
               stringsAsFactors = FALSE)
  })
  bind_rows_or(rows, data.frame(chunk = integer(0), chain = integer(0),
                                seqname = character(0), start = integer(0),
                                end = integer(0), strand = character(0),
                                reads = integer(0), block = integer(0),
                                haplotype = integer(0), stringsAsFactors = FALSE))
}

#' @rdname chains_table
#' @export
genotype_table <- function(fit) {
  check_fit(fit)
  chunks <- attr(fit, "chunks")
  rows <- lapply(seq_len(fit$number_of_chunks), function(i) {
    g <- fit$genotypes[[i]]
    if (!length(g)) return(NULL)
    k <- length(g)
    len <- lengths(g)
    chain <- rep(seq_len(k), len)
    position <- rep(fit$chain_start[[i]], len) + sequence(len) - 1L
    code <- as.integer(unlist(g))
    data.frame(chunk = i, chain = chain, seqname = chunks$seqname[i],
               position = position, code = code, genotype = genotype_label(code),
               strand = strand_symbol(chain_strands(fit, i))[chain],
               reads = chain_reads_at(fit, i, chain, position),
               stringsAsFactors = FALSE)
  })
  bind_rows_or(rows, data.frame(chunk = integer(0), chain = integer(0),
                                seqname = character(0), position = integer(0),
                                code = integer(0), genotype = character(0),
                                strand = character(0), reads = integer(0),
                                stringsAsFactors = FALSE))
}

# Number of reads of each chain at each position (NA outside the chunk's
# narrowed range, where the result lists no covering reads).
chain_reads_at <- function(fit, i, chain, position) {
  ids <- fit$read_id[[i]]
  h <- fit$haplotypes[[i]]
  rank <- match(h, sort(unique(h)))
  first <- fit$chunks_start[i]
  at <- rep(first + seq_along(ids) - 1L, lengths(ids))
  read_chain <- rank[unlist(ids) + 1L]
  # One numeric key per (chain, position) pair; exact in double precision.
  seen <- position_key(read_chain, at)
  keys <- unique(seen)
  counts <- tabulate(match(seen, keys), nbins = length(keys))
  out <- counts[match(position_key(chain, position), keys)]
  out[is.na(out)] <- 0L
  out[position < first | position > fit$chunks_end[i]] <- NA_integer_
  out
}

check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "tova_fit"))
    arg_error(arg, "must be a fit made by fit_chunks() or fit_region()")
  invisible(fit)
}

strand_symbol <- function(strand) c("+", "-")[strand + 1L]

bind_rows_or <- function(rows, empty) {
  rows <- Filter(Negate(is.null), rows)
  if (!length(rows)) return(empty)
  # Plain vector columns are joined column by column, much faster than
  # rbind() of many data frames and with the same result.
  plain <- function(df) all(vapply(df, function(v) is.atomic(v) && is.null(attributes(v)), NA))
  same <- function(df) identical(names(df), names(rows[[1]]))
  if (all(vapply(rows, function(df) plain(df) && same(df), NA))) {
    out <- lapply(names(rows[[1]]), function(n) unlist(lapply(rows, `[[`, n), use.names = FALSE))
    names(out) <- names(rows[[1]])
    return(as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE))
  }
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

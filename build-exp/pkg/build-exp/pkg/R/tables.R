#' Tables of a fit
#'
#' Tidy data frames of a fit from \code{\link{fit_chunks}} or
#' \code{\link{fit_region}}. Chains are numbered 1, 2, ... within each chunk,
#' in the order of the result list (ascending chain id); strands are
#' \code{"+"} (forward) and \code{"-"} (reverse). Positions are 0-based.
#'
#' \code{chains_table()}: one row per chain: \code{chunk}, \code{chain},
#' \code{seqname}, \code{start} and \code{end} (first and last position of the
#' chain, both inclusive), \code{strand}, \code{reads} (number of reads).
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
#' \code{methylation_table()}: one row per position that a read on a
#' chain with an informative call covers, over each chunk's own interval
#' \code{[start, end)} (so reads crossing chunk boundaries are counted once):
#' \code{seqname}, \code{position}, \code{base} (\code{"C"}, \code{"G"}, or
#' \code{"CG"} when both are seen), \code{marked} (reads on chains called
#' marked C on the forward strand or marked G on the reverse strand),
#' \code{unmarked} (reads on chains called unmarked C forward or unmarked G
#' reverse), and \code{level} = marked / (marked + unmarked). Only these
#' strand-base pairs are counted because only they tell the two states apart:
#' on the forward strand a marked and an unmarked G read alike, on the reverse
#' strand a marked and an unmarked C.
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
#' head(methylation_table(fit))
#' @export
chains_table <- function(fit) {
  check_fit(fit)
  chunks <- attr(fit, "chunks")
  rows <- lapply(seq_len(fit$number_of_chunks), function(i) {
    h <- fit$haplotypes[[i]]
    k <- length(fit$chain_start[[i]])
    if (!k) return(NULL)
    rank <- match(h, sort(unique(h)))
    data.frame(chunk = i, chain = seq_len(k), seqname = chunks$seqname[i],
               start = fit$chain_start[[i]], end = fit$chain_end[[i]],
               strand = strand_symbol(chain_strands(fit, i)),
               reads = tabulate(rank, nbins = k), stringsAsFactors = FALSE)
  })
  bind_rows_or(rows, data.frame(chunk = integer(0), chain = integer(0),
                                seqname = character(0), start = integer(0),
                                end = integer(0), strand = character(0),
                                reads = integer(0), stringsAsFactors = FALSE))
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
  span <- 4294967296
  seen <- read_chain * span + at
  keys <- unique(seen)
  counts <- tabulate(match(seen, keys), nbins = length(keys))
  out <- counts[match(chain * span + position, keys)]
  out[is.na(out)] <- 0L
  out[position < first | position > fit$chunks_end[i]] <- NA_integer_
  out
}

#' @rdname chains_table
#' @export
methylation_table <- function(fit) {
  check_fit(fit)
  chunks <- attr(fit, "chunks")
  rows <- lapply(seq_len(fit$number_of_chunks), function(i) {
    owned <- owned_positions(fit, i)
    if (!length(owned$positions)) return(NULL)
    h <- fit$haplotypes[[i]]
    rank <- match(h, sort(unique(h)))
    g <- fit$genotypes[[i]]
    flat <- as.integer(unlist(g))
    base_index <- cumsum(c(0L, lengths(g)))[seq_along(g)]
    position <- rep(owned$positions, lengths(owned$reads))
    read_rank <- rank[unlist(owned$reads) + 1L]
    code <- flat[base_index[read_rank] + position - fit$chain_start[[i]][read_rank] + 1L]
    strand <- chain_strands(fit, i)[read_rank]
    marked <- (strand == 0L & code == 4L) | (strand == 1L & code == 5L)
    unmarked <- (strand == 0L & code == 0L) | (strand == 1L & code == 1L)
    informative <- marked | unmarked
    if (!any(informative)) return(NULL)
    position <- position[informative]
    base <- ifelse(strand[informative] == 0L, "C", "G")
    m <- tapply(marked[informative], position, sum)
    u <- tapply(unmarked[informative], position, sum)
    b <- tapply(base, position, function(x) paste(sort(unique(x)), collapse = ""))
    data.frame(seqname = chunks$seqname[i], position = as.integer(names(m)),
               base = as.character(b), marked = as.integer(m), unmarked = as.integer(u),
               level = as.numeric(m) / (as.numeric(m) + as.numeric(u)),
               stringsAsFactors = FALSE)
  })
  out <- bind_rows_or(rows, data.frame(seqname = character(0), position = integer(0),
                                       base = character(0), marked = integer(0),
                                       unmarked = integer(0), level = numeric(0),
                                       stringsAsFactors = FALSE))
  out <- out[order(out$seqname, out$position), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' Write the methylation level as bedGraph
#'
#' Writes the \code{level} of \code{\link{methylation_table}} as a bedGraph
#' file: one line per position with columns sequence name, 0-based start,
#' exclusive end (start + 1) and level, tab-separated, after an optional
#' track line.
#'
#' @param fit A fit.
#' @param file Path of the file to write.
#' @param track_name Name of the track line, or \code{NULL} for none.
#' @return The path, invisibly.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' fit <- fit_chunks(bam, ref, alt, plan_chunks(bam, "chr1", 0, 400, 40))
#' out <- tempfile(fileext = ".bedGraph")
#' write_bedgraph(fit, out)
#' readLines(out, n = 3)
#' @export
write_bedgraph <- function(fit, file, track_name = "Tova methylation") {
  check_fit(fit)
  file <- check_string(file, "file")
  if (!is.null(track_name)) track_name <- check_string(track_name, "track_name")
  m <- methylation_table(fit)
  con <- file(file, "w")
  on.exit(close(con))
  if (!is.null(track_name))
    writeLines(sprintf('track type=bedGraph name="%s"', track_name), con)
  if (nrow(m))
    writeLines(sprintf("%s\t%d\t%d\t%s", m$seqname, m$position, m$position + 1L,
                       as.character(round(m$level, 4))), con)
  invisible(file)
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
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

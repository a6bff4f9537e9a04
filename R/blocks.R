# Haplotype blocks of a fit: one row per block, and each block haplotype's
# consensus base at every position its chains cover.

# Stops unless the fit carries the blocks of the phasing step.
check_blocks <- function(fit, fun) {
  if (is.null(fit[["block"]]) || is.null(fit[["haplotype"]]) || is.null(fit[["blocks"]]))
    stop(sprintf(paste0("%s() needs the haplotype blocks of the fit: fit with the settings ",
                        "key `haplotype_blocks` = TRUE (on in tova_settings())"), fun),
         call. = FALSE)
  invisible(fit)
}

# Whether each chain of chunk i took its haplotype by methylation (fit element
# "haplotype_source" 2, setting methylation_linking); all FALSE without it.
placed_by_methylation <- function(fit, i) {
  src <- fit[["haplotype_source"]]
  n <- length(fit$haplotype[[i]])
  if (is.null(src)) return(rep(FALSE, n))
  !is.na(src[[i]]) & src[[i]] == 2L
}

# The haplotype of each chain of chunk i when its alleles decided it, NA for a
# chain placed by methylation: tests of methylation between haplotypes must
# not use chains placed by their methylation.
allele_haplotype <- function(fit, i) {
  h <- as.integer(fit$haplotype[[i]])
  h[placed_by_methylation(fit, i)] <- NA_integer_
  h
}

# Per chunk, chain and owned position that a read of the chain shows: the
# chain's block, haplotype and strand, and the counts of the bases its reads
# show there (columns C, G, A, T). Without base counts in the fit, every read
# of the chain shows the base its chain's call reads as on its strand.
chain_position_bases <- function(fit) {
  calls <- chain_calls(fit)
  if (!nrow(calls)) {
    return(cbind(calls[c("chunk", "chain", "position", "strand", "code", "reads")],
                 data.frame(block = integer(0), haplotype = integer(0)),
                 matrix(integer(0), 0, 4, dimnames = list(NULL, c("C", "G", "A", "T")))))
  }
  counts <- if (has_base_counts(fit)) {
    chain_base_counts_at(fit, calls$chunk, calls$chain, calls$position)
  } else {
    # The base each genotype shows: forward C reads as T and marked C as C;
    # reverse G reads as A and marked G as G. Columns C = 1 ... T = 4.
    shown <- rbind(c(4L, 2L, 3L, 4L, 1L, 2L), c(1L, 3L, 3L, 4L, 1L, 2L))
    col <- shown[cbind(calls$strand + 1L, calls$code + 1L)]
    m <- matrix(0L, nrow(calls), 4L, dimnames = list(NULL, c("C", "G", "A", "T")))
    m[cbind(seq_len(nrow(calls)), col)] <- calls$reads
    m
  }
  block <- integer(nrow(calls))
  haplotype <- integer(nrow(calls))
  for (i in unique(calls$chunk)) {
    at <- which(calls$chunk == i)
    block[at] <- fit$block[[i]][calls$chain[at]]
    haplotype[at] <- fit$haplotype[[i]][calls$chain[at]]
  }
  cbind(calls[c("chunk", "chain", "position", "strand", "code", "reads")],
        data.frame(block = block, haplotype = haplotype), counts)
}

#' Haplotype blocks and their consensus
#'
#' For a fit made with the settings key \code{haplotype_blocks} (on in
#' \code{\link{tova_settings}}), whose chains are linked into haplotype
#' blocks across chunks and strands, each with a haplotype 1 or 2 inside its
#' block (\code{NA} in a block without a heterozygous site).
#'
#' \code{blocks_table()}: one row per block: \code{seqname}, \code{block}
#' (its id), \code{start} and \code{end} (0-based, both inclusive: the first
#' and last position of its chains), \code{sites} (the heterozygous sites it
#' was phased on), \code{chains} and \code{reads} (the reads of its chains;
#' a read that two chunks fetch counts in each).
#'
#' \code{haplotype_table()}: one row per block, haplotype and position of a
#' chunk's own interval that a read of the haplotype's chains shows:
#' \code{block}, \code{haplotype}, \code{seqname}, \code{position}
#' (0-based), \code{base} (the consensus), \code{decided_by}, \code{reads}
#' (reads of the haplotype's chains showing a base there), \code{support}
#' (of these, the reads that agree with \code{base}) and \code{chains}. In
#' bisulfite reads a forward-strand T may be a T or an unmethylated C, and a
#' reverse-strand A an A or an unmethylated G; so the consensus takes each
#' distinction from the strand that can make it: pyrimidine or purine from
#' all reads, C or T from the reverse-strand reads, G or A from the
#' forward-strand reads. Where those reads are missing or tied, the calls of
#' the haplotype's chains decide, weighted by their reads (\code{decided_by}
#' says \code{"reads"} or \code{"calls"}); where those are tied too the base
#' is \code{"Y"} (C or T) or \code{"R"} (G or A), and where pyrimidine and
#' purine reads are tied \code{"N"} (\code{decided_by} \code{NA} for these
#' three). Each read counts by its own base (settings key
#' \code{base_counts}); for a fit made without it, each read counts with the
#' call of its chain.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @return A data frame, ordered by block (then haplotype and position).
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' if (!is.null(fit$blocks)) {
#'   head(blocks_table(fit))
#'   head(haplotype_table(fit))
#' }
#' @export
blocks_table <- function(fit) {
  check_fit(fit)
  check_blocks(fit, "blocks_table")
  b <- fit$blocks
  n <- length(b$block)
  ch <- chains_table(fit)
  ch$block <- as.integer(unlist(fit$block, use.names = FALSE))
  first <- match(b$block, ch$block)
  data.frame(seqname = ch$seqname[first], block = as.integer(b$block),
             start = as.integer(b$start), end = as.integer(b$end),
             sites = lengths(b$sites),
             chains = tabulate(match(ch$block, b$block), nbins = n),
             reads = as.integer(vapply(split(ch$reads, factor(match(ch$block, b$block),
                                                                 levels = seq_len(n))),
                                       sum, 0)),
             stringsAsFactors = FALSE)
}

#' @rdname blocks_table
#' @export
haplotype_table <- function(fit) {
  check_fit(fit)
  check_blocks(fit, "haplotype_table")
  empty <- data.frame(block = integer(0), haplotype = integer(0), seqname = character(0),
                      position = integer(0), base = character(0), decided_by = character(0),
                      reads = integer(0),
                      support = integer(0), chains = integer(0), stringsAsFactors = FALSE)
  d <- chain_position_bases(fit)
  if (!nrow(d)) return(empty)
  chunks <- attr(fit, "chunks")
  d$seqname <- chunks$seqname[d$chunk]
  hap <- ifelse(is.na(d$haplotype), 0L, d$haplotype)
  key <- position_key(d$block * 3 + hap, d$position)
  first <- !duplicated(key)
  g <- match(key, key[first])
  fwd <- d$strand == 0L
  cols <- c("C", "G", "A", "T")
  f <- rowsum(as.matrix(d[cols]) * fwd, g, reorder = FALSE)
  r <- rowsum(as.matrix(d[cols]) * !fwd, g, reorder = FALSE)
  chains <- as.integer(rowsum(rep(1L, nrow(d)), g, reorder = FALSE))
  # The chains' calls (C and marked C as C, G and marked G as G), weighted by
  # their reads, for the distinctions the reads cannot make.
  call_base <- c(1L, 2L, 3L, 4L, 1L, 2L)[d$code + 1L]
  votes <- matrix(0L, nrow(d), 4L, dimnames = list(NULL, cols))
  votes[cbind(seq_len(nrow(d)), call_base)] <- d$reads
  cons <- consensus_bases(f, r, rowsum(votes, g, reorder = FALSE))
  out <- data.frame(block = d$block[first], haplotype = d$haplotype[first],
                    seqname = d$seqname[first], position = as.integer(d$position[first]),
                    base = cons$base, decided_by = cons$decided_by,
                    reads = as.integer(rowSums(f) + rowSums(r)), support = cons$support,
                    chains = chains, stringsAsFactors = FALSE)
  out <- out[out$reads > 0L, , drop = FALSE]
  out <- out[order(out$block, out$haplotype, out$position, na.last = TRUE), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The consensus base of rows of forward-strand (f) and reverse-strand (r)
# read base counts (columns C, G, A, T), the reads agreeing with it, and
# whether the reads decided it or, where they cannot tell C from T (or G from
# A), the chains' calls weighted by reads (`votes`, columns as f; NULL for
# none).
consensus_bases <- function(f, r, votes = NULL) {
  pyr <- f[, "C"] + f[, "T"] + r[, "C"] + r[, "T"]
  pur <- f[, "G"] + f[, "A"] + r[, "G"] + r[, "A"]
  # C or T from the reverse strand, G or A from the forward strand.
  ct <- ifelse(r[, "C"] > r[, "T"], "C", ifelse(r[, "T"] > r[, "C"], "T", "Y"))
  ga <- ifelse(f[, "G"] > f[, "A"], "G", ifelse(f[, "A"] > f[, "G"], "A", "R"))
  base <- unname(ifelse(pyr > pur, ct, ifelse(pur > pyr, ga, "N")))
  decided_by <- ifelse(base == "N", NA_character_, "reads")
  fy <- f[, "C"] + f[, "T"]
  rr <- r[, "G"] + r[, "A"]
  support <- integer(length(base))
  pick <- function(b, n) support[base == b] <<- n[base == b]
  pick("C", fy + r[, "C"])
  pick("T", fy + r[, "T"])
  pick("G", rr + f[, "G"])
  pick("A", rr + f[, "A"])
  pick("Y", pyr)
  pick("R", pur)
  if (!is.null(votes)) {
    y <- base == "Y" & votes[, "C"] != votes[, "T"]
    base[y] <- ifelse(votes[y, "C"] > votes[y, "T"], "C", "T")
    rg <- base == "R" & votes[, "G"] != votes[, "A"]
    base[rg] <- ifelse(votes[rg, "G"] > votes[rg, "A"], "G", "A")
    decided_by[y | rg] <- "calls"
  }
  decided_by[base %in% c("Y", "R")] <- NA_character_
  list(base = base, support = as.integer(support), decided_by = unname(decided_by))
}

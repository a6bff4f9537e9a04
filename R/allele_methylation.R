# Methylation of single chains, and where the two alleles of a heterozygous
# site differ.

#' Methylation of every chain at every CpG, and allele-specific methylation
#'
#' \code{chain_cpg_table()}: one row per chain and CpG of the reference where
#' a read of the chain covers the cytosine its strand shows (the C at
#' \code{position} on forward chains, the G at \code{position + 1} on reverse
#' ones): \code{chunk}, \code{chain} (numbered as in
#' \code{\link{chains_table}}), \code{seqname}, \code{position} (0-based, of
#' the C of the CpG), \code{strand}, \code{marked} (\code{TRUE} for a
#' methylated call) and \code{reads} (the chain's reads there).
#'
#' \code{asm_table()}: allele-specific methylation, read by read. The
#' haplotypes compared are those of a haplotype block (setting
#' \code{haplotype_blocks}) with a heterozygous site that
#' \code{\link{variant_table}} keeps and phases (at \code{min_qual}); a
#' chain of the block counts for its haplotype unless it shows the other
#' haplotype's allele at one of the block's phased sites (so a chain placed
#' on the wrong haplotype, or holding reads of both, does not blur the
#' levels) and unless it was placed on its haplotype by methylation
#' (settings key \code{methylation_linking}: testing methylation on chains
#' placed by it would be circular); without
#' blocks, every heterozygous site kept is compared on its own, haplotype 1
#' being the chains that show the reference allele there and haplotype 2
#' those that show the alternative. At every CpG of the reference that reads
#' of both haplotypes cover on one strand (the counts of both strands merged,
#' as in \code{\link{cpg_table}}), each read counts its own base when the fit has
#' the reads' bases (setting \code{base_counts}): a C on the forward strand
#' or a G on the reverse is marked, a T or an A unmarked; without them every
#' read of a chain counts the chain's call. CpGs on a variant site are left
#' out (the haplotypes differ in sequence there). One row per block (or site)
#' and CpG: \code{seqname}, \code{block} (\code{NA} without blocks),
#' \code{variant} (0-based position of the block's first phased
#' heterozygous site, or of the site), \code{ref}, \code{alt} (its bases),
#' \code{alt_haplotype} (the haplotype that carries the alternative there),
#' \code{cpg} (0-based position of the C), \code{hap1_marked},
#' \code{hap1_unmarked}, \code{hap2_marked}, \code{hap2_unmarked} (reads),
#' \code{hap1_level}, \code{hap2_level}, \code{difference}
#' (\code{hap1_level - hap2_level}), \code{p_value} (Fisher's exact test on
#' the read counts, stratified by strand: the exact conditional test over the
#' forward and the reverse reads' 2 x 2 tables, which is Fisher's test on the
#' one table when a single strand has reads; the C and the G of a CpG can
#' differ in methylation, and the two haplotypes' reads need not come from
#' the two strands alike) and \code{q_value} (Benjamini-Hochberg over all the
#' CpGs tested). Rows with \code{abs(difference) < min_difference} are left out
#' after the q-values are computed.
#'
#' \code{asm_block_table()}: one row per block (or site) with at least one
#' CpG of \code{asm_table()}: \code{seqname}, \code{block}, \code{start} and
#' \code{end} (0-based, inclusive; \code{NA} without blocks),
#' \code{variant}, \code{ref}, \code{alt}, \code{alt_haplotype},
#' \code{variants} (phased heterozygous sites kept in the block),
#' \code{cpgs} (CpGs tested), the read counts summed over them, the levels
#' and difference of the sums, \code{odds_ratio} (Mantel-Haenszel common odds
#' ratio of a marked read, haplotype 1 over haplotype 2), \code{p_value} and
#' \code{q_value} (Benjamini-Hochberg over the rows). The test is the exact
#' conditional Cochran-Mantel-Haenszel test of a common odds ratio of 1 over
#' the block's CpGs, one 2 x 2 table (haplotype by marked read) per CpG and
#' strand: it
#' pools the evidence of CpGs that differ in the same direction without
#' letting CpGs of different overall level, or covered by different reads,
#' stand in for each other, as summing the counts would.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @param min_difference Smallest absolute difference of the haplotype
#'   levels of a row returned.
#' @param min_qual Smallest \code{qual} of the heterozygous sites used (see
#'   \code{\link{variant_table}}).
#' @return A data frame.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 1000, 100))
#' head(chain_cpg_table(fit))
#' asm_table(fit)
#' @export
chain_cpg_table <- function(fit, ref = NULL) {
  check_fit(fit)
  ref <- fit_reference(fit, ref)
  calls <- informative_calls(fit)
  chunks <- attr(fit, "chunks")
  calls$seqname <- chunks$seqname[calls$chunk]
  calls$context <- rep(NA_character_, nrow(calls))
  for (i in unique(calls$chunk)) {
    at <- which(calls$chunk == i)
    calls$context[at] <- contexts_on(ref, chunks$seqname[i], calls$position[at],
                                     calls$strand[at])
  }
  calls <- calls[!is.na(calls$context) & calls$context == "CpG", , drop = FALSE]
  out <- data.frame(chunk = calls$chunk, chain = calls$chain, seqname = calls$seqname,
                    position = as.integer(calls$position - calls$strand),
                    strand = strand_symbol(calls$strand), marked = calls$marked,
                    reads = calls$reads, stringsAsFactors = FALSE)
  out <- out[order(out$chunk, out$chain, out$position), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname chain_cpg_table
#' @export
asm_table <- function(fit, ref = NULL, min_difference = 0, min_qual = 10) {
  r <- asm_rows(fit, ref, min_difference, min_qual)
  out <- r$cpgs
  out <- out[abs(out$difference) >= min_difference, , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname chain_cpg_table
#' @export
asm_block_table <- function(fit, ref = NULL, min_qual = 10) {
  asm_rows(fit, ref, 0, min_qual)$blocks
}

# The CpG and block rows of asm_table() and asm_block_table().
asm_rows <- function(fit, ref, min_difference, min_qual) {
  check_fit(fit)
  if (!is.numeric(min_difference) || length(min_difference) != 1L || is.na(min_difference))
    arg_error("min_difference", "must be a single number")
  if (!is.numeric(min_qual) || length(min_qual) != 1L || is.na(min_qual))
    arg_error("min_qual", "must be a single number")
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  head <- data.frame(seqname = character(0), block = integer(0), variant = integer(0),
                     ref = character(0), alt = character(0), alt_haplotype = integer(0),
                     stringsAsFactors = FALSE)
  counts <- data.frame(hap1_marked = integer(0), hap1_unmarked = integer(0),
                       hap2_marked = integer(0), hap2_unmarked = integer(0),
                       hap1_level = numeric(0), hap2_level = numeric(0), difference = numeric(0))
  tests <- data.frame(p_value = numeric(0), q_value = numeric(0))
  empty <- list(cpgs = cbind(head, cpg = integer(0), counts, tests),
                blocks = cbind(head[1:2], start = integer(0), end = integer(0), head[-(1:2)],
                               variants = integer(0), cpgs = integer(0), counts,
                               odds_ratio = numeric(0), tests))
  v <- variant_table(fit, ref, min_qual = min_qual)
  g <- asm_groups(fit, ref, v)
  if (is.null(g$groups)) return(empty)
  x <- asm_cpg_counts(fit, ref, v, g)
  if (is.null(x) || !nrow(x)) return(empty)
  levels <- function(d) {
    d$hap1_level <- level_of(d$hap1_marked, d$hap1_unmarked)
    d$hap2_level <- level_of(d$hap2_marked, d$hap2_unmarked)
    d$difference <- d$hap1_level - d$hap2_level
    d
  }
  x$hap1_marked <- x$f1m + x$r1m
  x$hap1_unmarked <- x$f1u + x$r1u
  x$hap2_marked <- x$f2m + x$r2m
  x$hap2_unmarked <- x$f2u + x$r2u
  gr <- g$groups[x$group, , drop = FALSE]
  cpgs <- levels(cbind(gr[names(head)], cpg = x$cpg, x[names(counts)[1:4]]))
  cpgs$p_value <- vapply(seq_len(nrow(x)), function(k) {
    s <- strand_tables(x[k, , drop = FALSE])
    cmh_test(s$m1, s$u1, s$m2, s$u2)[["p"]]
  }, numeric(1))
  cpgs$q_value <- stats::p.adjust(cpgs$p_value, method = "BH")
  cpgs <- cpgs[order(cpgs$seqname, cpgs$variant, cpgs$cpg), , drop = FALSE]
  rownames(cpgs) <- NULL
  used <- sort(unique(x$group))
  sums <- rowsum(as.matrix(x[names(counts)[1:4]]), x$group)
  tested <- vapply(used, function(k) {
    s <- strand_tables(x[x$group == k, , drop = FALSE])
    cmh_test(s$m1, s$u1, s$m2, s$u2)
  }, c(p = 0, odds_ratio = 0))
  blocks <- g$groups[used, , drop = FALSE]
  blocks <- levels(cbind(blocks[c("seqname", "block", "start", "end", "variant", "ref", "alt",
                                  "alt_haplotype", "variants")],
                         cpgs = as.integer(tabulate(x$group, max(used))[used]),
                         as.data.frame(matrix(as.integer(sums), ncol = 4,
                                              dimnames = list(NULL, names(counts)[1:4])))))
  blocks$odds_ratio <- tested["odds_ratio", ]
  blocks$p_value <- tested["p", ]
  blocks$q_value <- stats::p.adjust(blocks$p_value, method = "BH")
  blocks <- blocks[order(blocks$seqname, blocks$variant), , drop = FALSE]
  rownames(blocks) <- NULL
  list(cpgs = cpgs, blocks = blocks)
}

# Results as Bioconductor objects. GenomicRanges and bsseq are suggested
# packages: these functions check for them when called.

#' Chains and CpG methylation as Bioconductor objects
#'
#' \code{chains_granges()} returns the chains of \code{\link{chains_table}} as
#' a GRanges: 1-based, closed ranges from the chain's first to its last
#' position, its strand, and the metadata columns \code{chunk}, \code{chain}
#' and \code{reads}.
#'
#' \code{as_bsseq()} returns a bsseq \code{BSseq} object of the CpGs of
#' \code{\link{cpg_table}} (both strands merged, at the 1-based position of
#' the C): \code{M} the methylated and \code{Cov} the total count, counted
#' from reads by their own base (\code{votes = "reads"}; for a fit made
#' without the settings key \code{base_counts}, each read with its chain's
#' call), from reads with their chain's call (\code{votes = "calls"}) or from
#' chain votes (\code{votes = "chains"}, each chain once); see
#' \code{\link{methylation_table}}. CpGs without a count are left out.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param votes \code{"reads"}, \code{"calls"} or \code{"chains"}.
#' @param sample Sample name of the BSseq object.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @return A \code{GRanges} or a \code{BSseq} object.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' if (requireNamespace("GenomicRanges", quietly = TRUE)) chains_granges(fit)
#' if (requireNamespace("bsseq", quietly = TRUE)) as_bsseq(fit, votes = "chains")
#' @export
chains_granges <- function(fit) {
  need_package("GenomicRanges", "chains_granges")
  ch <- chains_table(fit)
  gr <- GenomicRanges::GRanges(ch$seqname, IRanges::IRanges(ch$start + 1L, ch$end + 1L),
                               strand = ch$strand)
  S4Vectors::mcols(gr) <- S4Vectors::DataFrame(chunk = ch$chunk, chain = ch$chain,
                                               reads = ch$reads)
  gr
}

#' @rdname chains_granges
#' @export
as_bsseq <- function(fit, votes = c("reads", "calls", "chains"), sample = "sample",
                     ref = NULL) {
  need_package("bsseq", "as_bsseq")
  votes <- match.arg(votes)
  sample <- check_string(sample, "sample")
  t <- site_counts(fit, votes, cpg = TRUE, ref)
  m <- t$methylated
  cov <- m + t$unmethylated
  gr <- GenomicRanges::GRanges(t$seqname, IRanges::IRanges(t$start + 1L, width = 1L))
  bsseq::BSseq(M = matrix(m, ncol = 1L, dimnames = list(NULL, sample)),
               Cov = matrix(cov, ncol = 1L, dimnames = list(NULL, sample)), gr = gr,
               sampleNames = sample)
}

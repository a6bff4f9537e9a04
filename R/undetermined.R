#' Calls the reads of a chain cannot decide
#'
#' Flags the calls of a \code{\link{genotype_table}} that the chain's own
#' reads cannot tell apart from another genotype. In bisulfite reads an
#' unmarked C reads as T on the forward strand, and an unmarked G as A on the
#' reverse strand: a forward chain called C (code 0) or T (3), or a reverse
#' chain called G (1) or A (2), shows the same reads either way, and the call
#' rests on the priors alone. That guess matters where the chains at the
#' position disagree on that base: a call is flagged when it is such a call
#' and, among the calls of the same chunk at that position, there is both a
#' T and a C (either state) for a forward chain, or both an A and a G (either
#' state) for a reverse chain. At a C/T variant the reverse chains read C and
#' T as themselves, so the variant itself is seen, but which forward chain
#' carries which allele is not; the same holds for G/A and the reverse
#' chains. Marked C on a forward chain and marked G on a reverse chain are
#' never flagged: their reads show the base unconverted.
#'
#' Use it when genotypes at variant positions matter, for example for allele
#' specific methylation or to phase variants with chains: drop or mask the
#' flagged rows. On simulated reads (5 kb, two haplotypes, 20 variants, three
#' seeds per depth; \code{bench/accuracy} in the source package) 0.02\% to
#' 0.06\% of the calls were flagged, about half of them wrong, and leaving
#' them out raised the share of correct calls at variant positions from 0.91
#' to 0.92 at 5x, 0.92 to 0.96 at 10x, 0.90 to 0.95 at 20x and 0.94 to 0.99
#' at 40x.
#'
#' @param genotypes A data frame from \code{\link{genotype_table}}.
#' @return \code{genotypes} with a logical column \code{undetermined}; rows
#'   that are not calls (no read of the chain at the position) are
#'   \code{FALSE}.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' fit <- fit_chunks(bam, ref, alt, plan_chunks(bam, "chr1", 0, 400, 40))
#' g <- flag_undetermined(genotype_table(fit))
#' sum(g$undetermined)
#' @export
flag_undetermined <- function(genotypes) {
  needed <- c("chunk", "position", "code", "strand", "reads")
  if (!is.data.frame(genotypes) || !all(needed %in% names(genotypes)))
    arg_error("genotypes", "must be a data frame made by genotype_table()")
  call <- is.na(genotypes$reads) | genotypes$reads > 0L
  code <- genotypes$code
  site <- paste(genotypes$chunk, genotypes$position)
  any_at <- function(hit) {
    sites <- unique(site[call & hit])
    site %in% sites
  }
  forward <- genotypes$strand == "+"
  c_and_t <- any_at(code == 3L) & any_at(code %in% c(0L, 4L))
  g_and_a <- any_at(code == 2L) & any_at(code %in% c(1L, 5L))
  genotypes$undetermined <- call &
    ((forward & code %in% c(0L, 3L) & c_and_t) | (!forward & code %in% c(1L, 2L) & g_and_a))
  genotypes
}

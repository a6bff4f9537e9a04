#' Paths of the bundled example data
#'
#' The package carries a small simulated data set, made by
#' \code{tools/simulate_reads.R} with seed 1: 3000 bases of one sequence
#' \code{chr1}, two haplotypes that differ at 5 SNPs and in the marked
#' (methylated) state of their C and G, and 300 bisulfite-converted reads of
#' 100 bases from both strands.
#'
#' @return A named character vector of file paths: \code{bam} (sorted and
#'   indexed reads), \code{ref} (reference FASTA, haplotype 1), \code{alt}
#'   (alternative FASTA, haplotype 2; both with \code{.fai}), \code{truth}
#'   (TSV: position, haplotype, base, marked, genotype code) and \code{reads}
#'   (TSV: name, position, length, strand, haplotype and sequence of every
#'   read, in file order).
#' @examples
#' files <- tova_example()
#' files[["bam"]]
#' head(utils::read.delim(files[["truth"]]))
#' @export
tova_example <- function() {
  names <- c(bam = "reads.bam", ref = "reference.fa", alt = "alternative.fa",
             truth = "truth.tsv", reads = "reads.tsv")
  paths <- vapply(names, function(n) system.file("extdata", n, package = "Tova"), "")
  if (any(!nzchar(paths))) stop("the example data are not installed with Tova", call. = FALSE)
  paths
}

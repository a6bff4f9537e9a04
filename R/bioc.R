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
#' \code{as_bsseq()} also takes a genome fit: the directory that
#' \code{\link{fit_genome}} wrote or what \code{\link{read_genome_fit}}
#' returned, with the CpGs of \code{cpg_table(fit, region = region)}. With
#' \code{hdf5 = TRUE} the counts are written to an HDF5 file (package
#' HDF5Array, in its dump directory, see
#' \code{HDF5Array::setHDF5DumpDir}) and the BSseq object holds them on disk,
#' so the counts of a whole genome need not stay in memory.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}};
#'   for \code{as_bsseq()} also a genome run directory or the result of
#'   \code{\link{read_genome_fit}}.
#' @param region For a genome fit, the region whose CpGs to take (as
#'   \code{\link{read_genome_fit}} takes it); \code{NULL} for all.
#' @param hdf5 Whether the BSseq object keeps its counts in an HDF5 file.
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
                     ref = NULL, region = NULL, hdf5 = FALSE) {
  need_package("bsseq", "as_bsseq")
  votes <- match.arg(votes)
  sample <- check_string(sample, "sample")
  if (!is.logical(hdf5) || length(hdf5) != 1L || is.na(hdf5))
    arg_error("hdf5", "must be TRUE or FALSE")
  if (hdf5 && !requireNamespace("HDF5Array", quietly = TRUE))
    stop("as_bsseq(hdf5 = TRUE) needs the package 'HDF5Array'; install it, or use ",
         "hdf5 = FALSE", call. = FALSE)
  t <- if (is_genome_source(fit)) {
    genome_site_counts(fit, region, votes)
  } else {
    if (!is.null(region))
      arg_error("region", "is for a genome fit only (a run directory or read_genome_fit())")
    site_counts(fit, votes, cpg = TRUE, ref)
  }
  m <- matrix(t$methylated, ncol = 1L, dimnames = list(NULL, sample))
  cov <- matrix(t$methylated + t$unmethylated, ncol = 1L, dimnames = list(NULL, sample))
  if (hdf5) {
    m <- HDF5Array::writeHDF5Array(m)
    cov <- HDF5Array::writeHDF5Array(cov)
  }
  gr <- GenomicRanges::GRanges(t$seqname, IRanges::IRanges(t$start + 1L, width = 1L))
  bsseq::BSseq(M = m, Cov = cov, gr = gr, sampleNames = sample)
}

# The CpG counts of a genome fit for as_bsseq(). A whole run directory is read
# one sequence at a time, keeping only the columns a BSseq object needs.
genome_site_counts <- function(fit, region, votes) {
  if (!is.character(fit) || !is.null(region))
    return(site_counts_of(cpg_table(fit, region = region), votes, cpg = TRUE))
  t <- read_manifest(fit)$tiles
  seqs <- unique(as.character(t$seqname))
  parts <- lapply(seqs, function(s) {
    one <- data.frame(seqname = s, start = 0, end = max(t$end[t$seqname == s]),
                      stringsAsFactors = FALSE)
    site_counts_of(cpg_table(fit, region = one), votes, cpg = TRUE)[c("seqname", "start",
                                                                     "methylated",
                                                                     "unmethylated")]
  })
  do.call(rbind, parts)
}

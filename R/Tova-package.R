#' Tova: haplotype chains, strands and genotypes from bisulfite sequencing reads
#'
#' Tova groups the aligned reads of a region into haplotype chains (reads taken
#' to come from the same copy of one DNA strand), gives every chain a strand and
#' calls a genotype for every chain at every position it covers.
#'
#' A typical session:
#' \preformatted{
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' chunks <- plan_chunks(bam, "chr1", 0, 3000, reads_per_chunk = 80)
#' fit <- fit_chunks(bam, ref, alt, chunks, threads = 2)
#' summary(fit)
#' head(genotype_table(fit))
#' plot(fit, chunk = 1)
#' }
#'
#' Positions in tables and numeric arguments are 0-based, as in BAM records;
#' regions and chunks given as numbers are half-open intervals
#' \code{[start, end)}. A region given as a string (\code{"chr1:1-3000"}) or
#' a GRanges is 1-based and closed, as Bioconductor and samtools write
#' regions, and every region Tova prints is written so. Base codes and
#' genotype codes: \code{\link{tova_codes}}.
#'
#' Main functions: \code{\link{tova_settings}}, \code{\link{plan_chunks}},
#' \code{\link{fit_chunks}}, \code{\link{fit_region}}, the tables
#' \code{\link{chains_table}}, \code{\link{genotype_table}},
#' \code{\link{methylation_table}}, \code{\link{write_bedgraph}} and
#' \code{\link{plot.tova_fit}}. Raw inputs: \code{\link{read_fasta}},
#' \code{\link{fetch_reads}}, \code{\link{fetch_reads_info}},
#' \code{\link{locate}}.
#'
#' @useDynLib Tova
#' @keywords internal
"_PACKAGE"

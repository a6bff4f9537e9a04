# Methylation per haplotype of a block: the reads of a haplotype's chains,
# each by its own base, at every CpG they cover.

#' Methylation of each block haplotype
#'
#' For a fit with haplotype blocks (settings key \code{haplotype_blocks}, on
#' in \code{\link{tova_settings}}): one row per block, haplotype and CpG of
#' the reference that reads of the haplotype's chains cover, both strands
#' merged as in \code{\link{cpg_table}}: \code{block}, \code{haplotype} (1 or
#' 2; \code{NA} in a block without a heterozygous site), \code{seqname},
#' \code{position} (0-based, of the C of the CpG), \code{marked},
#' \code{unmarked} and \code{level} = marked / (marked + unmarked). Each
#' read counts by its own base as in \code{\link{methylation_table}}: on
#' forward chains C marked and T unmarked at the C, on reverse chains G
#' marked and A unmarked at the G; only chains with an informative call
#' there count, over each chunk's own interval; chains placed on their
#' haplotype by methylation (settings key \code{methylation_linking}) do not
#' count, so the levels come from the reads the alleles phased. For a fit
#' made without the
#' settings key \code{base_counts}, each read counts with the call of its
#' chain.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @return A data frame, ordered by block, haplotype and position.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' if (!is.null(fit$blocks)) head(haplotype_methylation_table(fit))
#' @export
haplotype_methylation_table <- function(fit, ref = NULL) {
  check_fit(fit)
  check_blocks(fit, "haplotype_methylation_table")
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  empty <- data.frame(block = integer(0), haplotype = integer(0), seqname = character(0),
                      position = integer(0), marked = integer(0), unmarked = integer(0),
                      level = numeric(0), stringsAsFactors = FALSE)
  calls <- informative_calls(fit)
  if (!nrow(calls)) return(empty)
  own <- row_read_counts(fit, calls)
  calls$marked <- own$marked
  calls$unmarked <- own$unmarked
  chunks <- attr(fit, "chunks")
  calls$seqname <- chunks$seqname[calls$chunk]
  calls$context <- NA_character_
  calls$block <- NA_integer_
  calls$haplotype <- NA_integer_
  for (i in unique(calls$chunk)) {
    at <- which(calls$chunk == i)
    calls$context[at] <- contexts_on(ref, chunks$seqname[i], calls$position[at],
                                     calls$strand[at])
    calls$block[at] <- fit$block[[i]][calls$chain[at]]
    calls$haplotype[at] <- fit$haplotype[[i]][calls$chain[at]]
    calls$context[at[placed_by_methylation(fit, i)[calls$chain[at]]]] <- NA_character_
  }
  calls <- calls[!is.na(calls$context) & calls$context == "CpG", , drop = FALSE]
  if (!nrow(calls)) return(empty)
  calls$cpg <- calls$position - calls$strand
  hap <- ifelse(is.na(calls$haplotype), 0L, calls$haplotype)
  key <- position_key(calls$block * 3 + hap, calls$cpg)
  first <- !duplicated(key)
  g <- match(key, key[first])
  sums <- rowsum(cbind(calls$marked, calls$unmarked), g, reorder = FALSE)
  out <- data.frame(block = calls$block[first], haplotype = calls$haplotype[first],
                    seqname = calls$seqname[first], position = as.integer(calls$cpg[first]),
                    marked = as.integer(sums[, 1]), unmarked = as.integer(sums[, 2]),
                    level = level_of(sums[, 1], sums[, 2]), stringsAsFactors = FALSE)
  out <- out[out$marked + out$unmarked > 0L, , drop = FALSE]
  out <- out[order(out$block, out$haplotype, out$position, na.last = TRUE), , drop = FALSE]
  rownames(out) <- NULL
  out
}

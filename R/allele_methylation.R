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
#' \code{asm_table()}: at every heterozygous site of
#' \code{\link{variant_table}} (genotype \code{"0/1"}), the chains that show
#' each allele there are followed to the CpGs they cover; one row per site and
#' CpG that chains of both alleles cover: \code{seqname}, \code{variant}
#' (0-based position of the site), \code{ref}, \code{alt}, \code{cpg}
#' (0-based position of the CpG), \code{ref_marked} and \code{ref_chains}
#' (methylated and all chains of the reference allele), \code{alt_marked},
#' \code{alt_chains}, \code{ref_level}, \code{alt_level}, \code{difference}
#' (\code{ref_level - alt_level}) and \code{p_value} (Fisher's exact test on
#' the chain counts). Only rows with \code{abs(difference) >= min_difference}
#' are returned.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @param min_difference Smallest absolute difference of the allele levels
#'   of a row returned.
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
asm_table <- function(fit, ref = NULL, min_difference = 0.5) {
  check_fit(fit)
  if (!is.numeric(min_difference) || length(min_difference) != 1L || is.na(min_difference))
    arg_error("min_difference", "must be a single number")
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  empty <- data.frame(seqname = character(0), variant = integer(0), ref = character(0),
                      alt = character(0), cpg = integer(0), ref_marked = integer(0),
                      ref_chains = integer(0), alt_marked = integer(0), alt_chains = integer(0),
                      ref_level = numeric(0), alt_level = numeric(0), difference = numeric(0),
                      p_value = numeric(0), stringsAsFactors = FALSE)
  alleles <- allele_calls(fit, ref)
  if (!nrow(alleles)) return(empty)
  # Heterozygous sites: chains of both alleles.
  site <- position_key(alleles$chunk, alleles$position)
  het <- site %in% site[alleles$allele == 0L] & site %in% site[alleles$allele == 1L]
  alleles <- alleles[het, , drop = FALSE]
  cpgs <- chain_cpg_table(fit, ref)
  if (!nrow(alleles) || !nrow(cpgs)) return(empty)
  joined <- merge(alleles[c("chunk", "chain", "position", "allele", "ref", "alt")],
                  cpgs[c("chunk", "chain", "seqname", "position", "marked")],
                  by = c("chunk", "chain"), suffixes = c("", "_cpg"))
  if (!nrow(joined)) return(empty)
  key <- paste(joined$chunk, joined$position, joined$position_cpg)
  first <- !duplicated(key)
  g <- match(key, key[first])
  count <- function(keep) as.integer(rowsum(as.integer(keep), g, reorder = FALSE))
  ref_chains <- count(joined$allele == 0L)
  alt_chains <- count(joined$allele == 1L)
  ref_marked <- count(joined$allele == 0L & joined$marked)
  alt_marked <- count(joined$allele == 1L & joined$marked)
  bases <- c("C", "G", "A", "T")
  out <- data.frame(seqname = joined$seqname[first], variant = joined$position[first],
                    ref = bases[joined$ref[first]], alt = bases[joined$alt[first]],
                    cpg = joined$position_cpg[first], ref_marked = ref_marked,
                    ref_chains = ref_chains, alt_marked = alt_marked, alt_chains = alt_chains,
                    ref_level = ref_marked / ref_chains, alt_level = alt_marked / alt_chains,
                    stringsAsFactors = FALSE)
  out <- out[ref_chains > 0L & alt_chains > 0L, , drop = FALSE]
  out$difference <- out$ref_level - out$alt_level
  out$p_value <- vapply(seq_len(nrow(out)), function(k) {
    m <- matrix(c(out$ref_marked[k], out$ref_chains[k] - out$ref_marked[k], out$alt_marked[k],
                  out$alt_chains[k] - out$alt_marked[k]), 2)
    stats::fisher.test(m)$p.value
  }, numeric(1))
  out <- out[abs(out$difference) >= min_difference, , drop = FALSE]
  out <- out[order(out$seqname, out$variant, out$cpg), , drop = FALSE]
  rownames(out) <- NULL
  if (!nrow(out)) return(empty)
  out
}

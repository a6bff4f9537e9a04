# Variant calls from the chains' genotypes, aware of bisulfite conversion.

# TRUE where base codes x and y (1 C, 2 G, 3 A, 4 T) cannot be told apart by
# a chain of the given strand: an unmethylated C reads as T on the forward
# strand, an unmethylated G as A on the reverse strand.
bisulfite_ambiguous <- function(x, y, strand) {
  ct <- (x == 1L & y == 4L) | (x == 4L & y == 1L)
  ga <- (x == 2L & y == 3L) | (x == 3L & y == 2L)
  (strand == 0L & ct) | (strand == 1L & ga)
}

# The allele of every chain at every variant site: the rows of site_calls()
# whose chain supports the reference (allele 0) or the alternative base
# (allele 1), with the columns chunk, position, chain, strand, reads, allele,
# ref and alt.
allele_calls <- function(fit, ref) {
  a <- site_calls(fit, ref)
  out <- a[!is.na(a$allele), c("chunk", "position", "chain", "strand", "reads", "allele",
                               "ref", "alt"), drop = FALSE]
  rownames(out) <- NULL
  out
}

# Phred-scaled probability of no variant given ref_reads and alt_reads, with
# a per-read error rate and equal prior weight on 0/0, 0/1 and 1/1.
variant_quality <- function(ref_reads, alt_reads, error = 0.01) {
  l00 <- ref_reads * log1p(-error) + alt_reads * log(error)
  l01 <- (ref_reads + alt_reads) * log(0.5)
  l11 <- ref_reads * log(error) + alt_reads * log1p(-error)
  top <- pmax(l00, l01, l11)
  total <- top + log(exp(l00 - top) + exp(l01 - top) + exp(l11 - top))
  round(-10 * (l00 - total) / log(10), 2)
}

#' Variants called by the chains
#'
#' Each chain's genotype at a position it covers is a call of one copy of the
#' genome; where chains show a base other than the reference, that is
#' evidence of a variant. Bisulfite conversion is taken into account: on a
#' forward-strand chain or read a C and a T cannot be told apart (an
#' unmethylated C reads as T), on a reverse-strand one a G and an A, so such a
#' difference is no evidence for either allele.
#'
#' A site is a position where some chain shows a base other than the
#' reference that its strand can tell from the reference; the alternative
#' allele is the base other than the reference that most chains show. A chain
#' supports the reference if it shows the reference base and its strand can
#' tell it from the alternative, and the alternative if it shows the
#' alternative base and its strand can tell it from the reference. With the
#' reads' own bases (setting \code{base_counts}), a position where no chain
#' shows another base but at least three reads do (on strands that can tell
#' it from the reference) is a site too, with the base most of them show: a
#' chain holding reads of both alleles calls only one of them.
#'
#' How the evidence is weighed depends on what the fit holds:
#' \itemize{
#'   \item With the reads' own bases (setting \code{base_counts}), the
#'     evidence is pooled over all chains at the site, fragment by fragment:
#'     a fragment shows an allele when its own base is that allele's (on the
#'     forward strand a T also shows a C, on the reverse strand an A a G) and
#'     its strand can tell the two alleles apart. A fragment is one read of
#'     the fit: the two mates of a pair are one fragment, counted once where
#'     they overlap (unless setting \code{mates} is \code{"reads"}), whatever
#'     chains the reads were grouped into. The reads are read again from the
#'     fit's BAM file with \code{settings}, so that each fragment's base is
#'     weighed by its quality: it is wrong with the chance its base quality
#'     gives, plus 0.001 for errors that base qualities do not measure
#'     (library, PCR, mapping), and a wrong base is any of the three others.
#'     The genotype likelihoods of 0/0, 0/1 and 1/1 come from these
#'     fragments; \code{qual} is the phred-scaled posterior probability of
#'     0/0, with a prior of 0.001 on 0/1 and 0.0005 on 1/1 (0.1 and 0.05 at a
#'     known variant: a site where the alternative sequence the fit read has
#'     the site's alternative base), and the genotype is the likelier of
#'     \code{"0/1"} and \code{"1/1"} after the prior. A single fragment, or a
#'     single misread among a handful, is no call at a novel site. Where the
#'     reads of a chunk are not the fit's when read again (other layout
#'     settings than \code{settings}, or the BAM file is gone), the base
#'     counts stand in, each counted fragment wrong with chance 0.01.
#'   \item Without them, the evidence is the chains' calls: the genotype is
#'     \code{"0/1"} when chains support both alleles and \code{"1/1"} when all
#'     supporting chains show the alternative, and the reads counted are those
#'     of the supporting chains.
#'   \item With haplotype blocks (setting \code{haplotype_blocks}), a site is
#'     phased in the block whose chains show the most reads of the two alleles
#'     there: the block was phased on the site with these two bases, or the
#'     reads on the chains of one of its haplotypes show mostly the reference
#'     and those of the other mostly the alternative. A phased site is
#'     heterozygous (\code{"0/1"}) with \code{block}, \code{alt_haplotype} (the
#'     block's haplotype, 1 or 2, that carries the alternative) and
#'     \code{phase_set}; elsewhere these are \code{NA} and the call is
#'     unphased. Without blocks no call is phased.
#' }
#' Without base counts, \code{qual} is the phred-scaled probability that the
#' site is not variant from the counted reads (error rate 0.01 per read,
#' equal prior on 0/0, 0/1 and 1/1).
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @param min_qual Smallest \code{qual} of a row returned (10: at most one
#'   chance in ten that the site is not variant).
#' @param settings The settings to read the reads again with (fits with base
#'   counts only): by default those the fit was made with, or
#'   \code{tova_settings()} for a fit that does not record them.
#' @return \code{variant_table()}: a data frame with one row per site:
#'   \code{seqname}, \code{position} (0-based), \code{ref}, \code{alt} (bases),
#'   \code{genotype} (\code{"0/1"} or \code{"1/1"}), \code{qual},
#'   \code{depth} (counted reads, or fragments, of the two alleles), the
#'   supporting chains
#'   \code{ref_chains_fwd}, \code{ref_chains_rev}, \code{alt_chains_fwd},
#'   \code{alt_chains_rev}, the counted reads \code{ref_reads_fwd},
#'   \code{ref_reads_rev}, \code{alt_reads_fwd}, \code{alt_reads_rev}, and
#'   the phase: \code{block}, \code{alt_haplotype} and \code{phase_set} (the
#'   block's first position, 1-based, as a VCF phase set). \code{write_vcf()}
#'   returns the path, invisibly.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 1000, 100))
#' variant_table(fit)
#' vcf <- tempfile(fileext = ".vcf")
#' write_vcf(fit, vcf)
#' readLines(vcf)
#' @export
variant_table <- function(fit, ref = NULL, min_qual = 10, settings = NULL) {
  check_fit(fit)
  if (!is.numeric(min_qual) || length(min_qual) != 1L || is.na(min_qual))
    arg_error("min_qual", "must be a single number")
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  if (has_base_counts(fit)) {
    if (is.null(settings)) settings <- attr(fit, "settings")
    if (is.null(settings)) settings <- tova_settings()
    settings <- validate_settings(settings)
  }
  a <- site_calls(fit, ref)
  chunks <- attr(fit, "chunks")
  out <- data.frame(seqname = character(0), position = integer(0), ref = character(0),
                    alt = character(0), genotype = character(0), qual = numeric(0),
                    depth = integer(0), ref_chains_fwd = integer(0),
                    ref_chains_rev = integer(0), alt_chains_fwd = integer(0),
                    alt_chains_rev = integer(0), ref_reads_fwd = integer(0),
                    ref_reads_rev = integer(0), alt_reads_fwd = integer(0),
                    alt_reads_rev = integer(0), block = integer(0), alt_haplotype = integer(0),
                    phase_set = integer(0), stringsAsFactors = FALSE)
  if (nrow(a)) {
    key <- position_key(a$chunk, a$position)
    first <- !duplicated(key)
    g <- match(key, key[first])
    n <- sum(first)
    # Supporting chains per class: 0 ref fwd, 1 ref rev, 2 alt fwd, 3 alt rev.
    cls <- a$allele * 2L + a$strand
    chains <- rowsum(outer(cls, 0:3, "==") * 1L, g, reorder = FALSE, na.rm = TRUE)
    chains[is.na(chains)] <- 0L
    fwd <- a$strand == 0L
    reads <- rowsum(cbind(a$ref_reads * fwd, a$ref_reads * !fwd, a$alt_reads * fwd,
                          a$alt_reads * !fwd), g, reorder = FALSE)
    ref_reads <- reads[, 1] + reads[, 2]
    alt_reads <- reads[, 3] + reads[, 4]
    ref_chains <- chains[, 1] + chains[, 2]
    qual <- variant_quality(ref_reads, alt_reads)
    if (has_base_counts(fit)) {
      post <- variant_posterior(site_loglik(fit, a, g, n, settings),
                                known_variant(fit, a$chunk[first], a$position[first],
                                              a$alt[first]))
      genotype <- post$genotype
      qual <- post$qual
    } else {
      genotype <- ifelse(ref_chains > 0L, "0/1", "1/1")
    }
    phase <- site_phase(fit, a, g, n)
    phased <- !is.na(phase$alt_haplotype)
    genotype[phased] <- "0/1"
    block <- ifelse(phased, phase$block, NA_integer_)
    starts <- if (has_blocks(fit)) fit$blocks$start[match(block, fit$blocks$block)]
              else rep(NA_integer_, n)
    bases <- c("C", "G", "A", "T")
    out <- data.frame(seqname = chunks$seqname[a$chunk[first]], position = a$position[first],
                      ref = bases[a$ref[first]], alt = bases[a$alt[first]],
                      genotype = genotype,
                      qual = qual,
                      depth = as.integer(ref_reads + alt_reads),
                      ref_chains_fwd = as.integer(chains[, 1]),
                      ref_chains_rev = as.integer(chains[, 2]),
                      alt_chains_fwd = as.integer(chains[, 3]),
                      alt_chains_rev = as.integer(chains[, 4]),
                      ref_reads_fwd = as.integer(reads[, 1]),
                      ref_reads_rev = as.integer(reads[, 2]),
                      alt_reads_fwd = as.integer(reads[, 3]),
                      alt_reads_rev = as.integer(reads[, 4]),
                      block = as.integer(block),
                      alt_haplotype = as.integer(phase$alt_haplotype),
                      phase_set = as.integer(starts + 1L), stringsAsFactors = FALSE)
    out <- out[out$qual >= min_qual, , drop = FALSE]
    out <- out[order(out$seqname, out$position), , drop = FALSE]
  }
  rownames(out) <- NULL
  out
}

#' @rdname variant_table
#' @param x A fit, or a data frame from \code{variant_table()}.
#' @param file Path of the VCF to write; a name ending in \code{.gz} is
#'   written bgzip-compressed with a tabix index (needs Rsamtools). The file
#'   is written under a temporary name beside it and renamed when complete:
#'   when writing fails the error names the file and nothing is left under
#'   its name.
#' @param sample Name of the sample column.
#' @details \code{write_vcf()} writes VCF 4.2 with one sample: \code{QUAL}
#'   from \code{qual}, \code{INFO} \code{DP} (the counted reads of the two
#'   alleles, \code{depth}) and \code{NC} (supporting chains per allele),
#'   \code{FORMAT} \code{GT}, \code{DP}, \code{AD} (counted reads per
#'   allele) and \code{SB} (counted reads per allele and strand: reference
#'   forward, reference reverse, alternative forward, alternative reverse).
#'   The header says what was counted: for a fit with base counts, the
#'   fragments whose own base shows the allele; for one without, the reads on
#'   the chains that support it; for a table, either. Contig lines come from
#'   the reference's \code{.fai}.
#'   A phased heterozygous row (see \code{block} above) has \code{GT}
#'   \code{"1|0"} when haplotype 1 of its block carries the alternative and
#'   \code{"0|1"} when haplotype 2 does, and a \code{PS} field (the block's
#'   first position, 1-based): rows of one block share it, so their phase is
#'   known relative to each other. Other rows keep \code{GT} \code{"0/1"} or
#'   \code{"1/1"} and have no \code{PS}; the \code{PS} header line is
#'   written when some row is phased.
#' @export
write_vcf <- function(x, file, sample = "sample", ref = NULL) {
  file <- check_string(file, "file")
  sample <- check_string(sample, "sample")
  evidence <- NULL
  if (inherits(x, "tova_fit")) {
    ref <- fit_reference(x, ref)
    v <- variant_table(x, ref)
    evidence <- if (has_base_counts(x)) "fragments" else "chains"
  } else if (is.data.frame(x) && all(c("seqname", "position", "ref", "alt", "genotype", "qual",
                                        "ref_reads_fwd") %in% names(x))) {
    v <- x
    if (!is.null(ref)) ref <- as_fasta_path(ref, "ref")
  } else {
    arg_error("x", "must be a fit or a data frame made by variant_table()")
  }
  contigs <- if (!is.null(ref)) fasta_lengths(ref, "ref")
  seqs <- if (is.null(contigs)) unique(v$seqname) else names(contigs)
  v <- v[order(match(v$seqname, seqs), v$position), , drop = FALSE]
  gz <- endsWith(file, ".gz")
  if (gz) need_package("Rsamtools", "write_vcf", "for a .gz file")
  write_text_file(vcf_lines(v, sample, ref, contigs, evidence), file, compress = gz,
                  index = if (gz) list(format = "vcf"))
  invisible(file)
}

# Variant calls from the chains' genotypes, aware of bisulfite conversion.

# TRUE where base codes x and y (1 C, 2 G, 3 A, 4 T) cannot be told apart by
# a chain of the given strand: an unmethylated C reads as T on the forward
# strand, an unmethylated G as A on the reverse strand.
bisulfite_ambiguous <- function(x, y, strand) {
  ct <- (x == 1L & y == 4L) | (x == 4L & y == 1L)
  ga <- (x == 2L & y == 3L) | (x == 3L & y == 2L)
  (strand == 0L & ct) | (strand == 1L & ga)
}

# The allele of every chain at every variant site: one row per chunk, site
# position and chain that shows the reference (allele 0) or the alternative
# base (allele 1), with the site's ref and alt base codes. A site is a
# position where some chain shows a base other than the reference that its
# strand can tell from the reference; its alternative base is the one most
# chains show (then most reads, then the order C, G, A, T).
allele_calls <- function(fit, ref) {
  calls <- chain_calls(fit)
  calls$base <- calls$code %% 4L + 1L
  calls$ref <- reference_codes(fit, ref, calls$chunk, calls$position)
  calls <- calls[calls$ref > 0L, , drop = FALSE]
  site <- position_key(calls$chunk, calls$position)
  cand <- calls[calls$base != calls$ref &
                  !bisulfite_ambiguous(calls$base, calls$ref, calls$strand), , drop = FALSE]
  empty <- data.frame(chunk = integer(0), position = integer(0), chain = integer(0),
                      strand = integer(0), reads = integer(0), allele = integer(0),
                      ref = integer(0), alt = integer(0))
  if (!nrow(cand)) return(empty)
  cand_site <- position_key(cand$chunk, cand$position)
  # Rank the candidate bases of each site: most chains, most reads, base order.
  key <- cand_site * 8 + cand$base
  first <- !duplicated(key)
  g <- match(key, key[first])
  n_chains <- tabulate(g, nbins = sum(first))
  n_reads <- as.integer(rowsum(cand$reads, g, reorder = FALSE))
  b <- data.frame(site = cand_site[first], base = cand$base[first], chains = n_chains,
                  reads = n_reads)
  b <- b[order(b$site, -b$chains, -b$reads, b$base), , drop = FALSE]
  b <- b[!duplicated(b$site), , drop = FALSE]
  at <- match(site, b$site)
  calls <- calls[!is.na(at), , drop = FALSE]
  calls$alt <- b$base[at[!is.na(at)]]
  # A strand that cannot tell the two alleles apart supports neither.
  telling <- !bisulfite_ambiguous(calls$ref, calls$alt, calls$strand)
  is_ref <- calls$base == calls$ref & telling
  is_alt <- calls$base == calls$alt & telling
  calls$allele <- ifelse(is_ref, 0L, ifelse(is_alt, 1L, NA_integer_))
  calls <- calls[!is.na(calls$allele), , drop = FALSE]
  out <- calls[c("chunk", "position", "chain", "strand", "reads", "allele", "ref", "alt")]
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
#' forward-strand chain a C and a T cannot be told apart (an unmethylated C
#' reads as T), on a reverse-strand chain a G and an A, so such a difference
#' is no evidence for either allele.
#'
#' At a site the alternative allele is the base other than the reference that
#' most chains show; a chain supports the reference if it shows the reference
#' base and its strand can tell it from the alternative, and the alternative
#' if it shows the alternative base and its strand can tell it from the
#' reference. The genotype is \code{"0/1"} when chains
#' support both alleles and \code{"1/1"} when all supporting chains show the
#' alternative. \code{qual} is the phred-scaled probability that the site is
#' not variant, from the reads on the supporting chains (error rate 0.01 per
#' read, equal prior on 0/0, 0/1 and 1/1).
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @param min_qual Smallest \code{qual} of a row returned (10: at most one
#'   chance in ten that the site is not variant).
#' @return \code{variant_table()}: a data frame with one row per site:
#'   \code{seqname}, \code{position} (0-based), \code{ref}, \code{alt} (bases),
#'   \code{genotype}, \code{qual}, \code{depth} (reads on supporting chains),
#'   the supporting chains \code{ref_chains_fwd}, \code{ref_chains_rev},
#'   \code{alt_chains_fwd}, \code{alt_chains_rev} and their reads
#'   \code{ref_reads_fwd}, \code{ref_reads_rev}, \code{alt_reads_fwd},
#'   \code{alt_reads_rev}. \code{write_vcf()} returns the path, invisibly.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 1000, 100))
#' variant_table(fit)
#' vcf <- tempfile(fileext = ".vcf")
#' write_vcf(fit, vcf)
#' readLines(vcf)
#' @export
variant_table <- function(fit, ref = NULL, min_qual = 10) {
  check_fit(fit)
  if (!is.numeric(min_qual) || length(min_qual) != 1L || is.na(min_qual))
    arg_error("min_qual", "must be a single number")
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  a <- allele_calls(fit, ref)
  chunks <- attr(fit, "chunks")
  out <- data.frame(seqname = character(0), position = integer(0), ref = character(0),
                    alt = character(0), genotype = character(0), qual = numeric(0),
                    depth = integer(0), ref_chains_fwd = integer(0),
                    ref_chains_rev = integer(0), alt_chains_fwd = integer(0),
                    alt_chains_rev = integer(0), ref_reads_fwd = integer(0),
                    ref_reads_rev = integer(0), alt_reads_fwd = integer(0),
                    alt_reads_rev = integer(0), stringsAsFactors = FALSE)
  if (nrow(a)) {
    key <- position_key(a$chunk, a$position)
    first <- !duplicated(key)
    g <- match(key, key[first])
    cls <- a$allele * 2L + a$strand  # 0 ref fwd, 1 ref rev, 2 alt fwd, 3 alt rev
    ind <- outer(cls, 0:3, "==")
    chains <- rowsum(ind * 1L, g, reorder = FALSE)
    reads <- rowsum(ind * a$reads, g, reorder = FALSE)
    ref_reads <- reads[, 1] + reads[, 2]
    alt_reads <- reads[, 3] + reads[, 4]
    ref_chains <- chains[, 1] + chains[, 2]
    bases <- c("C", "G", "A", "T")
    out <- data.frame(seqname = chunks$seqname[a$chunk[first]], position = a$position[first],
                      ref = bases[a$ref[first]], alt = bases[a$alt[first]],
                      genotype = ifelse(ref_chains > 0L, "0/1", "1/1"),
                      qual = variant_quality(ref_reads, alt_reads),
                      depth = as.integer(ref_reads + alt_reads),
                      ref_chains_fwd = as.integer(chains[, 1]),
                      ref_chains_rev = as.integer(chains[, 2]),
                      alt_chains_fwd = as.integer(chains[, 3]),
                      alt_chains_rev = as.integer(chains[, 4]),
                      ref_reads_fwd = as.integer(reads[, 1]),
                      ref_reads_rev = as.integer(reads[, 2]),
                      alt_reads_fwd = as.integer(reads[, 3]),
                      alt_reads_rev = as.integer(reads[, 4]),
                      stringsAsFactors = FALSE)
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
#'   from \code{qual}, \code{INFO} \code{DP} (reads on supporting chains) and
#'   \code{NC} (supporting chains per allele), \code{FORMAT} \code{GT},
#'   \code{DP}, \code{AD} (reads per allele) and \code{SB} (reads per allele
#'   and strand: reference forward, reference reverse, alternative forward,
#'   alternative reverse). Contig lines come from the reference's \code{.fai}.
#' @export
write_vcf <- function(x, file, sample = "sample", ref = NULL) {
  file <- check_string(file, "file")
  sample <- check_string(sample, "sample")
  if (inherits(x, "tova_fit")) {
    ref <- fit_reference(x, ref)
    v <- variant_table(x, ref)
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
  write_text_file(vcf_lines(v, sample, ref, contigs), file, compress = gz,
                  index = if (gz) list(format = "vcf"))
  invisible(file)
}

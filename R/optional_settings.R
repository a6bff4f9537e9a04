# Optional settings keys, beyond the ten that every settings list holds. The
# table lives in the library (src/model/optional_settings.cpp: the key, its
# kind and range or choices, what an absent key means, the recommended
# value) and is read from there once. A fit that lacks such a key behaves as
# it did before the key existed; tova_settings() fills each with its
# `default`, the package's recommended value. `check(x)` stops with a
# message naming the key for a bad value and otherwise returns the value
# coerced to the type the fit reads.
settings_table <- new.env(parent = emptyenv())

optional_settings <- function() {
  if (is.null(settings_table$entries)) {
    table <- .Call(r_Tova_optional_settings)
    settings_table$entries <- Map(setting_entry, names(table), table)
  }
  settings_table$entries
}

setting_entry <- function(key, row) {
  check <- switch(row$kind,
    flag = function(x) check_flag(x, key),
    whole = function(x) check_setting_whole(x, key, row$min, row$max),
    number = function(x) check_setting_number(x, key, row$min, row$max),
    choice = function(x) check_choice(x, key, row$choices))
  list(default = row$recommended, absent = row$absent, check = check)
}

check_choice <- function(x, key, choices) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices)
    stop(sprintf("setting `%s` must be %s", key,
                 paste(sprintf("\"%s\"", choices), collapse = " or ")), call. = FALSE)
  x
}

check_setting_whole <- function(x, key, min, max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x != round(x) ||
      x < min || x > max)
    stop(sprintf("setting `%s` must be a whole number from %s to %s", key, format(min),
                 format(max)), call. = FALSE)
  as.integer(x)
}

check_setting_number <- function(x, key, min, max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < min || x > max)
    arg_error(key, sprintf("must be a single number from %s to %s", format(min), format(max)))
  as.double(x)
}

# The value of an optional key in a settings list, or what its absence means.
optional_setting_value <- function(settings, key) {
  if (key %in% names(settings)) settings[[key]] else optional_settings()[[key]]$absent
}

# Whether a settings list lays reads out by their CIGAR.
uses_read_layout <- function(settings) {
  identical(optional_setting_value(settings, "layout"), "cigar")
}

# The defaults of all optional keys, in table order.
optional_setting_defaults <- function() {
  lapply(optional_settings(), function(entry) entry$default)
}

# The optional entries of a settings list that are present, checked, in
# table order.
check_optional_settings <- function(settings) {
  keys <- intersect(names(optional_settings()), names(settings))
  out <- lapply(keys, function(k) optional_settings()[[k]]$check(settings[[k]]))
  names(out) <- keys
  out
}

#' @name tova_settings
#' @rdname tova_settings
#' @section Optional settings:
#' \describe{
#'   \item{\code{engine}}{\code{"fast"} (default) or \code{"plain"}: which
#'     implementation fits a chunk; both give identical results.}
#'   \item{\code{alt_differences_only}}{\code{TRUE} (recommended) or
#'     \code{FALSE} (when absent). The alternative sequence counts only where
#'     it differs from the reference; elsewhere the position is treated as
#'     having no alternative base, so the first vector of \code{log_prior}
#'     applies. Without it an alternative that equals the reference still
#'     selects the
#'     second vector, where a C at a reference G (or a G at a reference C)
#'     relabels as the alternative base and costs only
#'     \code{alternative_rate} (0.1) instead of \code{mutation_rate} (0.001):
#'     one or two reads with a C/G swap make a false variant. Use it when the
#'     alternative FASTA is the reference with known variants applied (as
#'     usual). Measured on simulated reads
#'     (5 kb, two haplotypes, reads of 80-150 bases, 20 variants of which 5
#'     are in neither FASTA, three seeds each; \code{bench/accuracy} in the
#'     source package), variant precision rose from 0.74 to 0.91 at 5x, 0.85
#'     to 0.90 at 10x, 0.94 to 0.97 at 20x and 0.94 to 0.97 at 40x; recall
#'     fell from 0.88 to 0.87 at 5x and was unchanged at 10x to 40x. The
#'     chains are unchanged and the fit takes the same time.}
#'   \item{\code{candidates_all_starts}}{\code{TRUE} (recommended) or
#'     \code{FALSE} (when absent). The chain search offers a read (or a
#'     chain) the chains of every read that starts inside its span and
#'     overlaps it by \code{min_overlap_length}. Without it only the reads up
#'     to the
#'     highest-numbered read covering the span's last position are looked
#'     at, which misses a short read lying inside a longer one when no later
#'     read reaches the longer one's end, as happens in the last bases of a
#'     chunk: such reads stay chains of their own, as happens with reads of
#'     varying length (trimmed reads). Measured as above, single-read chains
#'     fell from 24 to 11 per case at 40x and from 11 to 6.7 at 20x, the
#'     adjusted Rand index of the chains against the true haplotype and
#'     strand rose from 0.941 to 0.947 at 40x and 0.821 to 0.826 at 20x, the
#'     calls were as good, and the fit took as long.}
#'   \item{\code{base_counts}}{\code{TRUE} (recommended) or \code{FALSE}
#'     (when absent). The result list gains the element \code{base_counts}:
#'     per chunk, per chain, an integer matrix with one row per position of
#'     the chain's span and columns \code{C}, \code{G}, \code{A}, \code{T},
#'     the number of the chain's reads whose own base there is that base.
#'     \code{\link{methylation_table}} and the files written from it then
#'     count each read's own base, as a per-CpG extractor does, instead of
#'     giving every read the call of its chain.}
#'   \item{\code{chain_mark_tolerance}}{A number from 0 (default) to 0.5.
#'     Cells of one haplotype need not share their methylation; the chain
#'     search, which reads a C of a chain called unmarked (or the other way
#'     round) as a conversion error, then splits the reads of one haplotype
#'     at every CG where they differ, giving many more chains than the two
#'     alleles and two strands present. With a tolerance t the search scores
#'     reads under models whose two C states (and two G states) are mixed
#'     with weight t, so a read of the other state costs log(t); the
#'     genotype fit keeps the models as given. Use it on real bisulfite
#'     data at 20x or more, where chains are many more than four per
#'     position; 0.1 is a good start. Measured on simulated reads as above
#'     in which each read flips the marked state of each CG base with
#'     probability 0.1, a tolerance of 0.1 brought the chains per true group
#'     and position from 3.0 to 1.02 at 40x and 2.0 to 0.96 at 20x, the
#'     adjusted Rand index from 0.49 to 0.86 (40x), 0.39 to 0.69 (20x) and
#'     0.25 to 0.47 (10x), variant precision from 0.56 to 0.98 (40x) and
#'     0.58 to 0.95 (20x), the methylation error from 0.056 to 0.007 (40x)
#'     and 0.055 to 0.030 (20x), and cut the fit time by a third. Without
#'     such variation it helped at 40x (methylation error 0.004 to 0.0005,
#'     precision 0.94 to 0.98) but cost at 5x and 10x, where the two
#'     haplotypes differ mainly by methylation and their reads then join:
#'     the methylation error rose from 0.011 to 0.026 at 10x.}
#'   \item{\code{haplotype_blocks}}{\code{TRUE} (default) or \code{FALSE}; a
#'     settings list without the key fits without blocks.
#'     After the chunks are fitted, their chains are grouped into haplotype
#'     blocks, as read-based phasing does: heterozygous sites are found in the
#'     reads (where the strand tells the two bases apart: C/T only on reverse
#'     chains, G/A only on forward ones, transversions on both), sites shown
#'     by one read are one block, and the chains with reads there are split
#'     into haplotypes 1 and 2 by minimum error correction over their reads.
#'     Chains that hold reads of one fragment (the same record in
#'     neighbouring chunks, or the two mates of a pair) and agree are one,
#'     and a chain without a site follows them. The fit gains
#'     \code{"block"} and \code{"haplotype"} (per chunk, per chain) and
#'     \code{"blocks"} (per block: \code{block}, \code{start}, \code{end},
#'     \code{sites}, \code{alleles}, the base of haplotype 1, "/", that of
#'     haplotype 2); the chains and calls are unchanged. Chains without any
#'     site form blocks of overlapping chains, with haplotype \code{NA}.}
#'   \item{\code{methylation_linking}}{\code{TRUE} or \code{FALSE} (default)
#'     and when absent; used with \code{haplotype_blocks}. A chain that shows
#'     no heterozygous site, which would form a block without haplotype,
#'     joins an overlapping phased block on the haplotype its reads' CpG
#'     calls favour, where the block's allele-phased chains differ clearly
#'     by methylation: at three or more CpGs the chain reads, each haplotype
#'     has six or more reads and their levels differ by 0.7 or more, and
#'     the chain's calls give odds of 1000 to 1 or more for one haplotype.
#'     The fit gains \code{"haplotype_source"} (per chunk, per chain: 1 when
#'     alleles decided the haplotype, 2 when methylation did, \code{NA}
#'     without one). \code{\link{asm_table}}, \code{\link{asm_block_table}}
#'     and \code{\link{haplotype_methylation_table}} leave the chains placed
#'     by methylation out: testing methylation on them would be circular.
#'     Off by default: on simulated single reads with allele-specific
#'     regions (levels 0.9 and 0.1) at 20 and 40x it placed few chains (1 to
#'     7 of one simulated haplotype per 20 kb), 12 of 13 on the right
#'     haplotype, where the alleles place 97 to 100\% right.}
#' }
#' See \code{\link{flag_undetermined}} for calls that the reads cannot
#' decide.
NULL

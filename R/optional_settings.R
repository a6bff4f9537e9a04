# Optional settings keys, beyond the ten that every settings list holds. A
# fit that lacks such a key behaves as it did before the key existed;
# tova_settings() fills each with its `default`, the package's recommended
# value. `check(x)` stops with a message naming the key for a bad value and
# otherwise returns the value coerced to the type the fit reads.
optional_settings <- list(
  # Implementation of the fit: "fast" (default) or "plain", the readable
  # reference implementation; both give identical results.
  engine = list(default = "fast", check = function(x) {
    if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% c("fast", "plain"))
      stop("setting `engine` must be \"fast\" or \"plain\"", call. = FALSE)
    x
  }),
  # Alternative sequence only where it differs from the reference.
  alt_differences_only = list(default = FALSE, check = function(x) {
    check_flag(x, "alt_differences_only")
  }),
  # Chain search tolerant of reads differing in the marked state.
  chain_mark_tolerance = list(default = 0, check = function(x) {
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || x > 0.5)
      arg_error("chain_mark_tolerance", "must be a single number from 0 to 0.5")
    as.double(x)
  }),
  # How BAM records become reads: "cigar" (default) places the aligned bases
  # by the CIGAR and applies the four keys below; "raw" lays the stored bases
  # end to end from the leftmost position and filters nothing (the other four
  # keys are then not used).
  layout = list(default = "cigar", check = function(x) {
    check_choice(x, "layout", c("cigar", "raw"))
  }),
  # Records with any of these flag bits are dropped: unmapped (0x4),
  # secondary (0x100), QC-failed (0x200), duplicate (0x400) and
  # supplementary (0x800) by default.
  exclude_flags = list(default = 3844L, check = function(x) {
    check_setting_whole(x, "exclude_flags", 0, 65535)
  }),
  # Records of lower mapping quality are dropped.
  min_mapq = list(default = 10L, check = function(x) {
    check_setting_whole(x, "min_mapq", 0, 255)
  }),
  # Bases of lower base quality count as no base.
  min_base_quality = list(default = 0L, check = function(x) {
    check_setting_whole(x, "min_base_quality", 0, 93)
  }),
  # "fragment": the two mates of a proper pair, both among a chunk's reads,
  # become one read; "reads": each mate is a read of its own.
  mates = list(default = "fragment", check = function(x) {
    check_choice(x, "mates", c("fragment", "reads"))
  })
)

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

# Whether a settings list lays reads out by their CIGAR (a list without the
# key is fitted raw, as before the key existed).
uses_read_layout <- function(settings) {
  identical(settings[["layout"]], "cigar")
}

# The defaults of all optional keys, in registry order.
optional_setting_defaults <- function() {
  lapply(optional_settings, function(entry) entry$default)
}

# The optional entries of a settings list that are present, checked, in
# registry order.
check_optional_settings <- function(settings) {
  keys <- intersect(names(optional_settings), names(settings))
  out <- lapply(keys, function(k) optional_settings[[k]]$check(settings[[k]]))
  names(out) <- keys
  out
}

#' @name tova_settings
#' @rdname tova_settings
#' @section Optional settings:
#' \describe{
#'   \item{\code{engine}}{\code{"fast"} (default) or \code{"plain"}: which
#'     implementation fits a chunk; both give identical results.}
#'   \item{\code{alt_differences_only}}{\code{FALSE} (default) or
#'     \code{TRUE}. The alternative sequence counts only where it differs from
#'     the reference; elsewhere the position is treated as having no
#'     alternative base, so the first vector of \code{log_prior} applies. By
#'     default an alternative that equals the reference still selects the
#'     second vector, where a C at a reference G (or a G at a reference C)
#'     relabels as the alternative base and costs only
#'     \code{alternative_rate} (0.1) instead of \code{mutation_rate} (0.001):
#'     one or two reads with a C/G swap make a false variant. Use it when the
#'     alternative FASTA is the reference with known variants applied (as
#'     usual) and false variant calls matter. Measured on simulated reads
#'     (5 kb, two haplotypes, reads of 80-150 bases, 20 variants of which 5
#'     are in neither FASTA, three seeds each; \code{bench/accuracy} in the
#'     source package), variant precision rose from 0.74 to 0.91 at 5x, 0.85
#'     to 0.90 at 10x and 0.93 to 0.97 at 20x; recall fell from 0.88 to
#'     0.87 at 5x and was unchanged at 10x and 20x. The chains are unchanged
#'     and the fit takes the same time.}
#' }
#' See \code{\link{flag_undetermined}} for calls that the reads cannot
#' decide.
NULL

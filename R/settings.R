# Genotype codes, in the column order of every read model matrix.
genotype_codes <- c(C = 0L, G = 1L, A = 2L, T = 3L, mC = 4L, mG = 5L)

# The longest read a model may cover. Each matrix costs memory in the models
# and in every read's tables of a fit; far beyond any sequenced fragment (a
# typo such as 1e9 asks for gigabytes), the request is refused.
max_read_length_limit <- 100000L

check_max_read_length <- function(x) {
  if (is.numeric(x) && length(x) == 1L && !is.na(x) && x > max_read_length_limit)
    arg_error("max_read_length", sprintf(paste0(
      "must be at most %d, not %s: each base of the longest read costs memory in the read ",
      "models and in every fit"), max_read_length_limit, format(x)))
  check_whole(x, "max_read_length", min = 1)
}

#' Bisulfite read model
#'
#' Builds the list of read model matrices of one strand for bisulfite-converted
#' reads. Each matrix has one row per observed base (C, G, A, T) and one
#' column per genotype code 0 to 5 (C, G, A, T, marked C, marked G); entry =
#' probability of observing the base given the genotype, before sequencing
#' error. All matrices are equal (no position effect along the read).
#'
#' On forward-strand reads an unmarked C (code 0) reads as T with probability
#' \code{conversion_rate} and as C otherwise, a marked C (4) reads as C; G (1)
#' and marked G (5) both read as G. On reverse-strand reads the same holds for
#' G: an unmarked G (1) reads as A with probability \code{conversion_rate}, a
#' marked G (5) as G, and both C codes read as C. A and T read as themselves.
#'
#' @param strand \code{"forward"} or \code{"reverse"}.
#' @param max_read_length Number of matrices: the longest read the model
#'   supports (at most 100000).
#' @param conversion_rate Probability that an unmarked C (forward) or G
#'   (reverse) is read converted.
#' @return A list of \code{max_read_length} numeric 4 x 6 matrices.
#' @examples
#' bisulfite_model("forward", max_read_length = 1)[[1]]
#' @export
bisulfite_model <- function(strand = c("forward", "reverse"), max_read_length = 300,
                            conversion_rate = 0.99) {
  strand <- match.arg(strand)
  max_read_length <- check_max_read_length(max_read_length)
  conversion_rate <- check_probability(conversion_rate, "conversion_rate",
                                       open_upper = FALSE)
  m <- matrix(0, 4, 6, dimnames = list(c("C", "G", "A", "T"), names(genotype_codes)))
  m["C", c("C", "mC")] <- 1
  m["G", c("G", "mG")] <- 1
  m["A", "A"] <- 1
  m["T", "T"] <- 1
  if (strand == "forward") {
    m[c("C", "T"), "C"] <- c(1 - conversion_rate, conversion_rate)
  } else {
    m[c("G", "A"), "G"] <- c(1 - conversion_rate, conversion_rate)
  }
  rep(list(m), max_read_length)
}

# Relabelled base sets of the reference prior, by set code 1..15; label 1 is
# the reference base, label 2 the alternative base.
base_set_members <- list(1, 2, 3, 4, c(2, 3), c(1, 4), c(2, 4), c(1, 3), c(1, 2),
                         c(3, 4), c(1, 2, 4), c(2, 3, 4), c(1, 3, 4), c(1, 2, 3),
                         c(1, 2, 3, 4))

#' Log prior of the genotype sets at a position
#'
#' Builds the \code{log_prior} setting: two vectors of 15 log priors, one per
#' set of relabelled bases that the chains at a position show (label 1 is the
#' reference base, label 2 the base of the alternative sequence; the set codes
#' are those of the base-set union, 1 = \{1\} to 15 = \{1, 2, 3, 4\}). The
#' first vector is used where the alternative sequence has no base, the second
#' where it has one. A set costs \code{log(mutation_rate)} for every label
#' other than the reference in it; in the second vector label 2 costs
#' \code{log(alternative_rate)} instead.
#'
#' @param mutation_rate Prior weight of a base that is neither the reference
#'   nor the alternative one.
#' @param alternative_rate Prior weight of the alternative base.
#' @return A list of two numeric vectors of length 15.
#' @examples
#' tova_log_prior()
#' @export
tova_log_prior <- function(mutation_rate = 1e-3, alternative_rate = 0.1) {
  mutation_rate <- check_probability(mutation_rate, "mutation_rate", open_upper = FALSE)
  alternative_rate <- check_probability(alternative_rate, "alternative_rate",
                                        open_upper = FALSE)
  cost <- function(label_costs) {
    vapply(base_set_members, function(s) sum(label_costs[s]), numeric(1))
  }
  list(cost(c(0, rep(log(mutation_rate), 3))),
       cost(c(0, log(alternative_rate), rep(log(mutation_rate), 2))))
}

settings_keys <- c("max_iterations", "fwd_model", "rev_model", "sequence_quality_adjust",
                   "reads_hard_limit", "haplo_prior", "ref_prior", "log_prior",
                   "min_overlap_length", "verbose")

#' Settings of a fit
#'
#' Builds and checks the named list of the ten model and search settings that
#' \code{\link{fit_chunks}} and \code{\link{fit_region}} pass to the fit. Every
#' entry can be overridden by name.
#'
#' The defaults were chosen on simulated bisulfite reads of 100 bases at 10x
#' and 20x (\code{tools/simulate_reads.R}, four data sets of 3000 bases,
#' chunks of about 100 reads): over a grid of \code{haplo_prior} (0.01 to
#' 0.4), \code{ref_prior} (0.9 to 0.999), \code{min_overlap_length} (10 to
#' 50) and the rates of \code{\link{tova_log_prior}}, the called genotype
#' matched the truth at 98.9\% to 99.7\% of the covered chain positions;
#' the defaults reach 99.6\%, with 89\% of reads in chains of their own
#' haplotype and strand. A smaller \code{haplo_prior} or a larger
#' \code{min_overlap_length} gives purer but shorter chains; the
#' \code{log_prior} rates hardly mattered there.
#'
#' Genotype codes (the columns of every model matrix): 0 \code{"C"}, 1
#' \code{"G"}, 2 \code{"A"}, 3 \code{"T"}, 4 \code{"C marked (methylated)"},
#' 5 \code{"G marked"} (the methylated C of the opposite strand).
#'
#' @param max_iterations Largest number of consecutive sweeps that move
#'   something in each phase of the chain search; reaching it fails the fit
#'   with "Max iteration limit reached".
#' @param fwd_model,rev_model Read models of the forward and reverse strand:
#'   lists of numeric 4 x 6 matrices (rows: observed C, G, A, T; columns:
#'   genotype codes 0 to 5), one per position in the read (counted from the
#'   read's first base for \code{fwd_model}, from its last base for
#'   \code{rev_model}). Both lists need at least as many matrices as the
#'   longest read. Default: \code{\link{bisulfite_model}} with
#'   \code{max_read_length} and \code{conversion_rate}.
#' @param sequence_quality_adjust Factor applied to every base error
#'   probability; greater than 0.
#' @param reads_hard_limit Most reads used in one chunk (the fit warns when a
#'   chunk has more). At most 20000: the memory of a chunk grows with the
#'   square of the number of reads it uses (8 MB at 1000).
#' @param haplo_prior Parameter p of the geometric prior p (1-p)^(k-1) on the
#'   number k of chains at a position, strictly between 0 and 1 (see
#'   Details).
#' @param ref_prior Prior weight of a genotype that shows the reference or the
#'   alternative base, in the chain search.
#' @param log_prior List of two vectors of 15 log priors of the genotype sets
#'   at a position; default \code{\link{tova_log_prior}()}.
#' @param min_overlap_length Smallest overlap, in positions, for a read to be
#'   joined to another read's chain.
#' @param verbose Draw a progress bar during the fit; on by default in an
#'   interactive session.
#' @param max_read_length Longest read the default models support (at most
#'   100000).
#' @param conversion_rate Conversion rate of the default models.
#' @param ... Optional settings by name (see the sections below); each has
#'   a recommended default that \code{tova_settings()} fills in. A settings
#'   list without them fits as the package did before they existed.
#' @details The chain-count prior adds \code{log(1 - haplo_prior)} for every
#'   extra chain at every position, so a larger \code{haplo_prior} joins reads
#'   more eagerly, while a smaller one keeps reads that differ at a few bases
#'   in separate chains.
#' @section Reads from BAM records:
#'   Five optional keys say how the records of a BAM file become the reads
#'   of a fit (and of \code{\link{plan_chunks}} and
#'   \code{fetch_reads(layout = TRUE)}):
#'   \describe{
#'     \item{\code{layout}}{\code{"cigar"} (default): a read's bases are
#'       placed on the reference by its CIGAR. M, = and X place bases; I and
#'       S (insertions, soft clips) are dropped; D and N (deletions, skipped
#'       regions) are positions without a base, which weigh every genotype
#'       alike; H and P place nothing. A read spans its aligned reference
#'       positions. \code{"raw"}: the stored bases end to end from the
#'       leftmost position, every record kept, as \code{fetch_reads()} shows
#'       them; the four keys below are then not used.}
#'     \item{\code{exclude_flags}}{Records with any of these flag bits are
#'       dropped. Default 3844: unmapped (0x4), secondary (0x100), QC-failed
#'       (0x200), duplicate (0x400), supplementary (0x800).}
#'     \item{\code{min_mapq}}{Records of lower mapping quality are dropped;
#'       default 10.}
#'     \item{\code{min_base_quality}}{Bases of lower quality count as no
#'       base; default 0 (all bases count). A read without stored qualities
#'       has none above a minimum of 1 or more.}
#'     \item{\code{mates}}{\code{"fragment"} (default): the two mates of a
#'       proper pair that are both among a chunk's reads become one read: one
#'       span, the gap between the mates without bases, and where they
#'       overlap each position counted once (the base of higher quality;
#'       where the mates disagree, no base). A mate whose partner is not
#'       among the chunk's reads stays a read of its own, and so do mates
#'       whose joined span would be longer than the read model
#'       (\code{max_read_length}). \code{"reads"}: every mate is a read.}
#'   }
#'   Records without stored bases (SEQ "*") or without an aligned base are
#'   skipped. A record whose aligned span is longer than the read model
#'   stops the fit with a message to raise \code{max_read_length} (no read
#'   is dropped for its length). A read is clipped at the end of its
#'   sequence (the length the BAM header gives): bases past it are no
#'   evidence. Bases other than A, C, G, T, and bases without a stored
#'   quality (QUAL "*"), count as no base; no base is given an error
#'   probability above 0.75 (qualities 0 and 1 are read as 0.75). A
#'   settings list
#'   without these keys (only the ten) is fitted raw, as before they existed;
#'   \code{tova_settings(layout = "raw")} asks for that explicitly.
#' @return A named list of class \code{tova_settings} with the ten entries in
#'   this order: \code{max_iterations} (integer), \code{fwd_model},
#'   \code{rev_model} (lists of numeric matrices),
#'   \code{sequence_quality_adjust} (double), \code{reads_hard_limit}
#'   (integer), \code{haplo_prior}, \code{ref_prior} (double),
#'   \code{log_prior} (list of two numeric vectors), \code{min_overlap_length}
#'   (integer), \code{verbose} (logical).
#' @examples
#' s <- tova_settings(haplo_prior = 0.2, verbose = TRUE)
#' s$haplo_prior
#' length(s$fwd_model)
#' s$fwd_model[[1]]
#' @export
tova_settings <- function(max_iterations = 100L, fwd_model = NULL, rev_model = NULL,
                          sequence_quality_adjust = 1, reads_hard_limit = 1000L,
                          haplo_prior = 0.1, ref_prior = 0.999, log_prior = NULL,
                          min_overlap_length = 30L, verbose = interactive(),
                          max_read_length = 300L, conversion_rate = 0.99, ...) {
  max_read_length <- check_max_read_length(max_read_length)
  if (is.null(fwd_model))
    fwd_model <- bisulfite_model("forward", max_read_length, conversion_rate)
  if (is.null(rev_model))
    rev_model <- bisulfite_model("reverse", max_read_length, conversion_rate)
  if (is.null(log_prior)) log_prior <- tova_log_prior()
  settings <- list(max_iterations = max_iterations, fwd_model = fwd_model,
                   rev_model = rev_model,
                   sequence_quality_adjust = sequence_quality_adjust,
                   reads_hard_limit = reads_hard_limit, haplo_prior = haplo_prior,
                   ref_prior = ref_prior, log_prior = log_prior,
                   min_overlap_length = min_overlap_length, verbose = verbose)
  extra <- list(...)
  unknown <- setdiff(names(extra), names(optional_settings()))
  if (length(extra) && (is.null(names(extra)) || any(names(extra) == "") || length(unknown)))
    stop(sprintf("tova_settings(): unknown setting%s %s", if (length(unknown) > 1) "s" else "",
                 paste(if (length(unknown)) unknown else "(unnamed)", collapse = ", ")),
         call. = FALSE)
  optional <- optional_setting_defaults()
  optional[names(extra)] <- extra
  settings <- c(settings, optional)
  settings <- validate_settings(settings)
  if (length(settings$fwd_model) < max_read_length)
    arg_error("fwd_model", sprintf("has %d matrices, fewer than `max_read_length` (%d)",
                                   length(settings$fwd_model), max_read_length))
  settings
}

check_model <- function(model, arg) {
  if (!is.list(model) || !length(model))
    arg_error(arg, "must be a non-empty list of numeric 4 x 6 matrices")
  for (i in seq_along(model)) {
    m <- model[[i]]
    if (!is.matrix(m) || !is.numeric(m) || !identical(dim(m), c(4L, 6L)))
      arg_error(arg, sprintf("element %d must be a numeric 4 x 6 matrix", i))
    if (anyNA(m) || any(!is.finite(m)) || any(m < 0))
      arg_error(arg, sprintf("element %d must hold finite non-negative probabilities", i))
  }
  lapply(model, function(m) {
    storage.mode(m) <- "double"
    m
  })
}

# Checks a settings list and returns it with every entry coerced to the type
# the fit reads, in key order, with class tova_settings.
validate_settings <- function(settings) {
  if (!is.list(settings)) arg_error("settings", "must be a list made by tova_settings()")
  missing <- setdiff(settings_keys, names(settings))
  if (length(missing))
    arg_error("settings", sprintf("lacks the entr%s %s", if (length(missing) > 1) "ies" else "y",
                                  paste(missing, collapse = ", ")))
  s <- unclass(settings)[settings_keys]
  s$max_iterations <- check_whole(s$max_iterations, "max_iterations", min = 1)
  s$fwd_model <- check_model(s$fwd_model, "fwd_model")
  s$rev_model <- check_model(s$rev_model, "rev_model")
  if (length(s$rev_model) != length(s$fwd_model))
    arg_error("rev_model", sprintf("must have as many matrices as `fwd_model` (%d, not %d)",
                                   length(s$fwd_model), length(s$rev_model)))
  q <- s$sequence_quality_adjust
  # 0 would make a model entry of 0 a log-likelihood of -Inf: every fit fails.
  if (!is.numeric(q) || length(q) != 1L || is.na(q) || !is.finite(q) || q <= 0)
    arg_error("sequence_quality_adjust", "must be a single finite number > 0")
  s$sequence_quality_adjust <- as.double(q)
  s$reads_hard_limit <- check_whole(s$reads_hard_limit, "reads_hard_limit", min = 1,
                                    max = 20000)
  s$haplo_prior <- check_probability(s$haplo_prior, "haplo_prior")
  s$ref_prior <- check_probability(s$ref_prior, "ref_prior", open_upper = FALSE)
  lp <- s$log_prior
  if (!is.list(lp) || length(lp) != 2L ||
      !all(vapply(lp, function(v) is.numeric(v) && length(v) == 15L, logical(1))))
    arg_error("log_prior", "must be a list of two numeric vectors of 15 entries")
  if (any(!is.finite(unlist(lp))))
    arg_error("log_prior", "must hold finite log priors")
  s$log_prior <- lapply(lp, as.double)
  s$min_overlap_length <- check_whole(s$min_overlap_length, "min_overlap_length", min = 1)
  s$verbose <- check_flag(s$verbose, "verbose")
  s <- c(s, check_optional_settings(settings))
  structure(s, class = "tova_settings")
}

#' @export
print.tova_settings <- function(x, ...) {
  cat("Tova settings\n")
  scalars <- setdiff(settings_keys, c("fwd_model", "rev_model", "log_prior"))
  for (k in scalars) cat(sprintf("  %-24s %s\n", k, format(x[[k]])))
  cat(sprintf("  %-24s %d matrices (4 x 6), %d matrices (4 x 6)\n", "fwd_model, rev_model",
              length(x$fwd_model), length(x$rev_model)))
  cat(sprintf("  %-24s 2 vectors of 15\n", "log_prior"))
  invisible(x)
}

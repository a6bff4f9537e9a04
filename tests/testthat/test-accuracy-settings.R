# Opt-in settings and flags that trade a default of the model for better calls.

test_that("alt_differences_only: a C read at a reference G no longer looks like the alternative", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  dir <- tempfile("altdiff")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ref <- paste(rep(c("A", "T"), length.out = 60), collapse = "")
  substr(ref, 31, 31) <- "G"
  alt <- ref
  substr(alt, 41, 41) <- "C"
  # One read of quality 20 shows C at 30 (reference and alternative G) and
  # C at 40 (reference A, alternative C).
  seq <- ref
  substr(seq, 31, 31) <- "C"
  substr(seq, 41, 41) <- "C"
  bam <- write_bam(c(sam_header(c(chr1 = 60)),
                     sam_record("a", 0, "chr1", 1, "60M", seq, strrep("5", 60))), dir)
  ref_fa <- write_fasta(c(chr1 = ref), file.path(dir, "ref.fa"))
  alt_fa <- write_fasta(c(chr1 = alt), file.path(dir, "alt.fa"))
  call_at <- function(settings) {
    fit <- fit_chunks(bam, ref_fa, alt_fa, data.frame(seqname = "chr1", start = 0, end = 60),
                      settings = settings)
    g <- genotype_table(fit)
    stats::setNames(g$genotype[g$position %in% c(30, 40)], c("30", "40"))
  }
  # Where the alternative equals the reference, a C at a reference G costs
  # only the alternative's prior (0.1), less than a base error at quality 20,
  # so the read makes it a C; with the option it costs a mutation (0.001)
  # and the read is taken as an error. A real alternative base is called
  # either way.
  off <- call_at(tova_settings(alt_differences_only = FALSE))
  on <- call_at(tova_settings(alt_differences_only = TRUE))
  expect_true(off[["30"]] %in% c("C", "mC"))
  expect_identical(on[["30"]], "G")
  expect_true(off[["40"]] %in% c("C", "mC") && on[["40"]] %in% c("C", "mC"))
})

test_that("with the new settings off the fit equals a fit with only the ten keys", {
  files <- tova_example()
  settings <- tova_settings(alt_differences_only = FALSE, candidates_all_starts = FALSE,
                            base_counts = FALSE, haplotype_blocks = FALSE)
  ten <- structure(unclass(settings)[Tova:::settings_keys], class = "tova_settings")
  chunks <- plan_chunks(files[["bam"]], "chr1", 0, 1500, reads_per_chunk = 60)
  fit <- function(s) {
    set.seed(3)
    fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]], chunks, settings = s, threads = 2)
  }
  # The read layout's counts and the haplotype blocks are the additions (the
  # example has nothing for the layout to change); each fit records its own
  # settings.
  without_counts <- function(f) {
    f[c("block", "haplotype", "blocks")] <- NULL
    structure(f, read_counts = NULL, settings = NULL)
  }
  expect_identical(without_counts(fit(settings)), structure(fit(ten), settings = NULL))
  expect_false(settings$alt_differences_only)
})

test_that("the accuracy keys have their recommended values and refuse bad values by name", {
  s <- tova_settings()
  expect_identical(s[c("alt_differences_only", "chain_mark_tolerance", "candidates_all_starts",
                       "base_counts")],
                   list(alt_differences_only = TRUE, chain_mark_tolerance = 0,
                        candidates_all_starts = TRUE, base_counts = TRUE))
  expect_identical(tova_settings(chain_mark_tolerance = 0L)$chain_mark_tolerance, 0)
  flag <- "must be TRUE or FALSE"
  share <- "must be a single number from 0 to 0.5"
  bad <- list(
    list("alt_differences_only", NA, flag), list("alt_differences_only", "yes", flag),
    list("candidates_all_starts", c(TRUE, FALSE), flag), list("base_counts", 1, flag),
    list("chain_mark_tolerance", 0.6, share), list("chain_mark_tolerance", -0.1, share),
    list("chain_mark_tolerance", NA_real_, share), list("chain_mark_tolerance", "0.1", share))
  for (case in bad) {
    args <- stats::setNames(list(case[[2]]), case[[1]])
    expect_error(do.call(tova_settings, args), sprintf("`%s` %s", case[[1]], case[[3]]),
                 fixed = TRUE)
  }
})

test_that("flag_undetermined marks the calls the chain's reads cannot decide", {
  # One row per call: chunk, position, strand, code, reads; `want` is the flag.
  calls <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    chunk position strand code reads want
    # C/T site: both forward C/T calls are guesses, reverse chains read C and T.
    1     10       +      0    3     TRUE
    1     10       +      3    2     TRUE
    1     10       -      4    2     FALSE
    1     10       -      3    2     FALSE
    # Methylation without T: nothing to decide.
    1     11       +      4    3     FALSE
    1     11       +      0    3     FALSE
    1     11       -      0    2     FALSE
    # All chains T: no C.
    1     12       +      3    3     FALSE
    1     12       -      3    3     FALSE
    # G/A site: the reverse G/A calls are guesses, a marked G is not.
    1     13       -      1    3     TRUE
    1     13       -      2    3     TRUE
    1     13       -      5    3     FALSE
    1     13       +      2    3     FALSE
    # A C without reads is no evidence, and not a call.
    1     14       +      3    3     FALSE
    1     14       -      0    0     FALSE
    # Chunks are separate fits: the C of chunk 2 does not meet the T of chunk 1.
    1     15       +      3    3     FALSE
    2     15       -      0    2     FALSE
    # Outside the narrowed range (reads NA) a row still counts as a call.
    2     16       +      0    NA    TRUE
    2     16       -      3    4     FALSE
    ")
  got <- flag_undetermined(calls[setdiff(names(calls), "want")])
  expect_identical(got$undetermined, calls$want)
  expect_error(flag_undetermined(calls[c("chunk", "code")]),
               "`genotypes` must be a data frame made by genotype_table()", fixed = TRUE)
})

test_that("chain_mark_tolerance joins reads of one haplotype that differ in methylation", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  dir <- tempfile("tolerance")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ref <- paste(rep(c("A", "T", "C", "G", "A"), length.out = 100), collapse = "")
  cpg <- gregexpr("CG", ref)[[1]]
  # Forward reads: the first keeps every CG C (marked), the second converts
  # the C of four CGs; no other difference.
  marked <- gsub("C(?!G)", "T", ref, perl = TRUE)
  unmarked <- marked
  for (p in cpg[1:4]) substr(unmarked, p, p) <- "T"
  bam <- write_bam(c(sam_header(c(chr1 = 100)),
                     sam_record("a", 0, "chr1", 1, "100M", marked, strrep("I", 100)),
                     sam_record("b", 0, "chr1", 1, "100M", unmarked, strrep("I", 100))), dir)
  ref_fa <- write_fasta(c(chr1 = ref), file.path(dir, "ref.fa"))
  chains <- function(...) {
    fit <- fit_chunks(bam, ref_fa, ref_fa, data.frame(seqname = "chr1", start = 0, end = 100),
                      settings = tova_settings(...))
    nrow(chains_table(fit))
  }
  # Four discordant marks cost more than the overlap gains from one chain;
  # with the tolerance each costs log(0.25) and the reads join.
  expect_identical(chains(), 2L)
  expect_identical(chains(chain_mark_tolerance = 0.25), 1L)
})

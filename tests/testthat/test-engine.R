# The fast engine (the default) against the plain one on simulated data: the
# whole fit result must be identical, for several settings.

simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")

test_that("the fast and the plain engine give identical fits on simulated data", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  cases <- list(
    list(seed = 11, reads = 160, snps = 6, min_overlap_length = 30L, haplo_prior = 0.1),
    list(seed = 12, reads = 220, snps = 2, min_overlap_length = 10L, haplo_prior = 0.3),
    list(seed = 13, reads = 120, snps = 8, min_overlap_length = 45L, haplo_prior = 0.05),
    # Reads of 20 to 60 bases, every read starting inside a span a candidate.
    list(seed = 14, reads = 200, snps = 4, min_overlap_length = 15L, haplo_prior = 0.1,
         min_read_length = 20, candidates_all_starts = TRUE),
    # 30x: 150 to 200 reads per chunk, all fitted, up to nine chains a chunk.
    list(seed = 15, reads = 450, snps = 5, min_overlap_length = 20L, haplo_prior = 0.1,
         hard_limit = 200L)
  )
  for (case in cases) {
    out <- tempfile("engine")
    on.exit(unlink(out, recursive = TRUE), add = TRUE)
    files <- sim$simulate_reads(out, seed = case$seed, length = 900, reads = case$reads,
                                read_length = 60, snps = case$snps,
                                min_read_length = case$min_read_length)
    hard_limit <- if (is.null(case$hard_limit)) 90L else case$hard_limit
    fit_with <- function(engine) {
      settings <- tova_settings(min_overlap_length = case$min_overlap_length,
                                haplo_prior = case$haplo_prior, reads_hard_limit = hard_limit,
                                max_read_length = 60L, engine = engine,
                                candidates_all_starts = isTRUE(case$candidates_all_starts))
      set.seed(case$seed)
      suppressWarnings(fit_region(file.path(out, "reads.bam"), file.path(out, "reference.fa"),
                                  file.path(out, "alternative.fa"), "chr1", 0, 899,
                                  settings = settings, threads = 2, chunk_size = 300))
    }
    fast <- fit_with("fast")
    plain <- fit_with("plain")
    # The fits differ only in the settings they record (the engine).
    expect_identical(structure(unclass(fast), settings = NULL),
                     structure(unclass(plain), settings = NULL), info = paste("seed", case$seed))
    expect_gt(length(unique(unlist(fast$haplotypes))), 1)
  }
})

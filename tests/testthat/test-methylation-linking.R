# Chains placed on a haplotype by methylation (settings key
# methylation_linking) never enter the tables that test methylation between
# haplotypes: asm_table(), asm_block_table() and haplotype_methylation_table().

simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")

test_that("methylation tests between haplotypes use only the chains the alleles phased", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("linking")
  on.exit(unlink(out, recursive = TRUE), add = TRUE)
  sim$simulate_reads(out, seed = 5, length = 1200, reads = 240, read_length = 100, snps = 6,
                     paired = TRUE, asm_regions = 1, asm_width = 600, asm_levels = c(0.9, 0.1))
  set.seed(2)
  fit <- suppressWarnings(fit_region(file.path(out, "reads.bam"), file.path(out, "reference.fa"),
                                     file.path(out, "alternative.fa"), "chr1", 0, 1199,
                                     settings = tova_settings(methylation_linking = TRUE),
                                     chunk_size = 200))
  expect_false(is.null(fit$haplotype_source))
  a <- asm_table(fit, min_difference = 0)
  hm <- haplotype_methylation_table(fit)
  skip_if(!nrow(a), "no block with an allele-specific CpG in this simulation")
  expect_true(any(hm$haplotype %in% 2L))

  # Marking every haplotype 2 chain as placed by methylation leaves no
  # haplotype 2 reads to compare: the tables drop them.
  placed <- fit
  placed$haplotype_source <- Map(function(s, h) ifelse(!is.na(h) & h == 2L, 2L, s),
                                 fit$haplotype_source, fit$haplotype)
  expect_identical(nrow(asm_table(placed, min_difference = 0)), 0L)
  expect_identical(nrow(asm_block_table(placed)), 0L)
  hp <- haplotype_methylation_table(placed)
  expect_false(any(hp$haplotype %in% 2L))
  kept <- hm[!hm$haplotype %in% 2L, , drop = FALSE]
  rownames(kept) <- NULL
  expect_identical(hp, kept)
})

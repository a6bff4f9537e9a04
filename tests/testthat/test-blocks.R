# Haplotype blocks on simulated heterozygous reads: the result format, the
# chains' blocks against the simulated haplotypes, and thread independence.

simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")

test_that("haplotype blocks put the two haplotypes of a site into haplotypes 1 and 2", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("blocks")
  on.exit(unlink(out, recursive = TRUE), add = TRUE)
  sim$simulate_reads(out, seed = 21, length = 900, reads = 300, read_length = 60, snps = 12)
  settings <- tova_settings(max_read_length = 60L, min_overlap_length = 20L,
                            haplotype_blocks = TRUE, methylation_linking = TRUE)
  fit_with <- function(threads) {
    set.seed(3)
    suppressWarnings(fit_region(file.path(out, "reads.bam"), file.path(out, "reference.fa"),
                                file.path(out, "alternative.fa"), "chr1", 0, 899,
                                settings = settings, threads = threads, chunk_size = 150))
  }
  fit <- fit_with(1)
  n <- fit$number_of_chunks
  expect_identical(tail(names(fit), 4), c("block", "haplotype", "blocks", "haplotype_source"))
  # How each chain's haplotype was decided: alleles (1) or methylation (2),
  # NA exactly for the chains without one.
  src <- unlist(fit$haplotype_source)
  expect_identical(lengths(fit$haplotype_source), lengths(fit$chain_start))
  expect_true(all(src %in% c(1L, 2L, NA)))
  expect_identical(is.na(src), is.na(unlist(fit$haplotype)))
  expect_identical(lengths(fit$block), lengths(fit$chain_start))
  expect_identical(lengths(fit$haplotype), lengths(fit$chain_start))
  b <- fit$blocks
  expect_identical(names(b), c("block", "start", "end", "sites", "alleles"))
  expect_identical(b$block, seq_along(b$start))
  expect_identical(sort(unique(unlist(fit$block))), b$block)
  expect_false(is.unsorted(b$start))
  expect_identical(lengths(b$sites), lengths(b$alleles))
  expect_true(all(grepl("^[ACGT]/[ACGT]$", unlist(b$alleles))))
  phased <- lengths(b$sites) > 0
  expect_true(any(phased))
  for (k in seq_along(b$block)) {
    s <- b$sites[[k]]
    expect_true(all(s >= b$start[k] & s <= b$end[k]))
    h <- unlist(fit$haplotype)[unlist(fit$block) == k]
    if (phased[k]) expect_true(all(h %in% 1:2)) else expect_true(all(is.na(h)))
  }
  # Chains spanning more than one chunk's range share one block.
  expect_lt(length(b$block), length(unlist(fit$block)))

  # Against the simulation: each phased site carries the two simulated
  # alleles, and the reads of haplotype 1 chains come from one simulated
  # haplotype, those of haplotype 2 chains from the other.
  truth <- utils::read.delim(file.path(out, "truth.tsv"))
  reads <- utils::read.delim(file.path(out, "reads.tsv"))
  for (k in which(phased)) {
    for (j in seq_along(b$sites[[k]])) {
      at <- truth[truth$position == b$sites[[k]][j], ]
      expect_setequal(strsplit(b$alleles[[k]][j], "/")[[1]], at$base)
    }
  }
  chunks <- attr(fit, "chunks")
  agree <- 0
  disagree <- 0
  for (i in seq_len(n)) {
    inside <- reads$position < chunks$end[i] & reads$position + reads$length > chunks$start[i]
    true_h <- reads$haplotype[inside]
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    chain <- match(h, sort(unique(h)))
    # Chains of one simulated haplotype only, with at least two reads.
    pure <- vapply(seq_along(fit$block[[i]]), function(c) {
      t <- unique(true_h[chain == c])
      if (length(t) == 1 && sum(chain == c) >= 2) t else NA_integer_
    }, 1L)
    hap <- fit[["haplotype"]][[i]]
    for (c1 in which(!is.na(pure) & !is.na(hap))) for (c2 in which(!is.na(pure) & !is.na(hap))) {
      if (c1 >= c2 || fit$block[[i]][c1] != fit$block[[i]][c2]) next
      if ((pure[c1] == pure[c2]) == (hap[c1] == hap[c2])) agree <- agree + 1
      else disagree <- disagree + 1
    }
  }
  expect_gt(agree, 10)
  expect_lte(disagree, agree / 10)

  # The same blocks on four threads; without linking by methylation the same
  # sites and no haplotype_source; without the blocks key, the result of today.
  expect_identical(unclass(fit_with(4)), unclass(fit))
  settings$methylation_linking <- FALSE
  alleles_only <- fit_with(1)
  expect_null(alleles_only$haplotype_source)
  expect_identical(sort(unlist(alleles_only$blocks$sites)), sort(unlist(b$sites)))
  settings$methylation_linking <- NULL
  settings$haplotype_blocks <- NULL
  plain <- fit_with(1)
  expect_null(plain$blocks)
  expect_identical(unclass(plain)[names(plain)], unclass(fit)[names(plain)])
  expect_true(all(is.na(chains_table(plain)$block)))
  ct <- chains_table(fit)
  expect_identical(ct$block, unlist(fit$block))
  expect_identical(ct$haplotype, unlist(fit$haplotype))
})

test_that("the blocks keep R's protection stack balanced under gctorture", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("torture")
  on.exit(unlink(out, recursive = TRUE), add = TRUE)
  sim$simulate_reads(out, seed = 22, length = 200, reads = 80, read_length = 25, snps = 6)
  # One chunk of three positions around a heterozygous site.
  truth <- utils::read.delim(file.path(out, "truth.tsv"))
  pair <- split(truth$base, truth$position)
  het <- as.integer(names(pair))[vapply(pair, function(b) b[1] != b[2], NA)]
  call_at <- function(at) {
    args <- list(file.path(out, "reads.bam"), file.path(out, "reference.fa"),
                 file.path(out, "alternative.fa"), list("chr1"), at - 1L, at + 1L, 1L,
                 unclass(tova_settings(max_read_length = 25L, haplotype_blocks = TRUE)))
    function() do.call(.Call, c("r_Tova_haplo_fit_filename_chunks", args, PACKAGE = "Tova"))
  }
  # The first site the blocks phase, found without torture.
  phased <- Filter(function(at) length(unlist(call_at(at)()$blocks$sites)) > 0,
                   het[het > 30 & het < 170])
  expect_gt(length(phased), 0)
  run <- call_at(phased[1])
  gctorture(TRUE)
  fit <- run()
  gctorture(FALSE)
  expect_gt(length(unlist(fit$blocks$alleles)), 0)
  expect_true(all(grepl("^[ACGT]/[ACGT]$", unlist(fit$blocks$alleles))))
  expect_identical(lengths(fit$blocks$alleles), lengths(fit$blocks$sites))
})

# Fits of small hand-made files where the answer depends on what the fit
# must get right: the chunk's own random generator, and the chunk's own
# sequence.

# Seven unrelated reads of 30 bases at position 0, many bases of low quality:
# the search leaves five chains, and at positions with more than three chains
# the order in which the genotype windows are swept decides some calls.
shuffle_fixture <- function(dir) {
  reads <- list(
    c("TTAGCGATATAGGAGGATGGAGGTTAAGTA", r"(??&$?%??#??"??$"?###???&#?$?'?)"),
    c("AATCGCTCCCTGCTGCACCTGTACAATGAC", r"($??????%??$"'?&?%??"???%&%#?&?)"),
    c("TTATGTTGAGTAGGCGAGCGGGTGTCTAGA", r"('???????'$'?????&"???&"???????)"),
    c("GCCACGTCTTTATCCGTGGTAAGACGTCAC", r"(?'$????????%%$$$$#"%#?#??%&??&)"),
    c("TGAATCTAGAGGGTTATGTTTCTCCGGTTT", r"($#"???$''#$?????#&?%??&?&?"?"$)"),
    c("CCTGAACTTCATATAACGGGGACATTTTAC", r"(???&??'????$'$?????&$????&"$?#)"),
    c("CGTCCTCTCTAGCTGAACACCGATGTATCA", r"(???#??$???%????''?'%?%??"'"%??)"))
  records <- vapply(seq_along(reads), function(i) {
    sam_record(sprintf("r%d", i), 0, "chr1", 1, "30M", reads[[i]][1], reads[[i]][2])
  }, "")
  list(bam = write_bam(c(sam_header(c(chr1 = 30)), records), dir),
       ref = write_fasta(c(chr1 = "TCAAATTGCCCAGCGGGATGAGTATGTGCT"), file.path(dir, "ref.fa")))
}

test_that("each chunk's window shuffle follows the seed and the chunk, not the thread", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- shuffle_fixture(dir)
  # Eight chunks over the same reads: each draws from its own generator.
  chunks <- data.frame(seqname = "chr1", start = rep(0L, 8), end = 30L)
  settings <- tova_settings(haplo_prior = 0.001)
  fit <- function(seed, threads) {
    set.seed(seed)
    fit_chunks(f$bam, f$ref, f$ref, chunks, settings, threads = threads)
  }
  calls <- function(x) vapply(x$genotypes, function(g) paste(unlist(g), collapse = ""), "")
  one <- fit(1, 1)
  expect_gt(max(vapply(one$genotypes[[1]], length, 0L)), 0)
  expect_identical(length(unique(one$haplotypes[[1]])), 5L)
  for (threads in c(2, 8)) expect_identical(fit(1, threads), one, info = threads)
  # Same reads, other generators: not every chunk ends with the same calls ...
  expect_gt(length(unique(calls(one))), 1L)
  # ... and another seed gives another fit, the same on any thread count.
  two <- fit(2, 8)
  expect_false(identical(calls(two), calls(one)))
  expect_identical(fit(2, 1), two)
})

test_that("a fit over two sequences reads each chunk's own sequence", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  # chr2 is longer than chr1 and differs from it everywhere; the reads on chr2
  # show no base (N) at positions 110-114, where only the reference decides.
  chr1 <- strrep("CG", 60)
  chr2 <- paste0(strrep("A", 110), "ATTAT", strrep("T", 85))
  ref <- write_fasta(c(chr1 = chr1, chr2 = chr2), file.path(dir, "ref.fa"))
  read2 <- paste0(strrep("A", 10), "NNNNN", strrep("T", 15))
  records <- c(
    sam_record("a1", 0, "chr1", 11, "30M", substr(chr1, 11, 40), strrep("I", 30)),
    sam_record("a2", 0, "chr1", 15, "30M", substr(chr1, 15, 44), strrep("I", 30)),
    sam_record("b1", 0, "chr2", 101, "30M", read2, strrep("I", 30)),
    sam_record("b2", 0, "chr2", 101, "30M", read2, strrep("I", 30)))
  bam <- write_bam(c(sam_header(c(chr1 = nchar(chr1), chr2 = nchar(chr2))), records), dir)
  chunks <- data.frame(seqname = c("chr1", "chr2"), start = c(0L, 100L), end = c(100L, 150L))
  fit <- fit_chunks(bam, ref, ref, chunks)
  expect_identical(fit$chunks_start, c(10L, 100L))
  expect_identical(fit$chunks_end, c(43L, 129L))
  expect_identical(lengths(fit$haplotypes), c(2L, 2L))
  # Every chain of chr2 calls the reference's A, T, T, A, T at 110-114.
  g <- genotype_table(fit)
  at_n <- g[g$chunk == 2 & g$position >= 110 & g$position <= 114, ]
  expect_gt(nrow(at_n), 0)
  for (chain in unique(at_n$chain)) {
    expect_identical(genotype_label(at_n$code[at_n$chain == chain]), c("A", "T", "T", "A", "T"))
  }
})

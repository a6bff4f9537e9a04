# The simulator lives in tools/ of the source tree; the bundled example and
# the measured agreement of the defaults depend on what it writes.
simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")

test_that("simulated reads show the bisulfite states of their haplotype and strand", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("sim")
  files <- sim$simulate_reads(out, seed = 3, length = 400, reads = 60, read_length = 50,
                              snps = 3, conversion = 1, min_quality = 40, max_quality = 40)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  ref <- read_fasta(files$reference, "chr1", 0, 400)
  alt <- read_fasta(files$alternative, "chr1", 0, 400)
  expect_identical(sum(ref != alt), 3L)
  expect_identical(truth$code %% 4L + 1L, match(truth$base, c("C", "G", "A", "T")))
  # The BAM holds the reads of reads.tsv, in the same order.
  got <- fetch_reads(files$bam, "chr1", 0, 400)
  expect_identical(got$positions, reads$position)
  # Without conversion failures, each base is what the read's haplotype and
  # strand imply, apart from the rare error at phred 40.
  expected <- mapply(function(pos, strand, hap) {
    t <- truth[truth$haplotype == hap, ][pos + 1:50, ]
    b <- t$base
    if (strand == 0) b[b == "C" & t$marked == 0] <- "T" else b[b == "G" & t$marked == 0] <- "A"
    paste(b, collapse = "")
  }, reads$position, reads$strand, reads$haplotype)
  mismatches <- sum(mapply(function(a, b) sum(strsplit(a, "")[[1]] != strsplit(b, "")[[1]]),
                           expected, reads$sequence))
  expect_lte(mismatches, 3)
  again <- sim$simulate_reads(tempfile("sim"), seed = 3, length = 400, reads = 60,
                              read_length = 50, snps = 3, conversion = 1,
                              min_quality = 40, max_quality = 40)
  expect_identical(readLines(again$reads), readLines(files$reads))
})

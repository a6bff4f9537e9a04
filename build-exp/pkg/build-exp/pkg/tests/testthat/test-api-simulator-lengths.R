# Simulator options for accuracy measurements: reads of varying length and
# variants that neither FASTA file shows.
test_that("simulated read lengths vary within bounds and novel variants stay out of the FASTA", {
  simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  files <- sim$simulate_reads(tempfile("sim"), seed = 4, length = 500, reads = 80,
                              read_length = 60, min_read_length = 20, snps = 4, novel_snps = 6)
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  expect_true(all(reads$length >= 20 & reads$length <= 60) && length(unique(reads$length)) > 5)
  expect_identical(nchar(reads$sequence), reads$length)
  expect_identical(fetch_reads_info(files$bam, "chr1", 0, 500)$lengths, reads$length)
  ref <- read_fasta(files$reference, "chr1", 0, 500)
  alt <- read_fasta(files$alternative, "chr1", 0, 500)
  code <- function(h) match(truth$base[truth$haplotype == h], c("C", "G", "A", "T"))
  expect_identical(sum(code(1) != ref), 6L)
  expect_identical(sum(code(2) != ref), 4L)
  expect_identical(code(2), alt)
})

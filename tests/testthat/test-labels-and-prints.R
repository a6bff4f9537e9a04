# Labelled forms of the codes, print() of fits and laid-out reads, and the
# tables of a fit without reads.

extdata <- function(name) system.file("extdata", name, package = "Tova")

test_that("base codes and genotype codes have labels, as text or as factors", {
  expect_identical(base_label(c(0, 1, 2, 3, 4, 5, NA)), c("N", "C", "G", "A", "T", NA, NA))
  expect_identical(genotype_label(0:6), c("C", "G", "A", "T", "mC", "mG", NA))
  f <- genotype_label(c(4L, 4L, 0L), factor = TRUE)
  expect_identical(levels(f), c("C", "G", "A", "T", "mC", "mG"))
  expect_identical(as.integer(table(f)), c(1L, 0L, 0L, 0L, 2L, 0L))
  expect_identical(levels(base_label(integer(0), factor = TRUE)), c("N", "C", "G", "A", "T"))
  expect_error(base_label(1, factor = NA), "`factor` must be TRUE or FALSE")
  # The first bases of the example reference, read as text.
  expect_identical(paste(base_label(read_fasta(extdata("reference.fa"), "chr1", 0, 10)),
                         collapse = ""), "CTACGCAAGG")
})

test_that("print() of a fit says that records are counted per chunk", {
  bam <- extdata("reads.bam")
  fit <- fit_chunks(bam, extdata("reference.fa"), extdata("alternative.fa"),
                    plan_chunks(bam, "chr1", 0, 600, reads_per_chunk = 40))
  out <- capture.output(print(fit))
  expect_identical(out[1], "Tova fit of chr1:1-600")
  records <- sum(attr(fit, "read_counts")$records)
  expect_match(out, sprintf("records: +%d fetched;", records), all = FALSE)
  expect_match(out, sprintf("summed over the %d chunks: a record that reaches into two chunks is fetched and counted in both",
                            fit$number_of_chunks), all = FALSE, fixed = TRUE)
  # Each record once: fewer than the sum over chunks.
  expect_lt(length(fetch_reads_info(bam, "chr1", 0, 600)$positions), records)
})

test_that("fetch_reads(layout = TRUE) prints what it holds", {
  laid <- fetch_reads(extdata("reads.bam"), "chr1:1-200", layout = TRUE)
  expect_s3_class(laid, "tova_reads")
  expect_identical(attr(laid, "region"), "chr1:1-200")
  out <- capture.output(print(laid))
  expect_identical(out[1], "Tova reads of chr1:1-200 as a fit sees them (filtered, laid out by their CIGAR)")
  expect_match(out[2], sprintf("^  reads: +%d, spanning 100 to 100 bases \\(positions %d to %d, 0-based\\)$",
                               length(laid$positions), min(laid$positions),
                               max(laid$positions) + 99L))
  expect_match(out[3], "^  records: +[0-9]+ fetched; dropped 0 by flag")
  expect_false(inherits(fetch_reads(extdata("reads.bam"), "chr1:1-200"), "tova_reads"))
})

test_that("a fit without reads gives tables of 0 rows", {
  fit <- fit_chunks(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
                    data.frame(seqname = "chr1", start = 0, end = 10))
  expect_length(fit$haplotypes[[1]], 0L)
  cpg <- chain_cpg_table(fit)
  expect_identical(nrow(cpg), 0L)
  expect_identical(names(cpg), c("chunk", "chain", "seqname", "position", "strand", "marked",
                                 "reads"))
  expect_identical(nrow(cpg_table(fit)), 0L)
})

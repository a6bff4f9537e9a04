# Regions as users give them: region strings, GRanges, and their checks
# against the sequences of the input files.

# A 200-base chr1 and a 50-base chr2 with a few reads on chr1; the
# alternative of chr1 comes from another genome (400 bases).
region_fixture <- function(dir) {
  bases <- paste(rep("ACGTTGCAAC", 20), collapse = "")
  ref <- write_fasta(c(chr1 = bases, chr2 = substr(bases, 1, 50)), file.path(dir, "ref.fa"))
  alt <- write_fasta(c(chr1 = bases, chr2 = substr(bases, 1, 50)), file.path(dir, "alt.fa"))
  other <- write_fasta(c(chr1 = strrep(bases, 2)), file.path(dir, "other.fa"))
  reads <- vapply(0:5, function(i) {
    sam_record(sprintf("r%d", i), 0, "chr1", 1 + 20 * i, "30M", substr(bases, 1 + 20 * i, 30 + 20 * i),
               strrep("I", 30))
  }, "")
  bam <- write_bam(c(sam_header(c(chr1 = 200L, chr2 = 50L)), reads), dir)
  long_bam <- write_bam(c(sam_header(c(chr1 = 400L, chr2 = 50L)), reads), dir, "long.bam")
  list(ref = ref, alt = alt, other = other, bam = bam, long_bam = long_bam)
}

test_that("region strings are 1-based and closed wherever a region is accepted", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- region_fixture(dir)
  expect_identical(Tova:::parse_region_string("chr1:1-3,000", "x")[1:3],
                   list(seqname = "chr1", start = 0L, end = 3000L))
  expect_identical(Tova:::region_string("chr1", c(0, 99), c(3000, 100)),
                   c("chr1:1-3000", "chr1:100-100"))
  expect_identical(plan_chunks(f$bam, "chr1:21-120", reads_per_chunk = 2),
                   plan_chunks(f$bam, "chr1", 20, 120, reads_per_chunk = 2))
  expect_identical(fetch_reads(f$bam, "chr1:21-120"), fetch_reads(f$bam, "chr1", 20, 120))
  expect_identical(fetch_reads_info(f$bam, "chr1:1-200"), fetch_reads_info(f$bam, "chr1", 0, 200))
  expect_identical(read_fasta(f$ref, "chr1:3-6"), read_fasta(f$ref, "chr1", 2, 4))
  set.seed(1)
  a <- fit_region(f$bam, f$ref, f$alt, "chr1:1-200", chunk_size = 100)
  set.seed(1)
  b <- fit_region(f$bam, f$ref, f$alt, "chr1", 0, 200, chunk_size = 100)
  expect_identical(a, b)
  # print() writes the same convention.
  expect_match(capture.output(print(a))[1], "^Tova fit of chr1:1-200$")
  cases <- list(
    list(quote(plan_chunks(f$bam, "chr1:0-100")),
         "`seqname` is the region 'chr1:0-100', which starts at 0: regions are 1-based and closed, the first base of a sequence is 1 (chr1:1-100)"),
    list(quote(fetch_reads(f$bam, "chr1:101-100")),
         "`seqname` is the region 'chr1:101-100', which is empty (it ends before it starts)"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
})

test_that("a GRanges is 1-based and closed: a start of 0 and an empty range are refused", {
  skip_if_not_installed("GenomicRanges")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- region_fixture(dir)
  gr <- function(text) GenomicRanges::GRanges(text)
  zero <- "is a GRanges that starts at 0 (chr1:0-100): GRanges are 1-based and closed, the first base of a sequence is 1"
  cases <- list(
    list(quote(plan_chunks(f$bam, gr("chr1:0-100"))), paste("`seqname`", zero)),
    list(quote(fetch_reads(f$bam, gr("chr1:0-100"))), paste("`seqname`", zero)),
    list(quote(read_fasta(f$ref, gr("chr1:0-100"))), paste("`seqname`", zero)),
    list(quote(fit_chunks(f$bam, f$ref, f$alt, gr(c("chr1:1-50", "chr1:0-100")))),
         "`chunks` is a GRanges that starts at 0 (range 2) (chr1:0-100)"),
    list(quote(fit_region(f$bam, f$ref, f$alt, gr("chr1:101-100"))),
         "`seqname` is an empty region (chr1:101-100, width 0): give at least one base"),
    list(quote(fetch_reads_info(f$bam, gr("chr1:101-100"))),
         "`seqname` is an empty region (chr1:101-100, width 0)"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
})

test_that("a region past the end of its sequence is refused wherever it enters", {
  skip_if_not_installed("GenomicRanges")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- region_fixture(dir)
  in_bam <- "sequence 'chr1' (200 bases in the header of `bam`)"
  in_all <- "sequence 'chr1' (200 bases in `ref`, `alt` and the header of `bam`)"
  cases <- list(
    list(quote(plan_chunks(f$bam, "chr1", 0, 1e6)), paste("`end` (1000000) lies past the end of", in_bam)),
    list(quote(plan_chunks(f$bam, "chr1:1-201")), paste("`seqname` (chr1:1-201) ends past the end of", in_bam)),
    list(quote(fetch_reads(f$bam, "chr1", 0, 201, layout = TRUE)), paste("`end` (201) lies past the end of", in_bam)),
    list(quote(fetch_reads_info(f$bam, GenomicRanges::GRanges("chr1:150-250"))),
         paste("`seqname` (chr1:150-250) ends past the end of", in_bam)),
    list(quote(fit_region(f$bam, f$ref, f$alt, "chr1", 0, 1e7)),
         paste("`end` (10000000) lies past the end of", in_all)),
    list(quote(fit_region(f$bam, f$ref, NULL, "chr2", 0, 51)),
         "`end` (51) lies past the end of sequence 'chr2' (50 bases in `ref` and the header of `bam`)"),
    list(quote(fit_chunks(f$bam, f$ref, f$alt,
                          data.frame(seqname = "chr1", start = c(0, 100), end = c(100, 300)))),
         paste("`chunks` row 2 (chr1:101-300) ends past the end of", in_all)),
    list(quote(read_fasta(f$ref, "chr1", 190, 20)),
         "`width` (20) runs past the end of sequence 'chr1' of `fasta` (200 bases): from `start` 190 there are 10"),
    list(quote(read_fasta(f$ref, "chr1:191-210")),
         "`seqname` (chr1:191-210) ends past the end of sequence 'chr1' (200 bases in `fasta`)"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
  # Up to the last base is fine.
  expect_identical(nrow(plan_chunks(f$bam, "chr1", 0, 200, reads_per_chunk = 100)), 1L)
  expect_length(read_fasta(f$ref, "chr1", 190, 10), 10L)
})

test_that("the reference, the alternative and the BAM header must agree on lengths", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- region_fixture(dir)
  other_alt <- sprintf(paste0("the input files disagree on the length of sequence 'chr1': ",
                              "200 bases in `ref` ('%s'), 400 bases in `alt` ('%s'), 200 bases in ",
                              "the header of `bam` ('%s'); the reference, the alternative and the ",
                              "BAM file must come from one genome"), f$ref, f$other, f$bam)
  expect_error(fit_region(f$bam, f$ref, f$other, "chr1", 0, 100), other_alt, fixed = TRUE)
  expect_error(fit_chunks(f$bam, f$ref, f$other, plan_chunks(f$bam, "chr1", 0, 100)), other_alt,
               fixed = TRUE)
  # A reference longer than the sequence the reads were aligned to is of
  # another genome; a shorter one is an excerpt of it (its first bases), with
  # a warning, and regions must end within it.
  expect_error(fit_region(f$bam, f$other, NULL, "chr1", 0, 100),
               sprintf("400 bases in `ref` ('%s'), 200 bases in the header of `bam` ('%s')",
                       f$other, f$bam), fixed = TRUE)
  excerpt <- sprintf(paste0("sequence 'chr1' is shorter in the FASTA files than in the header of ",
                            "`bam` (200 bases in `ref` ('%s'), 400 bases in the header of `bam` ",
                            "('%s')): the FASTA files are read as its first 200 bases"),
                     f$ref, f$long_bam)
  expect_warning(fit <- fit_region(f$long_bam, f$ref, NULL, "chr1", 0, 100), excerpt,
                 fixed = TRUE)
  expect_s3_class(fit, "tova_fit")
  expect_error(suppressWarnings(fit_region(f$long_bam, f$ref, NULL, "chr1", 0, 300)),
               "`end` (300) lies past the end of sequence 'chr1' (200 bases in `ref`)", fixed = TRUE)
  # Only the sequences in use are compared: chr2 agrees.
  expect_s3_class(fit_region(f$bam, f$ref, f$other, "chr2", 0, 50), "tova_fit")
  # The check builds a missing index of the alternative first.
  unlink(paste0(f$other, ".fai"))
  expect_error(fit_region(f$bam, f$ref, f$other, "chr1", 0, 100), other_alt, fixed = TRUE)
})

test_that("the BAM header lengths are read without Rsamtools and match its reading", {
  skip_if_not_installed("Rsamtools")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  f <- region_fixture(dir)
  expect_identical(Tova:::read_bam_header_lengths(f$bam), c(chr1 = 200, chr2 = 50))
  header <- Rsamtools::scanBamHeader(f$long_bam, what = "targets")[[1]]$targets
  expect_identical(Tova:::read_bam_header_lengths(f$long_bam),
                   stats::setNames(as.numeric(header), names(header)))
  # A file that is not a BAM gives no lengths: the library names the fault.
  expect_null(Tova:::bam_header_lengths(f$ref))
})

# Argument checks run before any call into the library, so these tests need
# only files that exist.
extdata <- function(name) system.file("extdata", name, package = "Tova")

test_that("the query functions name the faulty argument", {
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  no_index <- tempfile(fileext = ".bam")
  file.copy(bam, no_index)
  cases <- list(
    list(quote(read_fasta("/no/such.fa", "chr1", 0, 10)), "`fasta` names a file that does not exist"),
    list(quote(read_fasta(ref, NA_character_, 0, 10)), "`seqname`"),
    list(quote(read_fasta(ref, "chr1", -1, 10)), "`start`"),
    list(quote(read_fasta(ref, "chr1", 0, 0)), "`width`"),
    list(quote(read_fasta(ref, "chr1", "0", 10)), "`start` must be a single whole number"),
    list(quote(fetch_reads("/no/such.bam", "chr1", 0, 10)), "`bam` names a file that does not exist"),
    list(quote(fetch_reads(no_index, "chr1", 0, 10)), "`bam` has no index"),
    list(quote(fetch_reads(bam, "chr1", 20, 10)), "`start` \\(20\\) must be smaller than `end` \\(10\\)"),
    list(quote(fetch_reads_info(bam, "chr1", 0, 1.5)), "`end`"),
    list(quote(fetch_reads_info(bam, c("a", "b"), 0, 10)), "`seqname`"),
    list(quote(plan_chunks(bam, "chr1", 0, 100, reads_per_chunk = 1)), "`reads_per_chunk`"),
    list(quote(plan_chunks(bam, "chr1", 100, 100)), "`start`"),
    list(quote(locate(c(1, -2), 1:3)), "`pattern`"),
    list(quote(locate(integer(0), 1:3)), "`pattern` must not be empty"),
    list(quote(locate(1, "a")), "`text`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("the fit functions name the faulty argument", {
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  alt <- extdata("alternative.fa")
  chunks <- data.frame(seqname = "chr1", start = c(0, 100), end = c(100, 200))
  cases <- list(
    list(quote(fit_chunks(bam, "/no/ref.fa", alt, chunks)), "`ref` names a file that does not exist"),
    list(quote(fit_chunks(bam, ref, "/no/alt.fa", chunks)), "`alt`"),
    list(quote(fit_chunks(bam, ref, alt, chunks, threads = "two")), "`threads` must be a single whole number"),
    list(quote(fit_chunks(bam, ref, alt, chunks, threads = 0)), "`threads`"),
    list(quote(fit_chunks(bam, ref, alt, chunks[0, ])), "`chunks` must have at least one row"),
    list(quote(fit_chunks(bam, ref, alt, chunks[, 1:2])), "`chunks` must be a data frame"),
    list(quote(fit_chunks(bam, ref, alt, transform(chunks, end = c(100, 50)))),
         "`chunks` row 2 has a start \\(100\\) that is not before its end \\(50\\)"),
    list(quote(fit_chunks(bam, ref, alt, transform(chunks, start = c(-5, 100)))), "`chunks` column start"),
    list(quote(fit_chunks(bam, ref, alt, chunks, settings = list())), "`settings` lacks"),
    list(quote(fit_region(bam, ref, alt, "chr1", 500, 400)), "`start` \\(500\\) must be smaller"),
    list(quote(fit_region(bam, ref, alt, "chr1", 0, 400, chunk_size = 0)), "`chunk_size`"),
    list(quote(fit_region(bam, ref, alt, "", 0, 400)), "`seqname`"),
    list(quote(fit_region(bam, ref, alt, "chr2", 0, 400)),
         "`seqname` names 'chr2', which is not a sequence of `ref` \\(it has chr1\\)"),
    list(quote(fit_chunks(bam, ref, alt, transform(chunks, seqname = c("chr1", "chrX")))),
         "`chunks` names 'chrX'"),
    list(quote(read_fasta(ref, "chrX", 0, 10)), "`seqname` names 'chrX'.*`fasta`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a FIFO or device as an input file or index is refused, not read", {
  skip_on_os("windows")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  alt <- extdata("alternative.fa")
  fifo <- file.path(dir, "pipe")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  # A BAM whose index is a FIFO, and a FASTA whose .fai is one.
  copy <- file.path(dir, "copy.bam")
  file.copy(bam, copy)
  expect_identical(system2("mkfifo", shQuote(paste0(copy, ".bai"))), 0L)
  fa <- file.path(dir, "copy.fa")
  file.copy(ref, fa)
  expect_identical(system2("mkfifo", shQuote(paste0(fa, ".fai"))), 0L)
  chunks <- data.frame(seqname = "chr1", start = 0, end = 100)
  cases <- list(
    list(quote(fetch_reads(fifo, "chr1", 0, 10)), "`bam` names '.*pipe', which is not a regular file \\(a FIFO\\)"),
    list(quote(fetch_reads("/dev/zero", "chr1", 0, 10)), "`bam` names '/dev/zero', which is not a regular file \\(a device or socket\\)"),
    list(quote(plan_chunks(copy, "chr1", 0, 100)), "`bam` has the index '.*copy.bam.bai', which is not a regular file"),
    list(quote(read_fasta(fifo, "chr1", 0, 10)), "`fasta` names '.*pipe', which is not a regular file"),
    list(quote(read_fasta(fa, "chr1", 0, 10)), "`fasta` has the index '.*copy.fa.fai', which is not a regular file"),
    list(quote(fit_chunks(bam, fifo, alt, chunks)), "`ref` names"),
    list(quote(fit_chunks(bam, ref, fifo, chunks)), "`alt` names"),
    list(quote(fit_chunks(bam, fa, alt, chunks)), "`ref` has the index"),
    list(quote(fit_chunks(bam, ref, fa, chunks)), "`alt` has the index"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("read_fasta() refuses a start past the end of the sequence, index built or not", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  fa <- write_fasta(c(chrA = "ACGTACGTAC", chrB = "GGGG"), file.path(dir, "two.fa"), index = FALSE)
  expect_error(read_fasta(fa, "chrA", 10, 5),
               "`start` (10) lies past the end of sequence 'chrA' of `fasta` (10 bases)",
               fixed = TRUE)
  expect_true(file.exists(paste0(fa, ".fai")))  # built by the first call
  expect_error(read_fasta(fa, "chrB", 5000, 10), "`start` (5000) lies past the end", fixed = TRUE)
  # A stretch that starts inside and runs past the end is refused too.
  expect_error(read_fasta(fa, "chrA", 8, 5), "`width` (5) runs past the end of sequence 'chrA'",
               fixed = TRUE)
  expect_identical(read_fasta(fa, "chrA", 8, 2), c(3L, 1L))
  expect_identical(read_fasta(fa, "chrB", 3, 1), 2L)
})

test_that("threads beyond the processors are capped, with a message", {
  limit <- .Call("r_Tova_thread_limit", PACKAGE = "Tova")
  expect_true(is.integer(limit) && limit >= 1L)
  chunks <- data.frame(seqname = "chr1", start = c(100, 0), end = c(150, 10))
  bam <- extdata("reads.bam")
  set.seed(3)
  expect_message(fit <- fit_chunks(bam, extdata("reference.fa"), extdata("alternative.fa"),
                                   chunks, threads = 1e6),
                 sprintf("`threads` = 1000000 is more than the %d processors available; using %d",
                         limit, limit), fixed = TRUE)
  set.seed(3)
  expect_identical(fit, fit_chunks(bam, extdata("reference.fa"), extdata("alternative.fa"),
                                   chunks, threads = 1))
})

test_that("a chain search that runs out of sweeps names max_iterations", {
  chunks <- data.frame(seqname = "chr1", start = 100, end = 300)
  expect_error(fit_chunks(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
                          chunks, tova_settings(max_iterations = 1)),
               "did not settle within `max_iterations` (1) sweeps", fixed = TRUE)
})

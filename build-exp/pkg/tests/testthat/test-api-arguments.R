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

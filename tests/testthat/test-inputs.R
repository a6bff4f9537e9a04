extdata <- function(name) system.file("extdata", name, package = "Tova")

test_that("fit_region() tiles the region without an empty last chunk", {
  cases <- list(list(0, 3000, 1000, c(0, 1000, 2000), c(1000, 2000, 3000)),
                list(5, 6, 1000, 5, 6))
  for (case in cases) {
    chunks <- Tova:::equal_chunks("chr1", case[[1]], case[[2]], case[[3]])
    expect_identical(chunks$start, as.integer(case[[4]]))
    expect_identical(chunks$end, as.integer(case[[5]]))
  }
})

test_that("an alternative of NULL fits as an alternative without bases", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ref <- extdata("reference.fa")
  n_alt <- write_fasta(c(chr1 = strrep("N", 3000)), file.path(dir, "n.fa"))
  bam <- extdata("reads.bam")
  chunks <- plan_chunks(bam, "chr1", 0, 300, reads_per_chunk = 40)
  set.seed(3)
  with_file <- fit_chunks(bam, ref, n_alt, chunks)
  set.seed(3)
  without <- fit_chunks(bam, ref, NULL, chunks)
  expect_identical(unclass(without)[names(without)], unclass(with_file)[names(with_file)])
  expect_identical(attr(without, "files")$alt, "")
})

test_that("Rsamtools files and GRanges regions stand for paths and 0-based regions", {
  skip_if_not_installed("Rsamtools")
  skip_if_not_installed("GenomicRanges")
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  gr <- GenomicRanges::GRanges("chr1", IRanges::IRanges(101, 400))
  expect_identical(fetch_reads(Rsamtools::BamFile(bam), gr), fetch_reads(bam, "chr1", 100, 400))
  expect_identical(fetch_reads_info(bam, gr), fetch_reads_info(bam, "chr1", 100, 400))
  expect_identical(read_fasta(Rsamtools::FaFile(ref), gr), read_fasta(ref, "chr1", 100, 300))
  expect_identical(plan_chunks(bam, gr, reads_per_chunk = 40),
                   plan_chunks(bam, "chr1", 100, 400, reads_per_chunk = 40))
  chunks <- plan_chunks(bam, "chr1", 100, 400, reads_per_chunk = 40)
  as_gr <- GenomicRanges::GRanges(chunks$seqname, IRanges::IRanges(chunks$start + 1, chunks$end))
  set.seed(1)
  a <- fit_chunks(bam, Rsamtools::FaFile(ref), NULL, as_gr)
  set.seed(1)
  b <- fit_chunks(bam, ref, NULL, chunks)
  expect_identical(a, b)
  set.seed(1)
  r <- fit_region(bam, ref, NULL, GenomicRanges::GRanges("chr1:1-200"), chunk_size = 100)
  expect_identical(attr(r, "chunks")$start, c(0L, 100L))
  expect_error(fetch_reads(bam, gr, 0, 10), "`seqname` is a GRanges")
  expect_error(fetch_reads(bam, c(gr, gr)), "`seqname` must be a GRanges of one range, not 2")
  expect_error(fit_chunks(Rsamtools::BamFile(bam, index = file.path(tempdir(), "none.bai")),
                          ref, NULL, chunks), "`bam` is a BamFile whose index does not exist")
})

test_that("a BamFile or FaFile index kept elsewhere is the one used", {
  skip_if_not_installed("Rsamtools")
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  sam <- c(sam_header(c(chr1 = 300L)),
           sam_record("a", 0, "chr1", 11, "20M", strrep("C", 20), strrep("I", 20)),
           sam_record("b", 0, "chr1", 101, "20M", strrep("G", 20), strrep("I", 20)))
  good <- write_bam(sam, dir)
  other <- write_bam(sam[1:2], dir, name = "other.bam")
  bam <- file.path(dir, "moved.bam")
  file.copy(good, bam)
  index <- file.path(dir, "kept_elsewhere.bai")
  file.copy(paste0(good, ".bai"), index)
  expected <- fetch_reads(good, "chr1", 0, 300)
  # No index beside the BAM file.
  expect_identical(fetch_reads(Rsamtools::BamFile(bam, index = index), "chr1", 0, 300), expected)
  # A stale index beside it (made for another file): the named one counts.
  file.copy(paste0(other, ".bai"), paste0(bam, ".bai"))
  expect_identical(fetch_reads(Rsamtools::BamFile(bam, index = index), "chr1", 0, 300), expected)

  ref <- write_fasta(c(chr1 = paste(rep("ACGT", 75), collapse = "")), file.path(dir, "a.fa"))
  fa <- file.path(dir, "b.fa")
  file.copy(ref, fa)
  fai <- file.path(dir, "b_index.fai")
  file.copy(paste0(ref, ".fai"), fai)
  expect_identical(read_fasta(Rsamtools::FaFile(fa, index = fai), "chr1", 4, 8),
                   read_fasta(ref, "chr1", 4, 8))
  expect_false(file.exists(paste0(fa, ".fai")))
  expect_error(read_fasta(Rsamtools::FaFile(fa, index = file.path(dir, "none.fai")), "chr1", 0, 4),
               "`fasta` is a FaFile whose index does not exist")
  # The path strings they become ("file##idx##index") are inputs as well.
  expect_identical(fetch_reads(paste0(bam, "##idx##", index), "chr1", 0, 300), expected)
  expect_error(fetch_reads(paste0(bam, "##idx##", fai), "chr1", 0, 300), "BAM indexing file")
  expect_error(fetch_reads(paste0(bam, "##idx##none.bai"), "chr1", 0, 300),
               "`bam` names an index that does not exist: 'none.bai'", fixed = TRUE)

  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("jsonlite")
  out <- file.path(dir, "genome")
  fit_genome(Rsamtools::BamFile(bam, index = index), Rsamtools::FaFile(fa, index = fai), NULL,
             out, BPPARAM = BiocParallel::SerialParam())
  expect_false(file.exists(paste0(fa, ".fai")))
  region <- data.frame(seqname = "chr1", start = 0, end = 300)
  expect_identical(nrow(read_genome_fit(out, region)$chains), 2L)
})

test_that("an unknown sequence and a too-small max_read_length are named", {
  bam <- extdata("reads.bam")
  msg <- "`seqname` names 'chrX', which is not a sequence of `bam`"
  expect_error(fetch_reads(bam, "chrX", 0, 10), msg, fixed = TRUE)
  expect_error(fetch_reads_info(bam, "chrX", 0, 10), msg, fixed = TRUE)
  expect_error(plan_chunks(bam, "chrX", 0, 10), msg, fixed = TRUE)
  expect_error(fit_region(bam, extdata("reference.fa"), NULL, "chr1", 0, 200,
                          settings = tova_settings(max_read_length = 50)),
               "a read is longer than the 50 bases the read models cover: raise `max_read_length`",
               fixed = TRUE)
})

test_that("the progress bar is on by default only in an interactive session", {
  expect_identical(tova_settings()$verbose, interactive())
})

extdata <- function(name) system.file("extdata", name, package = "Tova")

test_that("chunk positions become half-open chunks that tile the region", {
  to_chunks <- Tova:::chunks_from_positions
  cases <- list(
    list(positions = c(0L, 250L, 500L, 1000L), cuts = c(0L, 250L, 500L, 1000L)),
    list(positions = c(0L, 1000L), cuts = c(0L, 1000L)),
    # A boundary past the end, one that goes back, one equal to the previous.
    list(positions = c(0L, 300L, 280L, 300L, 1090L, 1000L), cuts = c(0L, 300L, 1000L)))
  for (case in cases) {
    ch <- to_chunks(case$positions, "chr1", 0L, 1000L)
    expect_identical(c(ch$start, ch$end[nrow(ch)]), case$cuts)
    expect_identical(ch$start[-1], ch$end[-nrow(ch)])
    expect_true(all(ch$start < ch$end))
  }
  eq <- Tova:::equal_chunks("chr1", 1000L, 3500L, 1000L)
  expect_identical(eq$start, c(1000L, 2000L, 3000L))
  expect_identical(eq$end, c(2000L, 3000L, 3500L))
})

test_that("the query wrappers return what the example files hold", {
  reads <- utils::read.delim(extdata("reads.tsv"), stringsAsFactors = FALSE)
  ref <- readLines(extdata("reference.fa"))[-1]
  ref <- strsplit(paste(ref, collapse = ""), "")[[1]]
  codes <- read_fasta(extdata("reference.fa"), "chr1", 10, 20)
  expect_identical(codes, match(ref[11:30], c("C", "G", "A", "T")))
  got <- fetch_reads(extdata("reads.bam"), "chr1", 200, 400)
  want <- reads[reads$position < 400 & reads$position + reads$length > 200, ]
  expect_identical(got$positions, want$position)
  expect_identical(got$lengths, want$length)
  expect_identical(vapply(got$reads, function(b) paste(c("N", "C", "G", "A", "T")[b + 1L],
                                                       collapse = ""), ""), want$sequence)
  expect_true(all(unlist(got$quality) > 0 & unlist(got$quality) <= 0.01))
  info <- fetch_reads_info(extdata("reads.bam"), "chr1", 200, 400)
  expect_identical(info, got[c("positions", "lengths")])
  expect_identical(locate(c(1, 2), c(1, 2, 1, 2)), c(0L, 2L))
})

test_that("plan_chunks() then fit_chunks() covers the region without gaps or overlaps", {
  bam <- extdata("reads.bam")
  chunks <- plan_chunks(bam, "chr1", 100, 700, reads_per_chunk = 30)
  expect_gt(nrow(chunks), 1)
  expect_identical(chunks$start[1], 100L)
  expect_identical(chunks$end[nrow(chunks)], 700L)
  expect_identical(chunks$start[-1], chunks$end[-nrow(chunks)])
  fit <- fit_chunks(bam, extdata("reference.fa"), extdata("alternative.fa"), chunks,
                    threads = 2)
  expect_s3_class(fit, "tova_fit")
  expect_identical(names(fit), c("offset", "number_of_chunks", "chunks_start", "chunks_end",
                                 "read_id", "haplotypes", "strands", "genotypes",
                                 "chain_start", "chain_end", "base_counts", "block", "haplotype",
                                 "blocks"))
  expect_identical(fit$number_of_chunks, nrow(chunks))
  expect_identical(attr(fit, "chunks"), chunks)
  # Every position of the region is owned by exactly one chunk, and every
  # covered position of the example is called.
  owned <- unlist(lapply(seq_len(nrow(chunks)),
                         function(i) Tova:::owned_positions(fit, i)$positions))
  expect_identical(sort(owned), 100:699)
  expect_identical(sum(summary(fit)$positions_called), 600L)
  m <- methylation_table(fit)
  expect_false(anyDuplicated(m$position) > 0)
  expect_true(all(m$position >= 100 & m$position < 700))
})

test_that("the tables agree with the raw result list of a real fit", {
  bam <- extdata("reads.bam")
  fit <- fit_region(bam, extdata("reference.fa"), extdata("alternative.fa"), "chr1",
                    0, 500, chunk_size = 250)
  expect_identical(fit$number_of_chunks, 2L)  # [0, 250) and [250, 500), no empty third chunk
  expect_identical(attr(fit, "chunks")$end, c(250L, 500L))
  ch <- chains_table(fit)
  for (i in seq_len(fit$number_of_chunks)) {
    h <- fit$haplotypes[[i]]
    expect_identical(sum(ch$reads[ch$chunk == i]), length(h))
    expect_identical(ch$start[ch$chunk == i], fit$chain_start[[i]])
    expect_identical(ch$end[ch$chunk == i], fit$chain_end[[i]])
  }
  g <- genotype_table(fit)
  expect_identical(g$code, as.integer(unlist(fit$genotypes)))
  expect_identical(nrow(g), sum(ch$end - ch$start + 1L))
  # Within a chunk's narrowed range, reads per chain and position add up to
  # the coverage of the result's read_id.
  inside <- g[!is.na(g$reads) & g$chunk == 1, ]
  coverage <- lengths(fit$read_id[[1]])
  expect_identical(as.integer(tapply(inside$reads, inside$position, sum)), coverage)
})

test_that("fit_region() plans by cost unless given a chunk width", {
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  alt <- extdata("alternative.fa")
  settings <- tova_settings(verbose = FALSE)
  set.seed(3)
  planned <- fit_region(bam, ref, alt, "chr1", 100, 2900, settings = settings)
  set.seed(3)
  chunks <- plan_chunks(bam, "chr1", 100, 2900, settings = settings, mode = "cost")
  by_hand <- fit_chunks(bam, ref, alt, chunks, settings = settings)
  expect_identical(attr(planned, "chunks"), chunks)
  expect_identical(unclass(planned), unclass(by_hand))
  expect_identical(attr(fit_region(bam, ref, alt, "chr1", 100, 2900, settings = settings,
                                   chunk_size = 1400), "chunks")$start, c(100L, 1500L))
})

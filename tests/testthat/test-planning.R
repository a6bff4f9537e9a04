# Chunk planning through its entry point: chunk positions of a region.

plan_call <- function(bam, start, end, size, seqname = "chr1") {
  .Call("r_Tova_compute_chunk_positions", bam, seqname, as.integer(start), as.integer(end),
        as.integer(size), PACKAGE = "Tova")
}

# Eight reads of 15 bases at 10, 20, ..., 80: last positions 24, 34, ..., 94.
increasing_reads_bam <- function(dir) {
  seq <- strrep("ACGTA", 3)
  records <- vapply(1:8, function(k) sam_record(sprintf("r%d", k), 0, "chr1", 10 * k + 1, "15M",
                                                 seq, strrep("I", 15)), "")
  write_bam(c(sam_header(c(chr1 = 200L)), records), dir)
}

test_that("chunk positions start at the region start and end at the region end", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  bam <- increasing_reads_bam(dir)
  # Boundaries after reads 2, 4 and 6 (45, 65, 85); the last one becomes the end.
  expect_identical(plan_call(bam, 0, 200, 3), c(0L, 45L, 65L, 200L))
  expect_identical(plan_call(bam, 0, 200, 9), c(0L, 200L))       # fewer reads than size
  expect_identical(plan_call(bam, 150, 190, 3), c(150L, 190L))   # no reads
  expect_identical(plan_call(bam, 150, 190, 0), c(150L, 190L))   # no reads, size 0
  expect_identical(plan_call(bam, 0, 200, -1), c(0L, 200L))      # read as 4294967295
  # On the bundled example: boundaries lie inside the region and increase.
  pos <- plan_call(system.file("extdata", "reads.bam", package = "Tova"), 0, 3000, 50)
  expect_identical(pos[c(1, length(pos))], c(0L, 3000L))
  expect_true(all(diff(pos) > 0))
  expect_gt(length(pos), 3)
})

test_that("planning fails with the reader's messages and for a size below 2 with reads", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  bam <- increasing_reads_bam(dir)
  for (size in 0:1) {
    expect_error(plan_call(bam, 0, 200, size), "indices out of bounds", fixed = TRUE)
  }
  expect_error(plan_call(file.path(dir, "missing.bam"), 0, 200, 3), "Fail to open BAM file.\n",
               fixed = TRUE)
  expect_error(plan_call(bam, 0, 200, 3, seqname = "chr9"), "Invalid region \n", fixed = TRUE)
})

test_that("plan_chunks() in cost mode tiles the region within the read bound", {
  bam <- system.file("extdata", "reads.bam", package = "Tova")
  one <- plan_chunks(bam, "chr1", 0, 3000, mode = "cost")
  expect_identical(one, plan_chunks(bam, "chr1", 0, 3000, mode = "cost", reads_per_chunk = 7))
  bounded <- plan_chunks(bam, "chr1", 0, 3000, mode = "cost", max_chunk_reads = 40,
                         depth_span = 0)
  for (plan in list(one, bounded)) {
    expect_identical(c(plan$start, 3000L), c(0L, plan$end))
    expect_true(all(plan$end > plan$start))
  }
  expect_gt(nrow(bounded), nrow(one))
  # The reads a fit fetches for each chunk stay within the bound.
  fit <- fit_chunks(bam, system.file("extdata", "reference.fa", package = "Tova"), NULL, bounded)
  expect_true(all(attr(fit, "read_counts")$reads <= 40))
  expect_error(plan_chunks(bam, "chr1", 0, 3000, mode = "cost", max_chunk_reads = 1),
               "max_chunk_reads")
  expect_error(plan_chunks(bam, "chr1", 0, 3000, mode = "width"), "should be one of")
})

test_that("plan_chunks() in cost mode widens chunks with the depth up to reads_hard_limit", {
  bam <- system.file("extdata", "reads.bam", package = "Tova")
  ref <- system.file("extdata", "reference.fa", package = "Tova")
  reads_of <- function(plan, settings = tova_settings()) {
    attr(fit_chunks(bam, ref, NULL, plan, settings = settings), "read_counts")$reads
  }
  fixed <- plan_chunks(bam, "chr1", 0, 3000, mode = "cost", max_chunk_reads = 10, depth_span = 0)
  wide <- plan_chunks(bam, "chr1", 0, 3000, mode = "cost", max_chunk_reads = 10, depth_span = 4)
  expect_identical(c(wide$start, 3000L), c(0L, wide$end))
  expect_lt(nrow(wide), nrow(fixed))
  expect_gt(max(reads_of(wide)), 10)
  # reads_hard_limit bounds the chunks the depth lets grow.
  limited <- tova_settings(reads_hard_limit = 25L)
  capped <- plan_chunks(bam, "chr1", 0, 3000, settings = limited, mode = "cost",
                        max_chunk_reads = 10, depth_span = 50)
  expect_lte(max(reads_of(capped, limited)), 25)
  for (bad in list(-1, NA_real_, "2", c(1, 2), Inf))
    expect_error(plan_chunks(bam, "chr1", 0, 3000, mode = "cost", depth_span = bad),
                 "`depth_span` must be a non-negative number", fixed = TRUE)
})

# Genome fits as CpG tables and BSseq objects: the per-CpG file against
# cpg_table() of in-memory fits of the same chunks, CpGs split by a tile
# boundary, runs without the file, and round trips into bsseq, HDF5 and DSS.

count_columns <- c("marked", "unmarked", "call_marked", "call_unmarked", "chain_marked",
                   "chain_unmarked")

# cpg_table() of each tile's fit, as fit_genome() fits it (the tile's seed,
# its chunks); rows of one CpG from two tiles summed here by aggregate().
expected_genome_cpg <- function(out) {
  g <- genome_fixture_files()
  manifest <- jsonlite::fromJSON(file.path(out, "manifest.json"))
  per_tile <- lapply(seq_len(nrow(manifest$tiles)), function(i) {
    tile <- manifest$tiles[i, ]
    set.seed(manifest$seed + i - 1)
    chunks <- genome_tile_chunks(g, tile)
    fit <- fit_chunks(g$bam, g$ref, g$alt, chunks, settings = genome_settings())
    cpg_table(fit)
  })
  rows <- do.call(rbind, per_tile)
  sums <- stats::aggregate(rows[count_columns], rows[c("seqname", "position")], sum)
  structure(sort_cpg(sums), columns = names(rows))
}

sort_cpg <- function(t) {
  t <- t[order(t$seqname, t$position), , drop = FALSE]
  rownames(t) <- NULL
  t
}

test_that("the genome CpG rows are cpg_table() of the tiles' fits, split CpGs summed once", {
  skip_without_genome_tools()
  g <- genome_fixture()
  expected <- expected_genome_cpg(g$serial)
  got <- cpg_table(g$serial)
  expect_identical(names(got), attr(expected, "columns"))
  expect_false(anyDuplicated(got[c("seqname", "position")]) > 0)
  expect_equal(sort_cpg(got)[c("seqname", "position", count_columns)],
               expected[c("seqname", "position", count_columns)], ignore_attr = TRUE)
  expect_equal(got$level, got$marked / (got$marked + got$unmarked))
  # The file holds each tile's rows; a CpG at a tile boundary has one row
  # from each side, which the readers join.
  con <- gzfile(file.path(g$serial, "cpg.tsv.gz"))
  lines <- readLines(con)
  close(con)
  # The file holds the counts; the levels follow from them.
  kept <- setdiff(names(got), c("level", "call_level", "chain_level"))
  expect_identical(strsplit(lines[1], "\t")[[1]], paste0(c("#", rep("", length(kept) - 1)),
                                                         kept))
  file_rows <- utils::read.delim(text = lines[-1], header = FALSE)
  split <- file_rows[duplicated(file_rows[1:2]), 1:2]
  tiles <- manifest_tiles(g$serial)
  inner_starts <- tiles$start[tiles$start > 0]
  expect_true(all((split[[2]] + 1) %in% inner_starts))
  # A region and read_genome_fit() give the same rows; a read result takes a
  # region too.
  region <- data.frame(seqname = "chr1", start = 400, end = 1100)
  read <- read_genome_fit(g$serial, region)
  inside <- got[got$seqname == "chr1" & got$position >= 400 & got$position < 1100, ]
  rownames(inside) <- NULL
  expect_identical(read$cpg, inside)
  expect_identical(cpg_table(g$serial, region = region), inside)
  expect_identical(cpg_table(read, region = "chr1:501-700"),
                   `rownames<-`(inside[inside$position >= 500 & inside$position < 700, ], NULL))
  expect_error(cpg_table(g$serial, region = "chr9:1-10"), "chr9")
})

test_that("a CpG whose C ends a tile and whose G starts the next is one row", {
  skip_without_genome_tools()
  g <- genome_fixture()
  both <- cpg_table(g$serial)
  both <- both[both$seqname == "chr1" & both$strands == "+-" & both$position >= 200 &
                 both$position < 700, ]
  expect_gt(nrow(both), 0)
  p <- both$position[1]
  out <- tempfile("genome_split")
  set.seed(7)
  fit_genome(g$bam, g$ref, g$alt, out, regions = data.frame(seqname = "chr1", start = 0,
                                                            end = 2 * (p + 1)),
             settings = genome_settings(), BPPARAM = BiocParallel::SerialParam(),
             tile_width = p + 1, reads_per_chunk = 20)
  expect_identical(manifest_tiles(out)$start, c(0L, p + 1L))
  expected <- expected_genome_cpg(out)
  got <- cpg_table(out)
  expect_equal(sort_cpg(got)[c("seqname", "position", count_columns)],
               expected[c("seqname", "position", count_columns)], ignore_attr = TRUE)
  con <- gzfile(file.path(out, "cpg.tsv.gz"))
  lines <- readLines(con)
  close(con)
  expect_length(grep(sprintf("^chr1\t%d\t", p), lines), 2L)
  at <- `rownames<-`(got[got$position == p, ], NULL)
  expect_identical(at$strands, "+-")
  expect_identical(at$marked, sum(expected$marked[expected$position == p]))
  expect_identical(read_genome_fit(out, sprintf("chr1:%d-%d", p + 1, p + 1))$cpg, at)
})

test_that("a run directory without the CpG file asks for a new fit_genome() run", {
  skip_without_genome_tools()
  g <- genome_fixture()
  old <- tempfile("genome_old")
  dir.create(old)
  file.copy(list.files(g$serial, full.names = TRUE), old, recursive = TRUE)
  unlink(file.path(old, c("cpg.tsv.gz", "cpg.tsv.gz.tbi")))
  expect_error(cpg_table(old), "without per-CpG counts.*run fit_genome\\(\\) again")
  expect_error(read_genome_fit(old, "chr1:1-100"), "run fit_genome\\(\\) again")

  # Tiles' CpG parts are checked like the others.
  part <- file.path(old, "tiles", "tile_000002.cpg.bgz")
  summary <- Tova:::read_tile_summary(old, 2)
  expect_null(Tova:::tile_part_problem(old, 2, summary, deep = TRUE))
  writeBin(c(readBin(part, "raw", file.size(part)), as.raw(0)), part)
  expect_match(Tova:::tile_part_problem(old, 2, summary), "'tile_000002.cpg.bgz' has")
})

test_that("a genome fit goes into bsseq, HDF5-backed on request, and DSS", {
  skip_without_genome_tools()
  skip_if_not_installed("bsseq")
  g <- genome_fixture()
  t <- cpg_table(g$serial)
  for (votes in c("reads", "chains")) {
    bs <- as_bsseq(g$serial, votes = votes, sample = "s1")
    prefix <- if (votes == "reads") "" else "chain_"
    kept <- t[t[[paste0(prefix, "marked")]] + t[[paste0(prefix, "unmarked")]] > 0, ]
    expect_identical(as.character(GenomicRanges::seqnames(bs)), kept$seqname)
    expect_identical(GenomicRanges::start(bs), kept$position + 1L)
    expect_equal(as.vector(bsseq::getCoverage(bs, type = "M")), kept[[paste0(prefix, "marked")]])
    expect_equal(as.vector(bsseq::getCoverage(bs, type = "Cov")),
                 kept[[paste0(prefix, "marked")]] + kept[[paste0(prefix, "unmarked")]])
  }
  bs <- as_bsseq(g$serial, sample = "a")
  read <- read_genome_fit(g$serial, whole_genome)
  expect_equal(as.matrix(bsseq::getCoverage(as_bsseq(read, sample = "a"))),
               as.matrix(bsseq::getCoverage(bs)))
  expect_error(as_bsseq(g$serial, hdf5 = NA), "hdf5")

  skip_if_not_installed("HDF5Array")
  h5 <- as_bsseq(g$serial, sample = "a", hdf5 = TRUE, region = "chr2:1-1000")
  expect_s4_class(bsseq::getCoverage(h5, withDimnames = FALSE), "DelayedMatrix")
  chr2 <- bs[as.character(GenomicRanges::seqnames(bs)) == "chr2"]
  expect_equal(as.matrix(bsseq::getCoverage(h5, type = "M")),
               as.matrix(bsseq::getCoverage(chr2, type = "M")))

  skip_if_not_installed("DSS")
  # DMLtest() calls parallel::detectCores() without importing it.
  library(parallel)
  two <- bsseq::combine(bs, as_bsseq(g$serial, votes = "calls", sample = "b"))
  utils::capture.output(dml <- suppressMessages(
    DSS::DMLtest(two, group1 = "a", group2 = "b", smoothing = TRUE, ncores = 1)))
  expect_true(nrow(dml) > 0)
  expect_true(all(dml$pos %in% GenomicRanges::start(two)))
})

# The bedGraph of a genome fit: written by the run only when asked, and
# derived from the methylation file of a finished run with the same lines.

test_that("a default run leaves the bedGraph out and genome_bedgraph() writes the run's lines", {
  skip_without_genome_tools()
  g <- genome_fixture()
  out <- run_genome(BiocParallel::SerialParam(), bedgraph = FALSE)
  bedgraph <- file.path(out, "methylation.bedGraph.gz")
  expect_false(file.exists(bedgraph))
  others <- setdiff(output_names, "methylation.bedGraph.gz")
  others <- c(others, paste0(others, ".tbi"))
  expect_identical(output_hashes_of(out, others), output_hashes_of(g$serial, others))
  expect_false("bedgraph" %in% names(jsonlite::fromJSON(file.path(out, "manifest.json"))$outputs))
  expect_length(list.files(file.path(out, "tiles"), pattern = "bgz"), 0)

  expect_identical(genome_bedgraph(out), bedgraph)
  expect_identical(readLines(bedgraph), readLines(file.path(g$serial, "methylation.bedGraph.gz")))
  gr <- GenomicRanges::GRanges(c("chr1", "chr2", "chr3"),
                               IRanges::IRanges(c(550, 1, 1180), c(650, 1000, 1250)))
  expect_identical(Rsamtools::scanTabix(bedgraph, param = gr),
                   Rsamtools::scanTabix(file.path(g$serial, "methylation.bedGraph.gz"),
                                        param = gr))
  expect_identical(list.files(out, pattern = "partial|[.]ix$", all.files = TRUE), character(0))

  # A finished run asked again with the bedGraph derives it, fitting nothing.
  unlink(c(bedgraph, paste0(bedgraph, ".tbi")))
  summaries <- tools::md5sum(Sys.glob(file.path(out, "tiles", "*.json")))
  run_genome(BiocParallel::SerialParam(), out = out, bedgraph = TRUE)
  expect_identical(readLines(bedgraph), readLines(file.path(g$serial, "methylation.bedGraph.gz")))
  expect_identical(tools::md5sum(Sys.glob(file.path(out, "tiles", "*.json"))), summaries)

  # Elsewhere, and refused for a directory that holds no finished fit.
  other <- tempfile(fileext = ".bedGraph.gz")
  genome_bedgraph(out, other)
  expect_identical(readLines(other), readLines(bedgraph))
  expect_error(genome_bedgraph(tempfile("none")), "holds no genome fit", fixed = TRUE)
  unfinished <- unmerged_copy(g$serial)
  expect_error(genome_bedgraph(unfinished),
               "holds a genome fit that is not finished (state 'running')", fixed = TRUE)
})

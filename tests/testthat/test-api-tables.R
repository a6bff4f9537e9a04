# A hand-made result list with two chunks: three reads in chunk 1 (chain ids
# 3, 3, 7: a forward chain of reads [100, 104] and [102, 108], a reverse
# chain of read [105, 109]) and no reads in chunk 2.
mock_fit <- function() {
  cover <- function(p) c(if (p <= 104) 0L, if (p >= 102 && p <= 108) 1L, if (p >= 105) 2L)
  res <- list(offset = 100L, number_of_chunks = 2L, chunks_start = c(100L, 110L),
              chunks_end = c(109L, 299L), read_id = list(lapply(100:109, cover), list()),
              haplotypes = list(c(3L, 3L, 7L), integer(0)),
              strands = list(c(0L, 0L, 1L), integer(0)),
              genotypes = list(list(c(0L, 4L, 4L, 0L, 3L, 2L, 2L, 1L, 5L),
                                    c(1L, 5L, 5L, 0L, 4L)), list()),
              chain_start = list(c(100L, 105L), integer(0)),
              chain_end = list(c(108L, 109L), integer(0)))
  Tova:::new_tova_fit(res, data.frame(seqname = "chr1", start = c(100L, 110L),
                                      end = c(110L, 300L)))
}

test_that("chains_table() and genotype_table() follow the result list", {
  fit <- mock_fit()
  ch <- chains_table(fit)
  expect_identical(ch$chain, 1:2)
  expect_identical(ch$start, c(100L, 105L))
  expect_identical(ch$end, c(108L, 109L))
  expect_identical(ch$strand, c("+", "-"))
  expect_identical(ch$reads, c(2L, 1L))
  g <- genotype_table(fit)
  expect_identical(nrow(g), 14L)
  expect_identical(g$position[g$chain == 2], 105:109)
  expect_identical(g$code, c(fit$genotypes[[1]][[1]], fit$genotypes[[1]][[2]]))
  expect_identical(g$genotype[g$chain == 2], c("G", "mG", "mG", "C", "mC"))
  # Reads of the chain at each position: read 0 covers 100..104, read 1 102..108.
  expect_identical(g$reads[g$chain == 1], c(1L, 1L, 2L, 2L, 2L, 1L, 1L, 1L, 1L))
  expect_identical(unique(g$strand[g$chain == 2]), "-")
})

test_that("methylation_table() counts only the calls that tell the states apart", {
  m <- methylation_table(mock_fit())
  # Forward chain: C calls at 100..103; its G calls (107, 108) say nothing.
  # Reverse chain: G calls at 105..107; its C calls (108, 109) say nothing.
  expect_identical(m$position, c(100:103, 105:107))
  expect_identical(m$base, c(rep("C", 4), rep("G", 3)))
  expect_identical(m$marked, c(0L, 1L, 2L, 0L, 0L, 1L, 1L))
  expect_identical(m$unmarked, c(1L, 0L, 0L, 2L, 1L, 0L, 0L))
  expect_equal(m$level, m$marked / (m$marked + m$unmarked))
})

test_that("write_bedgraph() writes a track line and four columns that read back", {
  fit <- mock_fit()
  out <- tempfile(fileext = ".bedGraph")
  write_bedgraph(fit, out)
  lines <- readLines(out)
  expect_match(lines[1], "^track type=bedGraph")
  bg <- utils::read.table(out, skip = 1, sep = "\t",
                          col.names = c("chrom", "start", "end", "value"))
  m <- methylation_table(fit)
  expect_identical(bg$chrom, m$seqname)
  expect_identical(bg$start, m$position)
  expect_identical(bg$end, m$position + 1L)
  expect_equal(bg$value, m$level, tolerance = 1e-4)
  write_bedgraph(fit, out, track_name = NULL)
  expect_identical(readLines(out), lines[-1])
})

test_that("print(), summary() and plot() give an account of the fit", {
  fit <- mock_fit()
  expect_output(print(fit), "chunks: +2 \\(1 without reads\\)")
  expect_output(print(fit), "chains: +2 \\(1 forward, 1 reverse\\)")
  expect_output(print(fit), "positions called: 10 of 200")
  s <- summary(fit)
  expect_identical(s$reads, c(3L, 0L))
  expect_identical(s$positions_called, c(10L, 0L))
  expect_output(print(s), "2 chunks, 3 reads, 2 chains")
  skip_if_not_installed("ggplot2")
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file)
  plot(fit, chunk = 1)
  plot(fit, chunk = 2)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  expect_error(plot(fit, chunk = 3), "`chunk`")
  expect_error(chains_table(list()), "`fit` must be a fit")
})

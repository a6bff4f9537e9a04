# The chunk plot shows, per chain, its CpG states, its variant alleles, its
# reads and where it leaves the chunk.

layer_of <- function(p, geom, shape = NULL) {
  for (l in p$layers) {
    if (inherits(l$geom, geom) && (is.null(shape) || identical(l$aes_params$shape, shape)))
      return(l$data)
  }
  NULL
}

test_that("plot() of a fit draws CpG states and variant alleles on each chain", {
  skip_if_not_installed("ggplot2")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  fit <- allele_fit(dir)
  png_file <- file.path(dir, "chunk.png")
  grDevices::png(png_file, width = 600, height = 400)
  p <- plot(fit, chunk = 1)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  expect_s3_class(p, "ggplot")
  expect_identical(p$labels$title, "Chunk 1: chr1:1-20, 4 chains of 7 reads")
  expect_identical(p$labels$x, "position on chr1 (1-based)")
  # Rows name chain and reads; forward chains first.
  expect_identical(rev(levels(layer_of(p, "GeomSegment")$row)),
                   c("chain 1: 2 reads", "chain 3: 3 reads", "chain 2: 1 read", "chain 4: 1 read"))
  # CpGs at 2-3 and 14-15 (1-based): one allele marked at the first, both at the second.
  cpg <- layer_of(p, "GeomPoint", 21)
  cpg <- cpg[order(cpg$x, as.character(cpg$row)), ]
  expect_identical(cpg$x, c(2, 2, 2, 2, 14, 14, 14, 14))
  expect_identical(as.character(cpg$row[cpg$state == "unmarked"]),
                   c("chain 3: 3 reads", "chain 4: 1 read"))
  # The heterozygous T/A site at 4: chains 1 and 2 show the reference, 3 and 4 the alternative.
  alleles <- layer_of(p, "GeomPoint", 18)
  at4 <- alleles[alleles$x == 4, ]
  expect_identical(as.character(at4$allele[order(as.character(at4$row))]),
                   c("reference", "reference", "alternative", "alternative"))
  expect_true("T>A" %in% ggplot2::ggplot_build(p)$layout$panel_params[[1]]$x.sec$get_labels())
  expect_error(plot(fit, chunk = 2), "`chunk` must be between 1 and 1, not 2")
})

test_that("chains that reach past the chunk are cut at its edge with an arrow", {
  skip_if_not_installed("ggplot2")
  chains <- list(list(strand = 0, genotype = strrep("A", 30), reads = list(c(0, 29))),
                 list(strand = 1, genotype = strrep("T", 30), reads = list(c(12, 16), c(20, 24))),
                 list(strand = 1, genotype = strrep("T", 30), reads = list(c(2, 8))))
  fit <- make_fit(chains, 0, 20)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  p <- plot(fit, chunk = 1, legend = FALSE)
  arrows <- Filter(function(l) !is.null(l$geom_params$arrow), p$layers)
  expect_length(arrows, 1L)
  expect_identical(sort(as.character(arrows[[1]]$data$row)),
                   c("chain 1: 1 read", "chain 2: 2 reads"))
  # Inside the chunk (positions 1-20, 1-based) the second chain has reads at
  # 13-17 and none at 18-20.
  spans <- layer_of(p, "GeomSegment")
  second <- spans[spans$row == "chain 2: 2 reads", ]
  expect_identical(as.character(second$coverage), c("covered by its reads", "no read (no call)"))
  expect_equal(c(second$x0, second$x1), c(12.5, 17.5, 17.5, 20.5))
  expect_equal(range(spans$x0, spans$x1), c(0.5, 20.5))
})

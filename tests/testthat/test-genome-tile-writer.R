# The library routines behind a genome tile's files, called as the tile
# writer calls them, on the bundled example.

example_tile_results <- function() {
  files <- tova_example()
  fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
                    plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
  planned <- attr(fit, "chunks")
  ct <- chains_table(fit)
  list(fit = fit, ct = ct,
       results = list(start = as.integer(planned$start), end = as.integer(planned$end),
                      chunks_start = fit$chunks_start, chunks_end = fit$chunks_end,
                      chain_start = fit$chain_start, genotypes = fit$genotypes,
                      read_id = fit$read_id, haplotypes = fit$haplotypes, strands = fit$strands,
                      base_counts = fit[["base_counts"]],
                      ids = unname(split(paste0("1_", seq_len(nrow(ct))),
                                         factor(ct$chunk, levels = seq_len(nrow(planned)))))))
}

test_that("the tile routines give the tables' rows and keep R's protection stack balanced", {
  e <- example_tile_results()
  ref <- attr(e$fit, "files")$ref
  dir <- tempfile("tile_writer")
  dir.create(dir)
  genotypes <- file.path(dir, "g.bgz")
  columns <- file.path(dir, "c.bgz")
  gctorture(TRUE)
  m <- .Call(Tova:::r_Tova_tile_methylation, ref, "chr1", e$results)
  written <- .Call(Tova:::r_Tova_write_tile_genotypes, genotypes, "g", "chr1", e$results,
                   list(entries = file.path(dir, "g.ix"), layout = c(1L, 2L, 3L, 1L)))
  rows <- .Call(Tova:::r_Tova_write_tile_columns, columns, "c",
                list(c("a", NA), c(1L, NA), c(0.0001, 0.5)), 9L, NULL)
  gctorture(FALSE)
  mt <- methylation_table(e$fit)
  expect_identical(m$position, mt$position)
  expect_identical(m$context, mt$context)
  expect_identical(m[c("marked", "unmarked", "call_marked", "call_unmarked", "chain_marked",
                       "chain_unmarked")],
                   as.list(mt[c("marked", "unmarked", "call_marked", "call_unmarked",
                                "chain_marked", "chain_unmarked")]))

  cpg <- cpg_table(e$fit)
  expect_identical(m$cpg$position, cpg$position)
  expect_identical(m$cpg[c("marked", "unmarked", "call_marked", "call_unmarked", "chain_marked",
                           "chain_unmarked", "strands")],
                   as.list(cpg[c("marked", "unmarked", "call_marked", "call_unmarked",
                                 "chain_marked", "chain_unmarked", "strands")]))

  gt <- genotype_table(e$fit)
  owned <- gt$position >= 0 & gt$position < 400
  expect_identical(written, as.numeric(c(nrow(e$ct), sum(owned))))
  back <- Tova:::expand_genotypes(Tova:::read_rows(readLines(genotypes), Tova:::genotype_columns,
                                                   Tova:::genotype_classes))
  o <- order(back$chain, back$position)
  key <- paste0("1_", gt$chain[owned])
  expect_identical(back$code[o], gt$code[owned][order(key, gt$position[owned])])
  expect_identical(back$reads[o], gt$reads[owned][order(key, gt$position[owned])])

  # Levels are written as R writes them.
  expect_identical(readLines(columns), c("a\t1\t1e-04", "NA\tNA\t0.5"))
  expect_identical(rows, 2)
})

test_that("the tile routines refuse inconsistent results and name the file they cannot write", {
  e <- example_tile_results()
  bad <- e$results
  bad$haplotypes <- list(bad$haplotypes[[1]][-1])
  expect_error(.Call(Tova:::r_Tova_tile_methylation, "", "chr1", bad),
               "reads have chains and strands of different number", fixed = TRUE)
  bad <- e$results
  bad$ids <- list()
  expect_error(.Call(Tova:::r_Tova_write_tile_genotypes, tempfile(), "g", "chr1", bad, NULL),
               "the chunks' elements differ in length", fixed = TRUE)
  missing <- file.path(tempfile("none"), "part.bgz")
  expect_error(.Call(Tova:::r_Tova_write_tile_columns, missing, "the part", list(1L), -1L, NULL),
               "cannot write 'the part': No such file or directory", fixed = TRUE)
})

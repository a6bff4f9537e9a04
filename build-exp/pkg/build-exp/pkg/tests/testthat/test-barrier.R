test_that("a failing operation becomes an ordinary R error and the next call works", {
  err <- tryCatch(.Call("r_Tova_locate", "x", 1L, PACKAGE = "Tova"), error = identity)
  expect_s3_class(err, "simpleError")
  expect_identical(conditionMessage(err), "expected an integer vector")
  expect_identical(.Call("r_Tova_locate", 1L, 1L, PACKAGE = "Tova"), 0L)
})

test_that("an operation's error text arrives verbatim, trailing newline included", {
  bam <- file.path(tempdir(), "no-such-file.bam")
  err <- tryCatch(.Call("r_Tova_fetch_reads_info", bam, "chr1", 0L, 10L, PACKAGE = "Tova"),
                  error = identity)
  expect_identical(conditionMessage(err), "Fail to open BAM file.\n")
})

test_that("the seven entry points are exported under their plain names", {
  for (name in c("r_Tova_read_fasta", "r_Tova_fetch_reads", "r_Tova_fetch_reads_info",
                 "r_Tova_compute_chunk_positions", "r_Tova_haplo_fit_filename",
                 "r_Tova_haplo_fit_filename_chunks", "r_Tova_locate")) {
    expect_true(is.loaded(name, PACKAGE = "Tova"), info = name)
  }
})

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

test_that("a .Call with too few or too many arguments is an R error, by name or by symbol", {
  counts <- c(r_Tova_read_fasta = 4L, r_Tova_fetch_reads = 4L, r_Tova_fetch_reads_info = 4L,
              r_Tova_compute_chunk_positions = 5L, r_Tova_haplo_fit_filename = 9L,
              r_Tova_haplo_fit_filename_chunks = 8L, r_Tova_locate = 2L)
  for (name in names(counts)) {
    for (n in c(0L, counts[[name]] - 1L, counts[[name]] + 1L)) {
      args <- c(list(name), rep(list(1L), n), PACKAGE = "Tova")
      expect_error(do.call(.Call, args),
                   sprintf("Incorrect number of arguments (%d), expecting %d for '%s'", n,
                           counts[[name]], name), fixed = TRUE)
    }
  }
  # Found without PACKAGE too, and through the registered symbol.
  expect_identical(.Call("r_Tova_locate", 1L, c(0L, 1L)), 1L)
  routine <- getNativeSymbolInfo("r_Tova_locate", PACKAGE = "Tova")
  expect_identical(routine$numParameters, 2L)
  expect_identical(.Call(routine, 1L, c(0L, 1L)), 1L)
})

# R's evaluator reports a .Call that returns with R's protection stack at
# another depth than it found ("stack imbalance in '.Call'") on the message
# stream; under gctorture a value left unprotected while a result is built is
# collected and the result comes back wrong or the session crashes.

tiny_fixture <- function(dir) {
  fa <- write_fasta(c(chr1 = "ACGTACGTACGTACGTACGT"), file.path(dir, "ref.fa"))
  alt <- write_fasta(c(chr1 = "ATGTATGTATGTATGTATGT"), file.path(dir, "alt.fa"))
  bam <- write_bam(c(sam_header(c(chr1 = 20L)),
                     sam_record("r1", 0, "chr1", 1, "8M", "ACGTACGT", "IIIIIIII"),
                     sam_record("r2", 16, "chr1", 3, "8M", "GTACGTAC", "IIIIIIII"),
                     sam_record("r3", 0, "chr1", 9, "6M", "ACGTAC", "IIIIII")), dir)
  settings <- unclass(Tova:::tova_settings(max_read_length = 10L, min_overlap_length = 1L))
  list(fa = fa, alt = alt, bam = bam, settings = settings)
}

entry_point_calls <- function(f) {
  list(
    read_fasta = quote(.Call("r_Tova_read_fasta", f$fa, "chr1", 2L, 5L, PACKAGE = "Tova")),
    fetch_reads = quote(.Call("r_Tova_fetch_reads", f$bam, "chr1", 0L, 20L, PACKAGE = "Tova")),
    fetch_reads_info = quote(.Call("r_Tova_fetch_reads_info", f$bam, "chr1", 0L, 20L,
                                   PACKAGE = "Tova")),
    compute_chunk_positions = quote(.Call("r_Tova_compute_chunk_positions", f$bam, "chr1",
                                          0L, 20L, 2L, PACKAGE = "Tova")),
    haplo_fit_filename = quote(.Call("r_Tova_haplo_fit_filename", f$bam, f$fa, f$alt, "chr1",
                                     0L, 20L, 1L, 20L, f$settings, PACKAGE = "Tova")),
    haplo_fit_filename_chunks = quote(.Call("r_Tova_haplo_fit_filename_chunks", f$bam, f$fa,
                                            f$alt, list("chr1"), 0L, 20L, 1L, f$settings,
                                            PACKAGE = "Tova")),
    locate = quote(.Call("r_Tova_locate", c(1L, 2L), c(1L, 2L, 3L, 1L, 2L), PACKAGE = "Tova"))
  )
}

# The value of `call`, or the error it raised, plus the messages it printed.
run_call <- function(call, env) {
  value <- NULL
  messages <- capture.output(
    value <- tryCatch(eval(call, env), error = function(e) conditionMessage(e)),
    type = "message")
  list(value = value, messages = messages)
}

test_that("every entry point leaves the protection stack balanced and survives gctorture", {
  dir <- tempfile("bridge")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  f <- tiny_fixture(dir)
  env <- environment()
  calls <- entry_point_calls(f)
  plain <- lapply(calls, run_call, env = env)
  tortured <- local({
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    lapply(calls, run_call, env = env)
  })
  for (name in names(calls)) {
    expect_false(any(grepl("stack imbalance", c(plain[[name]]$messages, tortured[[name]]$messages))),
                 info = name)
    expect_identical(tortured[[name]]$value, plain[[name]]$value, info = name)
  }
  expect_identical(plain$locate$value, c(0L, 3L))
})

test_that("a settings list without names is rejected with a clear error", {
  dir <- tempfile("bridge")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  f <- tiny_fixture(dir)
  err <- tryCatch(.Call("r_Tova_haplo_fit_filename_chunks", f$bam, f$fa, f$alt, list("chr1"),
                        0L, 20L, 1L, unname(f$settings), PACKAGE = "Tova"),
                  error = conditionMessage)
  expect_match(err, "expected a named list", fixed = TRUE)
})

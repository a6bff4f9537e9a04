# Corrupt index files end in R errors instead of killing R, and processes that
# build a missing FASTA index at the same time all read correctly.

copy_example <- function(dir, files) {
  src <- system.file("extdata", package = "Tova")
  ok <- file.copy(file.path(src, files), dir)
  stopifnot(all(ok))
  file.path(dir, files)
}

test_that("a .bai with one byte flipped fails with an R error naming the index", {
  dir <- tempfile("bai")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- copy_example(dir, c("reads.bam", "reads.bam.bai"))
  index <- readBin(files[2], "raw", file.size(files[2]))
  index[44] <- xor(index[44], as.raw(0xf9))  # byte 43 from 0: a chunk count turns negative
  writeBin(index, files[2])
  expected <- paste0("BAM indexing file is corrupt: ", files[2], " (negative chunk count).\n")
  for (op in c("r_Tova_fetch_reads", "r_Tova_fetch_reads_info")) {
    err <- tryCatch(.Call(op, files[1], "chr1", 0L, 3000L, PACKAGE = "Tova"),
                    error = conditionMessage)
    expect_identical(err, expected)
  }
  expect_error(fetch_reads(files[1], "chr1", 0, 3000), "corrupt", fixed = TRUE)
})

test_that("a .fai with a line width of 0 fails with an R error", {
  dir <- tempfile("fai")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fa <- write_fasta(c(chr1 = strrep("ACGT", 750)), file.path(dir, "ref.fa"), index = FALSE)
  writeLines("chr1\t3000\t6\t0\t0", paste0(fa, ".fai"))
  expect_identical(
    tryCatch(.Call("r_Tova_read_fasta", fa, "chr1", 0L, 10L, PACKAGE = "Tova"),
             error = conditionMessage),
    paste0("read_fasta : corrupt index file ", fa, ".fai (line 1: line width 0)"))
})

test_that("R processes started together on an unindexed FASTA file all read it", {
  dir <- tempfile("race")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  seqs <- setNames(rep(strrep("ACGTTGCA", 8), 2000), paste0("s", 1:2000))
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- paste0("x <- tryCatch(Tova::read_fasta(commandArgs(TRUE)[1], 's2000', 56, 8), ",
                 "error = function(e) -1L); cat(x, file = commandArgs(TRUE)[2])")
  for (round in 1:3) {
    fa <- write_fasta(seqs, file.path(dir, paste0("ref", round, ".fa")), index = FALSE)
    outs <- file.path(dir, paste0("out", round, "_", 1:4))
    for (out in outs)
      system2(rscript, c("-e", shQuote(code), shQuote(fa), shQuote(out)), wait = FALSE,
              env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
    deadline <- Sys.time() + 60
    while (!all(file.exists(outs)) && Sys.time() < deadline) Sys.sleep(0.1)
    Sys.sleep(0.2)
    got <- vapply(outs, function(o) paste(readLines(o, warn = FALSE), collapse = ""), "")
    expect_identical(unname(got), rep("3 1 2 4 4 2 1 3", 4))
  }
})

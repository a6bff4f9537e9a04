# The three query entry points on small BAM and FASTA fixtures.

query_fixture <- function(dir) {
  sam <- c(
    sam_header(c(chr1 = 200L, chr2 = 50L)),
    sam_record("first", 0, "chr1", 1, "4M", "ACGT", "!+5?"),        # qualities 0, 10, 20, 30
    sam_record("before", 0, "chr1", 5, "8M", "ACGTNCGT", "IIIIIIII"),  # 4..11
    sam_record("no_seq", 0, "chr1", 13, "5M", "*", "*"),
    sam_record("no_qual", 16, "chr1", 15, "4M", "TTGA", "*"),
    sam_record("unmapped", 4, "chr1", 21, "*", "GGCC", "IIII", mapq = 0),
    sam_record("clipped", 0, "chr1", 23, "2S3M1D2M", "NAACGTA", "IIIIIII"),
    sam_record("after", 0, "chr1", 101, "4M", "ACGT", "IIII"),
    sam_record("other", 0, "chr2", 11, "4M", "ACGT", "IIII"))
  chr1 <- paste0("ACGTNacgtn", "RYKM", strrep("A", 86), "ACGTTGCA", strrep("C", 92))
  list(bam = write_bam(sam, dir),
       fa = write_fasta(c(chr1 = chr1, chr2 = "GGCCAATT"), file.path(dir, "ref.fa")),
       chr1 = chr1)
}

with_fixture <- function(code) {
  dir <- tempfile("queries")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code(query_fixture(dir))
}

q <- c(0.75, 10^(-c(10, 20, 30, 40) / 10))
names(q) <- c("0", "10", "20", "30", "40")
absent <- 0.75  # an unknown quality: no evidence, as a random base

test_that("read_fasta returns base codes of the stretch, clamped to the sequence", {
  with_fixture(function(f) {
    fasta <- function(name, start, length)
      .Call("r_Tova_read_fasta", f$fa, name, as.integer(start), as.integer(length),
            PACKAGE = "Tova")
    expect_identical(fasta("chr1", 0, 14), c(3L, 1L, 2L, 4L, 0L, 3L, 1L, 2L, 4L, 0L, 0L, 0L, 0L, 0L))
    expect_null(attributes(fasta("chr1", 0, 14)))
    expect_identical(fasta("chr1", 100, 8), c(3L, 1L, 2L, 4L, 4L, 2L, 1L, 3L))
    expect_identical(fasta("chr1", 195, 20), rep(1L, 5))  # past the end: 5 of 20
    expect_identical(fasta("chr1", 500, 3), 1L)            # beyond the end: last base
    expect_identical(fasta("chr2", -2, 4), c(2L, 2L))      # negative start clamped to 0
    expect_identical(fasta("chr2", 3, 0), integer(0))
  })
})

test_that("fetch_reads returns bases, error probabilities, 0-based positions and stored lengths", {
  with_fixture(function(f) {
    res <- .Call("r_Tova_fetch_reads", f$bam, "chr1", 0L, 30L, PACKAGE = "Tova")
    expect_identical(names(attributes(res)), "names")
    expect_identical(
      res,
      list(reads = list(c(3L, 1L, 2L, 4L), c(3L, 1L, 2L, 4L, 0L, 1L, 2L, 4L), integer(0),
                        c(0L, 0L, 0L, 0L), c(2L, 2L, 1L, 1L), c(0L, 3L, 3L, 1L, 2L, 4L, 3L)),
           quality = list(unname(q[1:4]), rep(q[["40"]], 8), double(0), rep(absent, 4),
                          rep(q[["40"]], 4), rep(q[["40"]], 7)),
           positions = c(0L, 4L, 12L, 14L, 20L, 22L),
           lengths = c(4L, 8L, 0L, 4L, 4L, 7L)))
    # No base is given more errors than a random base: quality 0 and "*" give 0.75.
    expect_identical(max(unlist(res$quality)), 0.75)
  })
})

test_that("fetch_reads_info returns positions and lengths of the same reads", {
  with_fixture(function(f) {
    info <- .Call("r_Tova_fetch_reads_info", f$bam, "chr1", 10L, 30L, PACKAGE = "Tova")
    expect_identical(info, list(positions = c(4L, 12L, 14L, 20L, 22L),
                                lengths = c(8L, 0L, 4L, 4L, 7L)))
    expect_identical(names(attributes(info)), "names")
  })
})

test_that("a region without reads gives empty results under all names", {
  with_fixture(function(f) {
    for (range in list(c(40L, 100L), c(30L, 10L))) {
      expect_identical(
        .Call("r_Tova_fetch_reads", f$bam, "chr1", range[1], range[2], PACKAGE = "Tova"),
        list(reads = list(), quality = list(), positions = integer(0), lengths = integer(0)))
      expect_identical(
        .Call("r_Tova_fetch_reads_info", f$bam, "chr1", range[1], range[2], PACKAGE = "Tova"),
        list(positions = integer(0), lengths = integer(0)))
    }
  })
})

test_that("the region text names the sequence; a range written in it is ignored", {
  with_fixture(function(f) {
    info <- function(region, start, end)
      .Call("r_Tova_fetch_reads_info", f$bam, region, start, end, PACKAGE = "Tova")
    expect_identical(info("chr1:100-200", 0L, 10L), info("chr1", 0L, 10L))
    expect_identical(info("chr1:100-200", 0L, 10L)$positions, c(0L, 4L))
    expect_identical(info("chr2:1-5", 0L, 50L)$positions, 10L)
  })
})

test_that("every failure message reaches R verbatim", {
  with_fixture(function(f) {
    dir <- dirname(f$bam)
    no_index <- write_bam(sam_header(c(chr1 = 200L)), dir, "no_index.bam", index = FALSE)
    odd <- write_bam(c(sam_header(c(chr1 = 200L)), sam_record("r", 0, "chr1", 1, "3M", "A=T")),
                     dir, "odd.bam")
    message_of <- function(expr) tryCatch({ expr; NA_character_ },
                                          error = function(e) conditionMessage(e))
    for (op in c("r_Tova_fetch_reads", "r_Tova_fetch_reads_info")) {
      call <- function(file, region) .Call(op, file, region, 0L, 100L, PACKAGE = "Tova")
      expect_identical(message_of(call(file.path(dir, "missing.bam"), "chr1")),
                       "Fail to open BAM file.\n")
      expect_identical(message_of(call(no_index, "chr1")), "BAM indexing file is not available.\n")
      expect_identical(message_of(call(f$bam, "chrX")), "Invalid region \n")
    }
    expect_identical(message_of(.Call("r_Tova_fetch_reads", odd, "chr1", 0L, 100L,
                                      PACKAGE = "Tova")),
                     "Error: Unknown 4bit code in bam file")
    fasta <- function(file, name) .Call("r_Tova_read_fasta", file, name, 0L, 5L, PACKAGE = "Tova")
    expect_identical(suppressWarnings(message_of(fasta(file.path(dir, "missing.fa"), "chr1"))),
                     "read_fasta : unable to open file")
    expect_identical(message_of(fasta(f$fa, "chrX")), "read_fasta : unable to fetch region")
  })
})

test_that("a truncated BAM file fails instead of returning fewer reads", {
  dir <- tempfile("truncated")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  n <- 2000
  bases <- strrep("ACGTTGCA", 12)
  sam <- c(sam_header(c(chr1 = 100000L)),
           sam_record(paste0("r", seq_len(n)), 0, "chr1", seq_len(n) * 40, "96M", bases,
                      strrep("I", 96)))
  bam <- write_bam(sam, dir)
  cut <- file.path(dir, "cut.bam")
  size <- file.size(bam)
  writeBin(readBin(bam, "raw", size)[seq_len(size %/% 2)], cut)
  file.copy(paste0(bam, ".bai"), paste0(cut, ".bai"))
  expect_length(.Call("r_Tova_fetch_reads_info", bam, "chr1", 0L, 100000L,
                      PACKAGE = "Tova")$positions, n)
  expect_error(.Call("r_Tova_fetch_reads_info", cut, "chr1", 0L, 100000L, PACKAGE = "Tova"),
               "BAM")
  expect_error(.Call("r_Tova_fetch_reads", cut, "chr1", 0L, 100000L, PACKAGE = "Tova"), "BAM")
})

test_that("wrong R types for any argument give an R error", {
  with_fixture(function(f) {
    good <- list(
      r_Tova_read_fasta = list(f$fa, "chr1", 0L, 5L),
      r_Tova_fetch_reads = list(f$bam, "chr1", 0L, 30L),
      r_Tova_fetch_reads_info = list(f$bam, "chr1", 0L, 30L))
    wrong <- list(NULL, 1.5, TRUE, list("x"), character(0), integer(0), 3L, "7")
    for (op in names(good)) {
      args <- good[[op]]
      expect_silent(do.call(.Call, c(op, args, PACKAGE = "Tova")))
      for (i in seq_along(args)) {
        for (value in wrong) {
          if (identical(class(value), class(args[[i]])) && length(value) > 0) next
          bad <- args
          bad[i] <- list(value)
          expect_error(do.call(.Call, c(op, bad, PACKAGE = "Tova")), label = paste(op, i))
        }
      }
    }
  })
})

test_that("fetch_reads agrees with samtools view on 100,000 reads", {
  dir <- tempfile("many")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  set.seed(7)
  n <- 100000
  pos <- sort(sample.int(999000, n, replace = TRUE))
  len <- sample(c(0L, 30L, 60L, 90L), n, replace = TRUE, prob = c(1, 3, 3, 3))
  cigar <- ifelse(len == 0, "20M", sprintf("5S%dM3D%dM", len %/% 2 - 5, len - len %/% 2))
  seq <- ifelse(len == 0, "*", substring(strrep("ACGTN", 20), 1, len))
  qual <- ifelse(len == 0, "*", substring(strrep("I5+!", 25), 1, len))
  flag <- sample(c(0L, 16L, 4L, 1024L), n, replace = TRUE, prob = c(10, 10, 1, 1))
  cigar[flag == 4L] <- "*"
  sam <- c(sam_header(c(chr1 = 1000000L)),
           sprintf("r%d\t%d\tchr1\t%d\t60\t%s\t*\t0\t0\t%s\t%s", seq_len(n), flag, pos, cigar,
                   seq, qual))
  bam <- write_bam(sam, dir)

  view <- run_samtools(c("view", bam, "chr1:200001-700000"))
  fields <- strsplit(view, "\t", fixed = TRUE)
  expected_pos <- as.integer(vapply(fields, `[[`, "", 4)) - 1L
  expected_len <- vapply(fields, function(x) if (x[10] == "*") 0L else nchar(x[10]), 0L)
  expect_gt(length(view), 40000)

  info <- .Call("r_Tova_fetch_reads_info", bam, "chr1", 200000L, 700000L, PACKAGE = "Tova")
  expect_identical(info, list(positions = expected_pos, lengths = expected_len))
  reads <- .Call("r_Tova_fetch_reads", bam, "chr1", 200000L, 700000L, PACKAGE = "Tova")
  expect_identical(reads$positions, expected_pos)
  expect_identical(reads$lengths, expected_len)
  expect_identical(lengths(reads$reads), expected_len)
  expect_identical(lengths(reads$quality), expected_len)
})

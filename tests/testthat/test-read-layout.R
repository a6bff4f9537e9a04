# Reads laid out by their CIGAR, filtered and joined as mates, through the R
# functions, on small hand-made BAM files over a reference of A and T only
# (so that every read base is a genotype call the bisulfite model reads as is).

extdata <- function(name) system.file("extdata", name, package = "Tova")

layout_fixture <- function(records, length = 600, seed = 3) {
  set.seed(seed)
  ref <- paste(sample(c("A", "T"), length, replace = TRUE), collapse = "")
  dir <- tempfile()
  dir.create(dir)
  fasta <- write_fasta(c(chr1 = ref), file.path(dir, "ref.fa"))
  bases <- function(from, to) substr(ref, from + 1, to + 1)  # 0-based, inclusive
  list(dir = dir, ref = ref, fasta = fasta, bases = bases,
       write = function(records) write_bam(c(sam_header(c(chr1 = length)), records), dir))
}

quals <- function(n) strrep("I", n)

# SAM line of one mate (1-based positions), its mate on the same sequence.
mate_line <- function(name, flag, pos, cigar, mate_pos, seq) {
  paste(name, flag, "chr1", pos, 60, cigar, "=", mate_pos, 0, seq, quals(nchar(seq)), sep = "\t")
}

# Genotype calls of every chain at every position its reads cover, and
# whether each is the reference base.
calls_match_reference <- function(fit, ref) {
  g <- genotype_table(fit)
  g <- g[!is.na(g$reads) & g$reads > 0, ]
  ref_code <- match(strsplit(ref, "")[[1]], c("C", "G", "A", "T")) - 1L
  list(n = nrow(g), wrong = g$position[g$code != ref_code[g$position + 1L]])
}

whole <- function(n = 600) data.frame(seqname = "chr1", start = 0, end = n)

test_that("indels, clips, filtered records and mates give the calls the reads support", {
  f <- layout_fixture()
  b <- f$bases
  copies <- function(prefix, flag, pos, cigar, seq, mapq = 60, n = 4)
    vapply(seq_len(n), function(k) sam_record(sprintf("%s%d", prefix, k), flag, "chr1", pos,
                                              cigar, seq, quals(nchar(seq)), mapq), "")
  # A base that no good read shows, carried by records the filters drop.
  wrong_at <- function(from, to, at) {
    s <- strsplit(b(from, to), "")[[1]]
    s[at - from + 1] <- if (s[at - from + 1] == "A") "T" else "A"
    paste(s, collapse = "")
  }
  records <- c(
    copies("del", 0, 11, "40M1D40M", paste0(b(10, 49), b(51, 90))),
    copies("ins", 16, 21, "40M2I40M", paste0(b(20, 59), "GG", b(60, 99))),
    copies("skip", 0, 61, "20M30N20M", paste0(b(60, 79), b(110, 129))),
    copies("clip", 0, 121, "5S60M5S", paste0("GGGGG", b(120, 179), "GGGGG")),
    copies("hard", 16, 131, "3H50M", b(130, 179)),
    copies("good", 0, 201, "60M", b(200, 259), n = 2),
    copies("dup", 1024, 201, "60M", wrong_at(200, 259, 230)),
    copies("secondary", 256, 201, "60M", wrong_at(200, 259, 230)),
    copies("supplementary", 2048, 201, "60M", wrong_at(200, 259, 230)),
    copies("qcfail", 512, 201, "60M", wrong_at(200, 259, 230)),
    copies("lowmapq", 0, 201, "60M", wrong_at(200, 259, 230), mapq = 5),
    sam_record("noseq", 0, "chr1", 205, "50M", "*", "*"),
    # Overlapping pair (281..330, 311..360), a pair with a gap (401..440,
    # 471..510), and a mate whose partner lies outside the fitted region.
    mate_line("overlap", 99, 281, "50M", 311, b(280, 329)),
    mate_line("overlap", 147, 311, "50M", 281, b(310, 359)),
    mate_line("gap", 99, 401, "40M", 471, b(400, 439)),
    mate_line("gap", 147, 471, "40M", 401, b(470, 509)),
    mate_line("alone", 163, 521, "40M", 2000, b(520, 559)))
  bam <- f$write(records)

  fit <- fit_chunks(bam, f$fasta, f$fasta, whole())
  calls <- calls_match_reference(fit, f$ref)
  expect_gt(calls$n, 400)
  expect_identical(calls$wrong, integer(0))
  counts <- attr(fit, "read_counts")
  expect_identical(unlist(counts[1, c("records", "flag", "mapq", "no_bases", "mates_merged", "reads")],
                          use.names = FALSE),
                   c(48L, 16L, 4L, 1L, 2L, 25L))
  expect_output(print(fit), "48 fetched; dropped 16 by flag, 4 by mapping quality, 1 without bases")
  expect_output(print(fit), "2 joined into one read")

  # As the records stand, the shifted and unfiltered bases give wrong calls
  # (and the record without bases stops the fit).
  expect_error(fit_chunks(bam, f$fasta, f$fasta, whole(), settings = tova_settings(layout = "raw")),
               "Read without bases")
  bam_with_seq <- f$write(records[!grepl("^noseq", records)])
  raw <- fit_chunks(bam_with_seq, f$fasta, f$fasta, whole(),
                    settings = tova_settings(layout = "raw"))
  expect_gt(length(calls_match_reference(raw, f$ref)$wrong), 20)
  expect_null(attr(raw, "read_counts"))
})

test_that("fetch_reads(layout = TRUE) shows the reads as the fit sees them", {
  f <- layout_fixture()
  b <- f$bases
  bam <- f$write(c(
    sam_record("del", 0, "chr1", 11, "4M2D4M", "AAAATTTT", "IIII5555"),
    mate_line("pair", 99, 101, "6M", 105, "AAAAAA"),
    mate_line("pair", 147, 105, "2S6M", 101, "GGATTTTT"),
    sam_record("dup", 1024, "chr1", 201, "4M", "AAAA", "IIII")))
  raw <- fetch_reads(bam, "chr1", 0, 600)
  expect_identical(raw$lengths, c(8L, 6L, 8L, 4L))
  expect_null(attr(raw, "read_counts"))

  laid <- fetch_reads(bam, "chr1", 0, 600, layout = TRUE)
  expect_identical(laid$positions, c(10L, 100L))
  expect_identical(laid$lengths, c(10L, 10L))
  expect_identical(laid$reads[[1]], c(3L, 3L, 3L, 3L, 0L, 0L, 4L, 4L, 4L, 4L))
  expect_equal(laid$quality[[1]][4:7], c(1e-4, 0.75, 0.75, 0.01))
  # Mates overlap at 104..105 (A against A, A against T: no base).
  expect_identical(laid$reads[[2]], c(3L, 3L, 3L, 3L, 3L, 0L, 4L, 4L, 4L, 4L))
  expect_identical(attr(laid, "read_counts")[c("records", "flag", "mates_merged", "reads")],
                   c(records = 4L, flag = 1L, mates_merged = 1L, reads = 2L))

  apart <- fetch_reads(bam, "chr1", 0, 600, layout = TRUE,
                       settings = tova_settings(mates = "reads", min_base_quality = 30,
                                                exclude_flags = 0))
  expect_identical(apart$positions, c(10L, 100L, 104L, 200L))
  expect_identical(apart$reads[[1]], c(3L, 3L, 3L, 3L, 0L, 0L, 0L, 0L, 0L, 0L))
  expect_error(fetch_reads(bam, "chr1", 0, 600, layout = NA), "`layout` must be TRUE or FALSE")
})

test_that("a laid-out read longer than the read model stops the fit; a long fragment stays two reads", {
  f <- layout_fixture()
  b <- f$bases
  spliced <- f$write(sam_record("spliced", 0, "chr1", 11, "20M100N20M",
                                paste0(b(10, 29), b(130, 149)), quals(40)))
  expect_error(fit_chunks(spliced, f$fasta, f$fasta, whole(),
                          settings = tova_settings(max_read_length = 100)),
               "raise `max_read_length`")
  pair <- f$write(c(mate_line("pair", 99, 11, "40M", 101, b(10, 49)),
                    mate_line("pair", 147, 101, "40M", 11, b(100, 139))))
  fit <- fit_chunks(pair, f$fasta, f$fasta, whole(), settings = tova_settings(max_read_length = 100))
  expect_identical(unlist(attr(fit, "read_counts")[1, c("mates_merged", "mates_apart", "reads")],
                          use.names = FALSE), c(0L, 1L, 2L))
  expect_output(print(fit), "0 joined into one read, 1 kept apart")
})

test_that("on reads without indels, clips, flags or pairs the layout changes nothing", {
  bam <- extdata("reads.bam")
  ref <- extdata("reference.fa")
  alt <- extdata("alternative.fa")
  raw <- fetch_reads(bam, "chr1", 0, 3000)
  laid <- fetch_reads(bam, "chr1", 0, 3000, layout = TRUE)
  expect_identical(laid[names(raw)], raw)

  chunks <- plan_chunks(bam, "chr1", 0, 3000, reads_per_chunk = 60,
                        settings = tova_settings(layout = "raw"))
  set.seed(5)
  today <- fit_chunks(bam, ref, alt, chunks, settings = unclass(tova_settings())[1:10],
                      threads = 2)
  set.seed(5)
  layout <- fit_chunks(bam, ref, alt, chunks, threads = 2,
                       settings = tova_settings(alt_differences_only = FALSE,
                                                candidates_all_starts = FALSE))
  expect_identical(unclass(layout)[names(today)], unclass(today)[names(today)])
  expect_identical(sum(attr(layout, "read_counts")$mates_merged), 0L)
})

test_that("plan_chunks() counts every read that overlaps a chunk, as the fit will", {
  bam <- extdata("reads.bam")
  for (size in c(40, 60)) {
    chunks <- plan_chunks(bam, "chr1", 0, 3000, reads_per_chunk = size)
    expect_identical(chunks$start[-1], chunks$end[-nrow(chunks)])
    fetched <- vapply(seq_len(nrow(chunks)), function(k)
      length(fetch_reads(bam, "chr1", chunks$start[k], chunks$end[k], layout = TRUE)$positions),
      integer(1))
    # Every chunk but the last is full: at the example's coverage (10 reads
    # at a position) the reads reaching in from the chunk before leave room
    # for more than half of a chunk of new ones.
    expect_true(all(fetched[-length(fetched)] == size))
    expect_lte(fetched[length(fetched)], size)
  }
  # The raw plan is the earlier one.
  raw <- plan_chunks(bam, "chr1", 0, 3000, reads_per_chunk = 60,
                     settings = tova_settings(layout = "raw"))
  positions <- .Call("r_Tova_compute_chunk_positions", bam, "chr1", 0L, 3000L, 60L,
                     PACKAGE = "Tova")
  expect_identical(raw$end[-nrow(raw)], positions[-c(1, length(positions))])
})

test_that("the layout settings are checked and named in their errors", {
  cases <- list(
    list(quote(tova_settings(layout = "bam")), "setting `layout` must be \"cigar\" or \"raw\""),
    list(quote(tova_settings(mates = TRUE)), "setting `mates` must be \"fragment\" or \"reads\""),
    list(quote(tova_settings(exclude_flags = -1)), "setting `exclude_flags` must be a whole number from 0 to 65535"),
    list(quote(tova_settings(min_mapq = 1.5)), "setting `min_mapq`"),
    list(quote(tova_settings(min_base_quality = 94)), "setting `min_base_quality` must be a whole number from 0 to 93"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  s <- tova_settings()
  expect_identical(s[c("layout", "exclude_flags", "min_mapq", "min_base_quality", "mates")],
                   list(layout = "cigar", exclude_flags = 3844L, min_mapq = 10L,
                        min_base_quality = 0L, mates = "fragment"))
  # The library refuses a value it cannot take even when R's checks are passed by.
  bad <- unclass(s)
  bad$min_mapq <- 300L
  expect_error(.Call("r_Tova_fetch_laid_out_reads", extdata("reads.bam"), "chr1", 0L, 10L, bad,
                     PACKAGE = "Tova"),
               "setting `min_mapq` must be a whole number from 0 to 255", fixed = TRUE)
})

test_that("the laid-out read routines keep R's protection stack balanced under gctorture", {
  f <- layout_fixture()
  bam <- f$write(c(mate_line("pair", 99, 11, "6M", 15, "AAAAAA"),
                   mate_line("pair", 147, 15, "6M", 11, "AAAAAA")))
  settings <- unclass(tova_settings(max_read_length = 50))
  gctorture(TRUE)
  laid <- .Call("r_Tova_fetch_laid_out_reads", bam, "chr1", 0L, 100L, settings, PACKAGE = "Tova")
  plan <- .Call("r_Tova_plan_laid_out_chunks", bam, "chr1", 0L, 100L, 2L, settings,
                PACKAGE = "Tova")
  gctorture(FALSE)
  expect_identical(laid$lengths, 10L)
  expect_identical(laid$read_counts, c(2L, 0L, 0L, 0L, 1L, 0L, 1L))
  expect_identical(plan$positions, c(0L, 100L))
})

test_that("positions a laid-out read shows no base at do not list it among the covering reads", {
  f <- layout_fixture()
  b <- f$bases
  # One joined fragment with a gap (40..49 unread) and a 1-base deletion at 25.
  bam <- f$write(c(mate_line("pair", 99, 11, "15M1D14M", 51, paste0(b(10, 24), b(26, 39))),
                   mate_line("pair", 147, 51, "30M", 11, b(50, 79))))
  fit <- fit_chunks(bam, f$fasta, f$fasta, whole(100), settings = tova_settings(min_overlap_length = 5))
  covered <- seq(fit$chunks_start[1], fit$chunks_end[1])
  n <- lengths(fit$read_id[[1]])
  expect_identical(covered[n == 0L], c(25L, 40:49))
  g <- genotype_table(fit)
  expect_true(all(g$reads[g$position %in% c(25, 40:49)] == 0L))
  m <- methylation_table(fit)
  expect_false(any(m$position %in% c(25, 40:49)))
})

test_that("a huge skip or deletion is refused by its span, a read past the end is clipped", {
  f <- layout_fixture()
  on.exit(unlink(f$dir, recursive = TRUE))
  # On a long sequence 200 million skipped bases would take gigabytes.
  long <- write_bam(c(sam_header(c(chr1 = 250000000L)),
                      sam_record("ok", 0, "chr1", 11, "50M", f$bases(10, 59), quals(50)),
                      sam_record("huge", 0, "chr1", 21, "50M200000000N50M",
                                 paste0(f$bases(20, 69), f$bases(20, 69)), quals(100))),
                    f$dir, name = "long.bam")
  msg <- "a read is longer than the 300 bases the read models cover: raise `max_read_length`"
  expect_error(fetch_reads(long, "chr1", 0, 600, layout = TRUE), msg, fixed = TRUE)
  # A fit refuses such a read as well; its BAM header must agree with the
  # reference, so the skip that reaches past the models is shorter here.
  skipping <- f$write(c(sam_record("ok", 0, "chr1", 11, "50M", f$bases(10, 59), quals(50)),
                        sam_record("long", 0, "chr1", 21, "50M400N50M",
                                   paste0(f$bases(20, 69), f$bases(470, 519)), quals(100))))
  expect_error(fit_region(skipping, f$fasta, NULL, "chr1", 0, 600), msg, fixed = TRUE)

  # 100 bases at 550 of 600: the 50 past the end are no evidence.
  bam <- f$write(c(sam_record("inside", 0, "chr1", 501, "100M", f$bases(500, 599), quals(100)),
                   sam_record("over", 0, "chr1", 551, "100M",
                              paste0(f$bases(550, 599), strrep("A", 50)), quals(100))))
  reads <- fetch_reads(bam, "chr1", 0, 600, layout = TRUE)
  expect_identical(reads$lengths, c(100L, 50L))
  fit <- fit_region(bam, f$fasta, NULL, "chr1", 0, 600)
  expect_identical(max(chains_table(fit)$end), 599L)
  expect_identical(calls_match_reference(fit, f$ref)$wrong, integer(0))
})

test_that("bases of unknown quality are no evidence", {
  f <- layout_fixture()
  on.exit(unlink(f$dir, recursive = TRUE))
  # Reads of the reference bases, with QUAL "*": their bases show nothing,
  # so every call stays the reference's.
  bam <- f$write(c(sam_record("star1", 0, "chr1", 101, "100M", f$bases(100, 199), "*"),
                   sam_record("star2", 16, "chr1", 151, "100M", f$bases(150, 249), "*")))
  reads <- fetch_reads(bam, "chr1", 0, 600, layout = TRUE)
  expect_true(all(unlist(reads$reads) == 0L))
  expect_true(all(unlist(reads$quality) == 0.75))
  fit <- fit_region(bam, f$fasta, NULL, "chr1", 0, 600)
  g <- genotype_table(fit)
  expect_gt(nrow(g), 100)
  ref_code <- match(strsplit(f$ref, "")[[1]], c("C", "G", "A", "T")) - 1L
  expect_identical(g$code, ref_code[g$position + 1L])
})

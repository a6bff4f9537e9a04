# The merge of BGZF parts into one indexed file: the index the library builds
# from the parts' recorded entries answers every query as one that tabix
# builds by reading the merged file.

skip_if_not_installed("Rsamtools")
skip_if_not_installed("GenomicRanges")

# Appends the lines `t` (columns seqname, start, end, text) to the part
# `path` in one writing session, recording its entries with `layout`.
append_part <- function(path, t, layout) {
  columns <- if (identical(layout[2], layout[3])) list(t$seqname, t$start, t$text)
             else list(t$seqname, t$start, t$end, t$text)
  .Call(Tova:::r_Tova_write_tile_columns, path, basename(path), columns, -1L,
        list(entries = Tova:::entries_file(path), layout = layout))
}

# Parts of two sequences: chrA over three parts (one of them written in
# three sessions, one empty), chrB over two; lines of many widths, some
# starting at the same position, some long enough to cross BGZF blocks and a
# few longer than a block.
make_parts <- function(dir, layout) {
  set.seed(3)
  lines <- function(seqname, from, to, n) {
    if (!n) return(data.frame(seqname = character(0), start = integer(0), end = integer(0),
                              text = character(0)))
    start <- sort(from + sample.int(to - from + 1L, n, replace = TRUE) - 1L)
    width <- sample(c(1L, 2L, 40L, 900L, 20000L), n, replace = TRUE, prob = c(4, 3, 2, 1, 0.2))
    pad <- vapply(sample(c(1L, 5L, 3000L, 70000L), n, replace = TRUE,
                         prob = c(5, 3, 1, 0.002)),
                  function(k) strrep("x", k), "")
    data.frame(seqname = seqname, start = start, end = start + width, text = pad,
               stringsAsFactors = FALSE)
  }
  pieces <- list(list(lines("chrA", 0L, 9999L, 3000)),
                 list(lines("chrA", 10000L, 12000L, 500), lines("chrA", 12000L, 30000L, 800),
                      lines("chrA", 30001L, 30001L, 3)),
                 list(lines("chrA", 0L, -1L, 0)),
                 list(lines("chrA", 30002L, 70000L, 4000)),
                 list(lines("chrB", 5L, 16384L, 2000)),
                 list(lines("chrB", 16384L, 40000L, 2000)))
  parts <- file.path(dir, sprintf("part%d.bgz", seq_along(pieces)))
  for (i in seq_along(pieces)) for (t in pieces[[i]]) append_part(parts[i], t, layout)
  parts
}

query_all <- function(path, gr) unname(Rsamtools::scanTabix(Rsamtools::TabixFile(path), param = gr))

test_that("the merged index answers every region as an index tabix builds", {
  layouts <- list(span = list(layout = c(1L, 2L, 3L, 1L),
                              tabix = list(seq = 1L, start = 2L, end = 3L, zeroBased = TRUE)),
                  base = list(layout = c(1L, 2L, 2L, 1L),
                              tabix = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE)))
  for (name in names(layouts)) {
    l <- layouts[[name]]
    dir <- tempfile("merge")
    dir.create(dir)
    parts <- make_parts(dir, l$layout)
    dest <- file.path(dir, "merged.tsv.gz")
    Tova:::concatenate_parts(dest, "#seqname\tstart\tend\ttext", parts, index = l$tabix,
                             layout = l$layout)
    expect_true(file.exists(paste0(dest, ".tbi")))
    # The same file indexed by tabix.
    copy <- file.path(dir, "copy.tsv.gz")
    file.copy(dest, copy)
    do.call(Rsamtools::indexTabix, c(list(file = copy), l$tabix))
    a <- Rsamtools::TabixFile(dest)
    b <- Rsamtools::TabixFile(copy)
    expect_identical(Rsamtools::seqnamesTabix(a), c("chrA", "chrB"))
    expect_identical(Rsamtools::headerTabix(a)[c("indexColumns", "skip", "comment", "header")],
                     Rsamtools::headerTabix(b)[c("indexColumns", "skip", "comment", "header")])
    # Regions at random, at the parts' boundaries and across several parts.
    set.seed(5)
    starts <- c(sample(0:72000, 300, replace = TRUE), 9998, 9999, 10000, 11999, 12000, 30000,
                30001, 30002, 16383, 16384, 0)
    widths <- c(sample(c(1, 2, 10, 500, 5000, 40000), 300, replace = TRUE),
                rep(c(1, 2, 3), length.out = 11))
    seqs <- c(sample(c("chrA", "chrB"), 300, replace = TRUE),
              c(rep("chrA", 8), "chrB", "chrB", "chrA"))
    gr <- GenomicRanges::GRanges(seqs, IRanges::IRanges(starts + 1, starts + widths))
    got <- query_all(dest, gr)
    expect_identical(got, query_all(copy, gr), label = name)
    expect_gt(sum(lengths(got)), 10000)
    # Whole sequences, and the tabix tool on the new index.
    whole <- GenomicRanges::GRanges(c("chrA", "chrB"), IRanges::IRanges(1, 2^29 - 1))
    expect_identical(query_all(dest, whole), query_all(copy, whole))
    expect_identical(sum(lengths(query_all(dest, whole))), 12303L)
    if (nzchar(Sys.which("tabix"))) {
      expect_identical(system2("tabix", c("-l", shQuote(dest)), stdout = TRUE), c("chrA", "chrB"))
      expect_identical(system2("tabix", c(shQuote(dest), "chrA:12001-12100", "chrB:16385-16385"),
                               stdout = TRUE),
                       system2("tabix", c(shQuote(copy), "chrA:12001-12100", "chrB:16385-16385"),
                               stdout = TRUE))
    }
    # The data are the parts' text, with the end blocks of the parts and of
    # their sessions dropped: one end block remains.
    text <- readLines(dest)
    expect_identical(text[-1], unlist(lapply(parts, readLines)))
    expect_true(any(nchar(text) > 65536))
    ends <- function(f) {
      length(grepRaw(Tova:::bgzf_eof, readBin(f, "raw", file.size(f)), all = TRUE, fixed = TRUE))
    }
    expect_identical(vapply(parts, ends, 0L, USE.NAMES = FALSE), c(1L, 3L, 1L, 1L, 1L, 1L))
    expect_identical(ends(dest), 1L)
  }
})

test_that("parts without usable entries are indexed by tabix, and damaged parts are told apart", {
  layout <- c(1L, 2L, 3L, 1L)
  tabix <- list(seq = 1L, start = 2L, end = 3L, zeroBased = TRUE)
  dir <- tempfile("merge")
  dir.create(dir)
  parts <- make_parts(dir, layout)
  good <- file.path(dir, "good.gz")
  Tova:::concatenate_parts(good, NULL, parts, index = tabix, layout = layout)
  gr <- GenomicRanges::GRanges(c("chrA", "chrB", "chrA"),
                               IRanges::IRanges(c(1, 100, 29990), c(10500, 20000, 30010)))
  expected <- query_all(good, gr)
  # Parts of an earlier version have no entries; entries that do not end
  # with their part's size belong to another write of it.
  unlink(Tova:::entries_file(parts[1]))
  cat("\t1\n", file = Tova:::entries_file(parts[4]), append = TRUE)
  expect_identical(.Call(Tova:::r_Tova_tabix_entries_usable, Tova:::entries_file(parts), parts),
                   c(FALSE, TRUE, TRUE, FALSE, TRUE, TRUE))
  for (only in list(parts, parts[-1])) {
    dest <- tempfile(tmpdir = dir, fileext = ".gz")
    Tova:::concatenate_parts(dest, NULL, only, index = tabix, layout = layout)
    if (length(only) == length(parts)) expect_identical(query_all(dest, gr), expected)
    expect_identical(readLines(dest), unlist(lapply(only, readLines)))
  }

  # A part that is not BGZF, and lines out of order.
  broken <- file.path(dir, "broken.bgz")
  writeBin(as.raw(1:100), broken)
  err <- tryCatch(Tova:::concatenate_parts(file.path(dir, "b.gz"), NULL, c(parts[2], broken),
                                           index = tabix, layout = layout),
                  error = function(e) e)
  expect_s3_class(err, "tova_index_error")
  expect_match(conditionMessage(err), "is not BGZF", fixed = TRUE)
  unsorted <- file.path(dir, "unsorted.bgz")
  append_part(unsorted, data.frame(seqname = "chrA", start = c(5L, 3L), end = c(6L, 4L),
                                   text = "x", stringsAsFactors = FALSE), layout)
  expect_false(.Call(Tova:::r_Tova_tabix_entries_usable, Tova:::entries_file(unsorted),
                     unsorted))
  expect_error(Tova:::concatenate_parts(file.path(dir, "u.gz"), NULL, unsorted, index = tabix,
                                        layout = layout),
               class = "tova_index_error")
  expect_identical(list.files(dir, pattern = "^(b|u)[.]gz"), character(0))
  # Sequences that come back after another one.
  err <- tryCatch(Tova:::concatenate_parts(file.path(dir, "r.gz"), NULL, parts[c(5, 2, 6)],
                                           index = tabix, layout = layout),
                  error = function(e) e)
  expect_s3_class(err, "tova_index_error")
  expect_match(conditionMessage(err), "not sorted by sequence and start", fixed = TRUE)
})

test_that("the merge keeps R's protection stack balanced", {
  dir <- tempfile("merge")
  dir.create(dir)
  part <- file.path(dir, "p.bgz")
  layout <- c(1L, 2L, 2L, 1L)
  gctorture(TRUE)
  append_part(part, data.frame(seqname = "c", start = 1:3, text = "t", stringsAsFactors = FALSE),
              layout)
  ok <- .Call(Tova:::r_Tova_tabix_entries_usable, Tova:::entries_file(part), part)
  bytes <- .Call(Tova:::r_Tova_merge_bgzf_parts, file.path(dir, "m.gz"), "m", "#h\n", part,
                 Tova:::entries_file(part), layout, file.path(dir, "m.gz.tbi"))
  gctorture(FALSE)
  expect_true(ok)
  expect_identical(bytes, as.numeric(file.size(file.path(dir, "m.gz"))))
  expect_identical(readLines(file.path(dir, "m.gz")), c("#h", "c\t1\tt", "c\t2\tt", "c\t3\tt"))
  expect_identical(Rsamtools::scanTabix(file.path(dir, "m.gz"),
                                        param = GenomicRanges::GRanges("c:3-3"))[[1]],
                   "c\t2\tt")
})

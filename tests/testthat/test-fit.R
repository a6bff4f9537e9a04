# The two fit operations through their entry points, on the bundled example
# (simulated: two haplotypes of chr1, 3000 bases, 300 bisulfite-like reads of
# 100 bases from both strands, with the truth beside them).

extdata <- function(name) system.file("extdata", name, package = "Tova")

# The ten settings of every list, without the optional keys: the entry
# points' own contract.
only_ten <- function(settings = tova_settings()) unclass(settings)[1:10]

fit_region_call <- function(start, end, chunk_size, threads = 1L, settings = only_ten(),
                            bam = extdata("reads.bam"), ref = extdata("reference.fa"),
                            alt = extdata("alternative.fa")) {
  .Call("r_Tova_haplo_fit_filename", bam, ref, alt, "chr1", as.integer(start), as.integer(end),
        as.integer(threads), as.integer(chunk_size), unclass(settings), PACKAGE = "Tova")
}

fit_chunks_call <- function(starts, ends, threads = 1L, settings = only_ten(),
                            seqnames = rep("chr1", length(starts)), bam = extdata("reads.bam"),
                            ref = extdata("reference.fa"), alt = extdata("alternative.fa")) {
  .Call("r_Tova_haplo_fit_filename_chunks", bam, ref, alt, as.list(seqnames),
        as.integer(starts), as.integer(ends), as.integer(threads), unclass(settings),
        PACKAGE = "Tova")
}

result_names <- c("offset", "number_of_chunks", "chunks_start", "chunks_end", "read_id",
                  "haplotypes", "strands", "genotypes", "chain_start", "chain_end")
per_chunk <- result_names[5:10]

example_reads <- function() utils::read.delim(extdata("reads.tsv"), stringsAsFactors = FALSE)

# Reads that the query [start, end) returns, in file order.
reads_in <- function(reads, start, end) {
  reads[reads$position < end & reads$position + reads$length > start, ]
}

expect_empty_chunk <- function(fit, i) {
  for (key in per_chunk) expect_length(fit[[key]][[i]], 0)
}

# Warnings raised by expr, in order, and its value.
collect_warnings <- function(expr) {
  texts <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    texts <<- c(texts, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = texts)
}

error_text <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

test_that("a region is cut into equal chunks; a chunk without reads keeps its plan", {
  fit <- fit_region_call(1000, 3499, 1000, threads = 2)
  expect_identical(names(fit), result_names)
  expect_identical(fit$offset, 1000L)
  expect_identical(fit$number_of_chunks, 3L)
  for (key in per_chunk) expect_length(fit[[key]], 3)
  # The reads reach past 1999 and start before 2000; the last read ends before 2999.
  last_read_end <- with(reads_in(example_reads(), 2000, 2999), max(position + length - 1L))
  expect_identical(fit$chunks_start, c(1000L, 2000L, 3000L))
  expect_identical(fit$chunks_end, c(1999L, min(2999L, last_read_end), 3499L))
  expect_empty_chunk(fit, 3)
  expect_gt(length(fit$haplotypes[[1]]), 50)

  one <- fit_chunks_call(5000, 5100)
  expect_identical(one$number_of_chunks, 1L)
  expect_identical(c(one$offset, one$chunks_start, one$chunks_end), c(5000L, 5000L, 5100L))
  expect_empty_chunk(one, 1)
})

test_that("a chunk list keeps its order; the offset is the smallest start", {
  fit <- fit_chunks_call(c(5000, 100, 2000), c(5100, 200, 2100))
  expect_identical(fit$offset, 100L)
  expect_identical(fit$chunks_start, c(5000L, 100L, 2000L))
  expect_identical(fit$chunks_end, c(5100L, 200L, 2100L))
  expect_empty_chunk(fit, 1)
  reads <- example_reads()
  expect_length(fit$haplotypes[[2]], nrow(reads_in(reads, 100, 200)))
  expect_length(fit$haplotypes[[3]], nrow(reads_in(reads, 2000, 2100)))
})

# Checks a fit of simulated reads of 100 bases against the simulation's
# reads and truth, chunk by chunk (`planned`: first and last position of
# each planned chunk), and returns how well it agrees: the share of close
# pairs of reads of one haplotype and strand that share a chain, the share
# of reads in the majority haplotype of their chain, the share of reads on
# their chain's strand, and the share of called bases and of marked states
# that match the truth.
truth_agreement <- function(fit, reads, truth, planned) {
  shared <- pairs <- pure <- strand_ok <- n_reads <- 0
  base_ok <- base_n <- state_ok <- state_n <- 0
  for (i in seq_len(nrow(planned))) {
    rd <- reads_in(reads, planned[i, 1], planned[i, 2])
    h <- fit$haplotypes[[i]]
    expect_length(h, nrow(rd))
    expect_length(fit$strands[[i]], nrow(rd))
    first <- fit$chunks_start[i]
    expect_length(fit$read_id[[i]], fit$chunks_end[i] - first + 1L)
    last <- rd$position + rd$length - 1L
    for (k in seq(1, length(fit$read_id[[i]]), by = 37)) {
      p <- first + k - 1L
      expect_identical(fit$read_id[[i]][[k]], which(rd$position <= p & p <= last) - 1L)
    }
    ids <- sort(unique(h))
    expect_identical(fit$chain_start[[i]], vapply(ids, function(id) rd$position[match(id, h)], 0L))
    expect_identical(fit$chain_end[[i]], vapply(ids, function(id) max(last[h == id]), 0L))
    expect_identical(lengths(fit$genotypes[[i]]),
                     fit$chain_end[[i]] - fit$chain_start[[i]] + 1L)

    # Reads of one haplotype and strand that overlap by half a read or more.
    same_source <- outer(rd$haplotype, rd$haplotype, "==") & outer(rd$strand, rd$strand, "==")
    overlap <- outer(rd$position, rd$position, function(a, b) 100L - abs(a - b))
    close <- same_source & overlap >= 50 & upper.tri(same_source)
    pairs <- pairs + sum(close)
    shared <- shared + sum(outer(h, h, "==")[close])

    for (k in seq_along(ids)) {
      members <- which(h == ids[k])
      major <- as.integer(names(which.max(table(rd$haplotype[members]))))
      pure <- pure + sum(rd$haplotype[members] == major)
      strand <- fit$strands[[i]][members[1]]
      strand_ok <- strand_ok + sum(rd$strand[members] == strand)
      n_reads <- n_reads + length(members)
      covered <- sort(unique(unlist(lapply(members, function(m) rd$position[m] + 0:99))))
      t <- truth[truth$haplotype == major, ][match(covered, truth$position[truth$haplotype == major]), ]
      called <- fit$genotypes[[i]][[k]][covered - fit$chain_start[[i]][k] + 1L]
      base_ok <- base_ok + sum(called %% 4L == t$code %% 4L)
      base_n <- base_n + length(covered)
      # The marked state shows on C of forward reads and on G of reverse reads.
      shows_state <- t$base == if (strand == 0L) "C" else "G"
      state_ok <- state_ok + sum(called[shows_state] == t$code[shows_state])
      state_n <- state_n + sum(shows_state)
    }
  }
  c(shared = shared / pairs, pure = pure / n_reads, strand = strand_ok / n_reads,
    base = base_ok / base_n, state = state_ok / state_n)
}

expect_agreement_above <- function(agreement, minimum) {
  for (key in names(minimum)) {
    expect_gt(agreement[[key]], minimum[[key]], label = key, expected.label = minimum[[key]])
  }
}

test_that("the fit groups reads into chains and calls the simulated genotypes", {
  set.seed(1)
  fit <- fit_region_call(0, 2999, 1000, threads = 4)
  truth <- utils::read.delim(extdata("truth.tsv"), stringsAsFactors = FALSE)
  planned <- cbind(c(0, 1000, 2000), c(999, 1999, 2999))
  agreement <- truth_agreement(fit, example_reads(), truth, planned)
  # Measured on this example: 0.945, 0.876, 1.000, 0.999 and 0.982.
  expect_agreement_above(agreement,
                         c(shared = 0.85, pure = 0.8, strand = 0.95, base = 0.98, state = 0.95))
})

test_that("at 30x, where many chains meet at a position, the fit keeps its accuracy", {
  simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("deep")
  on.exit(unlink(out, recursive = TRUE))
  files <- sim$simulate_reads(out, seed = 5, length = 20000, reads = 6000, snps = 50)
  set.seed(1)
  fit <- fit_region_call(0, 19999, 1000, threads = 2, bam = files[["bam"]],
                         ref = files[["reference"]], alt = files[["alternative"]])
  reads <- utils::read.delim(files[["reads"]], stringsAsFactors = FALSE)
  truth <- utils::read.delim(files[["truth"]], stringsAsFactors = FALSE)
  planned <- cbind(seq(0, 19000, 1000), seq(999, 19999, 1000))
  agreement <- truth_agreement(fit, reads, truth, planned)
  # Measured: 0.936, 0.865, 1.000, 0.9995 and 0.978.
  expect_agreement_above(agreement,
                         c(shared = 0.9, pure = 0.83, strand = 0.99, base = 0.995, state = 0.96))
})

test_that("results do not depend on the thread count and follow set.seed()", {
  # The whole example in 30 chunks of unequal read counts: on several
  # threads they start in another order than on one.
  fit_with <- function(threads, seed) {
    set.seed(seed)
    fit_region_call(0, 2999, 100, threads = threads)
  }
  reference <- fit_with(1, 7)
  expect_identical(fit_with(8, 7), reference)
  expect_identical(fit_with(0, 7), reference)
  expect_identical(fit_with(1, 7), reference)
})

test_that("the hard-limit warning is raised once for one read over the limit", {
  n <- nrow(reads_in(example_reads(), 100, 200))
  over <- collect_warnings(fit_chunks_call(100, 200, settings = tova_settings(reads_hard_limit = n - 1)))
  expect_identical(over$warnings, sprintf(paste0(
    "%d reads are covering chunk (position: 100 : 200) this exceeds the hard limit. ",
    "Only the first %d reads are used."), n, n - 1L))
  expect_length(over$value$haplotypes[[1]], n - 1L)
  # Turned into an error, the warning leaves by a long jump; the next fit still works.
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(fit_chunks_call(100, 200, settings = tova_settings(reads_hard_limit = n - 1)),
               "converted from warning")
  options(old)
  exact <- collect_warnings(fit_chunks_call(100, 200, settings = tova_settings(reads_hard_limit = n)))
  expect_identical(exact$warnings, character(0))
  expect_length(exact$value$haplotypes[[1]], n)
})

test_that("the progress bar is drawn only when verbose", {
  quiet <- capture.output(fit <- fit_chunks_call(c(100, 5000), c(160, 5100)), type = "message")
  expect_identical(quiet, character(0))
  loud <- capture.output(fit <- fit_chunks_call(c(100, 5000), c(160, 5100),
                                                settings = tova_settings(verbose = TRUE)),
                         type = "message")
  # The chunk without reads counts too: the bar is complete.
  expect_identical(loud, c("0%   10   20   30   40   50   60   70   80   90   100%",
                           "[----|----|----|----|----|----|----|----|----|----|",
                           paste0(strrep("*", 50), "|")))
})

test_that("failures end the fit with their message, and the next fit works", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE))
  settings <- tova_settings(verbose = TRUE)
  missing <- file.path(dir, "missing")

  # Settings are read before any file is opened.
  no_ref_prior <- unclass(settings)[names(settings) != "ref_prior"]
  expect_identical(error_text(.Call("r_Tova_haplo_fit_filename", missing, missing, missing,
                                    "chr1", 0L, 100L, 1L, 50L, no_ref_prior, PACKAGE = "Tova")),
                   "Missing configuration parameter : ref_prior")
  expect_identical(error_text(.Call("r_Tova_haplo_fit_filename_chunks", missing, missing, missing,
                                    list("chr1"), 0L, 100L, 1L, no_ref_prior, PACKAGE = "Tova")),
                   "Missing configuration parameter : ref_prior")

  # A missing reference fails before the run starts: no progress bar.
  bar <- capture.output(
    msg <- error_text(fit_chunks_call(100, 200, settings = settings, ref = missing)),
    type = "message")
  expect_identical(msg, "read_fasta : unable to open file")
  expect_false(any(grepl("[----|", bar, fixed = TRUE)))

  expect_identical(error_text(fit_chunks_call(100, 200, bam = missing)), "Fail to open BAM file.\n")

  # A reference that ends at 2500: chunks past it fail, on four threads too.
  ref <- readLines(extdata("reference.fa"))
  write_fasta(c(chr1 = substr(paste(ref[-1], collapse = ""), 1, 2500)), file.path(dir, "short.fa"))
  short <- file.path(dir, "short.fa")
  expect_identical(error_text(fit_chunks_call(2400, 2600, ref = short)), "Problem with refGenom")
  starts <- seq(0, 2800, by = 400)
  capture.output(
    msg <- error_text(fit_chunks_call(starts, starts + 150, threads = 4, settings = settings,
                                      ref = short)),
    type = "message")
  expect_identical(msg, "Problem with refGenom")

  # Nothing of the failed fit is left behind.
  capture.output(fit <- fit_chunks_call(c(100, 400), c(150, 450), threads = 4, settings = settings),
                 type = "message")
  expect_identical(fit$number_of_chunks, 2L)
  expect_gt(length(fit$haplotypes[[2]]), 0)
})

test_that("an interrupt returns the finished chunks and skips the others", {
  # An elapsed-time limit makes R's interrupt check, polled by the progress
  # monitor on thread 0, report an interrupt. The fit has far more work than
  # the limit allows, so it is stopped early.
  starts <- seq(0L, 2900L, by = 10L)
  ends <- starts + 100L
  fit <- NULL
  # Built before the limit starts; the plain engine keeps the fit long.
  settings <- tova_settings(verbose = FALSE, engine = "plain")
  capture.output(tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    fit <- fit_chunks_call(starts, ends, settings = settings)
    setTimeLimit()
  }, error = function(e) setTimeLimit()), type = "message")
  expect_identical(fit$number_of_chunks, length(starts))
  done <- lengths(fit$haplotypes) > 0
  # On one thread the chunk running at the interrupt finishes; later ones are skipped.
  expect_true(done[1])
  expect_false(all(done))
  expect_identical(done, seq_along(done) <= sum(done))
  skipped <- which(!done)
  expect_identical(fit$chunks_start[skipped], starts[skipped])
  expect_identical(fit$chunks_end[skipped], ends[skipped])
  for (i in skipped[1:3]) expect_empty_chunk(fit, i)
  # The list is marked: which chunks were fitted, and the R error met while polling.
  info <- attr(fit, "interrupted")
  expect_identical(info$chunk_status > 0L, done)
  expect_identical(info$chunk_status[sum(done)], 2L)
  expect_s3_class(info$condition, "error")
  expect_identical(conditionMessage(info$condition), "reached elapsed time limit")
  expect_null(attr(fit_chunks_call(100, 200), "interrupted"))
})

test_that("the fit keeps R's protection stack balanced under gctorture", {
  # Arguments are made first: only the entry point runs under torture.
  args <- list(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
               list("chr1", "chr1"), c(20L, 5000L), c(22L, 5010L), 1L,
               unclass(tova_settings(max_read_length = 100)))
  gctorture(TRUE)
  fit <- do.call(.Call, c("r_Tova_haplo_fit_filename_chunks", args, PACKAGE = "Tova"))
  gctorture(FALSE)
  # The read layout of tova_settings() adds the per-chunk read counts, its
  # base_counts key the chains' own bases, its haplotype_blocks key the blocks.
  expect_identical(names(fit), c(result_names, "read_counts", "base_counts", "block",
                                 "haplotype", "blocks"))
  expect_identical(fit$blocks$alleles, rep(list(character(0)), length(fit$blocks$block)))
  expect_identical(dim(fit$read_counts), c(2L, 7L))
  expect_identical(lapply(fit$base_counts[[1]], dim),
                   lapply(fit$genotypes[[1]], function(g) c(length(g), 4L)))
  expect_identical(colnames(fit$base_counts[[1]][[1]]), c("C", "G", "A", "T"))
  expect_identical(fit$base_counts[[2]], list())
  expect_identical(fit$chunks_end, c(22L, 5010L))
  expect_length(fit$read_id[[1]], 3L)
  expect_length(fit$haplotypes[[1]], nrow(reads_in(example_reads(), 20, 22)))
  expect_empty_chunk(fit, 2)
})

test_that("an interrupted fit is marked with the protection stack balanced under gctorture", {
  args <- list(extdata("reads.bam"), extdata("reference.fa"), extdata("alternative.fa"),
               list("chr1", "chr1", "chr1"), c(20L, 100L, 5000L), c(40L, 120L, 5010L), 1L,
               unclass(tova_settings(max_read_length = 100, verbose = FALSE)))
  # Under torture the fit reaches its first interrupt poll long after 1 ms;
  # R's own code checks the limit only every thousand evaluations.
  setTimeLimit(elapsed = 0.001, transient = TRUE)
  gctorture(TRUE)
  fit <- do.call(.Call, c("r_Tova_haplo_fit_filename_chunks", args, PACKAGE = "Tova"))
  gctorture(FALSE)
  setTimeLimit()
  info <- attr(fit, "interrupted")
  expect_identical(names(info), c("chunk_status", "condition"))
  expect_identical(conditionMessage(info$condition), "reached elapsed time limit")
  expect_identical(sort(info$chunk_status), c(0L, 0L, 2L))
  expect_identical(fit$number_of_chunks, 3L)
})

test_that("an R error while drawing the seed ends the fit as an R error, and the next fit works", {
  had_seed <- exists(".Random.seed", envir = globalenv())
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  # A seed of the wrong type is a warning of R's generator; as an error it
  # leaves the fit by a long jump from inside the seed draw.
  assign(".Random.seed", "not a seed", envir = globalenv())
  old <- options(warn = 2)
  expect_error(fit_chunks_call(100, 200), "Random.seed")
  options(old)
  rm(".Random.seed", envir = globalenv())
  fit <- fit_chunks_call(100, 200)
  expect_identical(names(fit), result_names)
  expect_gt(length(fit$haplotypes[[1]]), 0)
})

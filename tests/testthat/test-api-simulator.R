# The simulator lives in tools/ of the source tree; the bundled example and
# the measured agreement of the defaults depend on what it writes.
simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")

test_that("simulated reads show the bisulfite states of their haplotype and strand", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  out <- tempfile("sim")
  files <- sim$simulate_reads(out, seed = 3, length = 400, reads = 60, read_length = 50,
                              snps = 3, conversion = 1, min_quality = 40, max_quality = 40)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  ref <- read_fasta(files$reference, "chr1", 0, 400)
  alt <- read_fasta(files$alternative, "chr1", 0, 400)
  expect_identical(sum(ref != alt), 3L)
  expect_identical(truth$code %% 4L + 1L, match(truth$base, c("C", "G", "A", "T")))
  # The BAM holds the reads of reads.tsv, in the same order.
  got <- fetch_reads(files$bam, "chr1", 0, 400)
  expect_identical(got$positions, reads$position)
  # Without conversion failures, each base is what the read's haplotype and
  # strand imply, apart from the rare error at phred 40.
  expected <- mapply(function(pos, strand, hap) {
    t <- truth[truth$haplotype == hap, ][pos + 1:50, ]
    b <- t$base
    if (strand == 0) b[b == "C" & t$marked == 0] <- "T" else b[b == "G" & t$marked == 0] <- "A"
    paste(b, collapse = "")
  }, reads$position, reads$strand, reads$haplotype)
  mismatches <- sum(mapply(function(a, b) sum(strsplit(a, "")[[1]] != strsplit(b, "")[[1]]),
                           expected, reads$sequence))
  expect_lte(mismatches, 3)
  again <- sim$simulate_reads(tempfile("sim"), seed = 3, length = 400, reads = 60,
                              read_length = 50, snps = 3, conversion = 1,
                              min_quality = 40, max_quality = 40)
  expect_identical(readLines(again$reads), readLines(files$reads))
})

test_that("a simulated library has proper pairs, indels in their CIGARs, duplicates and low-MAPQ reads", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  files <- sim$simulate_reads(tempfile("lib"), seed = 4, length = 1500, reads = 40,
                              read_length = 60, conversion = 1, min_quality = 40,
                              max_quality = 40, paired = TRUE, fragment_min = 80,
                              fragment_max = 200, indel_rate = 0.02, duplicates = 0.1,
                              low_mapq = 0.1)
  records <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  expect_identical(nrow(records), 40L * 2L + 4L * 2L + 4L)
  expect_identical(sum(bitwAnd(records$flag, 1024L) > 0), 8L)
  expect_identical(sum(records$mapq < 10), 4L)
  expect_true(all(records$flag[records$mapq >= 10] %in% c(99, 147, 163, 83, 99 + 1024,
                                                          147 + 1024, 163 + 1024, 83 + 1024)))
  expect_gt(sum(grepl("[ID]", records$cigar)), 10)
  # Laid out by their CIGARs, the reads (each mate its own read, duplicates
  # kept, mis-mapped reads dropped) show their haplotype's converted bases.
  s <- tova_settings(mates = "reads", exclude_flags = 0)
  laid <- fetch_reads(files$bam, "chr1", 0, 1500, layout = TRUE, settings = s)
  expect_identical(attr(laid, "read_counts")[["mapq"]], 4L)
  good <- records[records$mapq >= 10, ]
  good <- good[order(good$position, match(good$name, good$name)), ]
  codes <- c("C", "G", "A", "T")
  wrong <- 0L
  shown <- 0L
  for (k in seq_along(laid$positions)) {
    at <- laid$positions[k] + seq_along(laid$reads[[k]]) - 1L
    known <- laid$reads[[k]] != 0L
    # The read's record: the good record at this position whose bases match best.
    cand <- good[good$position == laid$positions[k], ]
    score <- vapply(seq_len(nrow(cand)), function(j) {
      t <- truth[truth$haplotype == cand$haplotype[j], ][at + 1L, ]
      b <- t$base
      if (cand$strand[j] == 0) b[b == "C" & t$marked == 0] <- "T" else b[b == "G" & t$marked == 0] <- "A"
      sum(codes[laid$reads[[k]][known]] != b[known])
    }, integer(1))
    wrong <- wrong + min(score)
    shown <- shown + sum(known)
  }
  expect_lt(wrong / shown, 0.002)
  raw <- fetch_reads(files$bam, "chr1", 0, 1500)
  expect_identical(length(raw$positions), nrow(records))
})

test_that("simulated allele-specific methylation: per-haplotype levels in the regions, one state elsewhere, truth files", {
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  files <- sim$simulate_reads(tempfile("asm"), seed = 7, length = 3000, reads = 300, snps = 6,
                              conversion = 1, min_quality = 40, max_quality = 40,
                              paired = TRUE, asm_regions = 2, asm_width = 400,
                              asm_levels = c(0.8, 0.1), marked_flip = 0.1)
  asm <- utils::read.delim(files$asm)
  snps <- utils::read.delim(files$snps, stringsAsFactors = FALSE)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  expect_gt(sum(asm$asm), 10)
  expect_true(all(asm$level_1[asm$asm == 1] == 0.8 & asm$level_2[asm$asm == 1] == 0.1))
  expect_identical(asm$level_1[asm$asm == 0], asm$level_2[asm$asm == 0])
  expect_true(all(asm$level_1[asm$asm == 0] %in% c(0.1, 0.9, 0.5)))
  # The het SNPs, phased: haplotype 2 carries the alternative base.
  alt <- read_fasta(files$alternative, "chr1", 0, 3000)
  expect_identical(nrow(snps), 6L)
  expect_identical(match(snps$haplotype_2, c("C", "G", "A", "T")), alt[snps$position + 1L])
  expect_true(all(snps$genotype == "0|1" & snps$novel == 0L))
  # Forward reads at the regions' Cs: each haplotype near its level.
  fwd <- reads[reads$strand == 0L, ]
  seen <- do.call(rbind, lapply(seq_len(nrow(fwd)), function(k) {
    at <- asm$position[asm$asm == 1 & asm$position >= fwd$position[k] &
                         asm$position < fwd$position[k] + 100L]
    if (!length(at) || grepl("[ID]", fwd$cigar[k])) return(NULL)
    data.frame(h = fwd$haplotype[k], b = substring(fwd$sequence[k], at - fwd$position[k] + 1L,
                                                   at - fwd$position[k] + 1L))
  }))
  level <- vapply(1:2, function(h) mean(seen$b[seen$h == h] == "C"), 0)
  expect_equal(level, c(0.8, 0.1), tolerance = 0.08)
})

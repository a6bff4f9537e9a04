# Measures the haplotype blocks of a fit (setting haplotype_blocks).
#
# Usage (from the source package, with Tova installed):
#   Rscript tools/measure_blocks.R [--real DIR] [--length 20000] [--seed 1]
#       [--marked-flip 0] [--library 1] [--linking 0] [--asm-regions 0] [--asm-width 400]
#       [--asm-levels 0.9,0.1]
#
# On simulated libraries (tools/simulate_reads.R: paired fragments, every SNP
# heterozygous) at 5, 10, 20 and 40x: switch error rate between consecutive
# true heterozygous sites of a block, sites reported that are not
# heterozygous, block N50 (bases; of the chains' spans, and of the first to
# last site) against the median chunk width, haplotype-strand groups
# (blocks x haplotypes x strands) per deep position, and the time of the fit
# with and without blocks (the difference is within the machine's noise
# when the step is small: compare several runs). With --real, the same
# groups and time on a real data set (reads.bam, reference.fa) and its sites.
# With --asm-regions N, simulated allele-specific methylation instead: at
# each depth a fit without and one with the settings key methylation_linking,
# and for each the share of the truly allele-specific CpGs with q < 0.05 in
# asm_table(), the false share (q < 0.05 among the non-allele-specific CpGs
# tested), the chains placed by methylation and the groups per deep position.
suppressPackageStartupMessages(library(Tova))

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  k <- match(paste0("--", name), args)
  if (is.na(k)) default else args[k + 1L]
}
real_dir <- opt("real", "")
len <- as.integer(opt("length", "20000"))
seed <- as.integer(opt("seed", "1"))
marked_flip <- as.numeric(opt("marked-flip", "0"))
# The simulator's library mode (paired fragments) has no per-read
# methylation noise: --library 0 draws single reads, where --marked-flip
# applies.
library_mode <- opt("library", "1") != "0"

# The settings key methylation_linking in the fits with blocks (--linking 1: on).
linking_on <- opt("linking", "0") != "0"
asm_regions <- as.integer(opt("asm-regions", "0"))
asm_width <- as.integer(opt("asm-width", "400"))
asm_levels <- as.numeric(strsplit(opt("asm-levels", "0.9,0.1"), ",")[[1]])

settings_for <- function(blocks, linking = FALSE) {
  s <- tova_settings(candidates_all_starts = TRUE, alt_differences_only = TRUE,
                     haplotype_blocks = blocks)
  if (!blocks) s$haplotype_blocks <- NULL
  if (!is.null(s$methylation_linking)) s$methylation_linking <- linking
  s
}

# Fits three times with and three times without blocks on one thread; the
# fit with blocks and the two shortest times.
timed_fits <- function(bam, ref, alt, chunks) {
  times <- c(with = Inf, without = Inf)
  fit <- NULL
  for (rep in 1:3) {
    for (blocks in c(TRUE, FALSE)) {
      set.seed(1)
      t <- system.time(f <- suppressWarnings(
        fit_chunks(bam, ref, alt, chunks, settings = settings_for(blocks, linking_on),
                   threads = 1)))[["elapsed"]]
      key <- if (blocks) "with" else "without"
      times[key] <- min(times[key], t)
      if (blocks) fit <- f
    }
  }
  list(fit = fit, times = times)
}

n50 <- function(x) {
  if (!length(x)) return(NA_real_)
  x <- sort(x, decreasing = TRUE)
  x[which(cumsum(x) >= sum(x) / 2)[1]]
}

# Per position with at least `min_depth` reads: the distinct (block,
# haplotype, strand) among the chains covering it, counted over the chunk
# owning the position.
groups_per_deep_position <- function(fit, min_depth) {
  out <- integer(0)
  for (i in seq_len(fit$number_of_chunks)) {
    ids <- fit$read_id[[i]]
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    chain <- match(h, sort(unique(h)))
    strand <- Tova:::chain_strands(fit, i)
    key <- paste(fit[["block"]][[i]], fit[["haplotype"]][[i]], strand)
    deep <- lengths(ids) >= min_depth
    out <- c(out, vapply(ids[deep], function(r) length(unique(key[chain[r + 1L]])), 1L))
  }
  out
}

chains_per_deep_position <- function(fit, min_depth) {
  out <- integer(0)
  for (i in seq_len(fit$number_of_chunks)) {
    ids <- fit$read_id[[i]]
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    deep <- lengths(ids) >= min_depth
    out <- c(out, vapply(ids[deep], function(r) length(unique(h[r + 1L])), 1L))
  }
  out
}

switches <- function(fit, truth) {
  t1 <- truth[truth$haplotype == 1, ]
  t2 <- truth[truth$haplotype == 2, ]
  het <- t1$position[t1$base != t2$base]
  b <- fit$blocks
  n_pairs <- 0
  n_switch <- 0
  n_sites <- 0
  n_false <- 0
  for (k in seq_along(b$block)) {
    s <- b$sites[[k]]
    if (!length(s)) next
    a1 <- substr(b$alleles[[k]], 1, 1)
    true_site <- s %in% het
    n_sites <- n_sites + length(s)
    n_false <- n_false + sum(!true_site)
    phase <- a1[true_site] == t1$base[match(s[true_site], t1$position)]
    if (length(phase) > 1) {
      n_pairs <- n_pairs + length(phase) - 1
      n_switch <- n_switch + sum(phase[-1] != phase[-length(phase)])
    }
  }
  c(het = length(het), sites = n_sites, false_sites = n_false, pairs = n_pairs,
    switches = n_switch, switch_rate = if (n_pairs) n_switch / n_pairs else NA)
}

sim <- new.env()
sys.source(file.path("tools", "simulate_reads.R"), envir = sim)

# Allele-specific methylation found by asm_table() against asm.tsv.
asm_shares <- function(fit, asm) {
  a <- asm_table(fit, min_difference = 0)
  tested <- asm$position %in% a$cpg
  called <- asm$position %in% a$cpg[!is.na(a$q_value) & a$q_value < 0.05]
  c(true_share = mean(called[asm$asm == 1L]),
    false_share = if (any(tested & asm$asm == 0L)) mean(called[tested & asm$asm == 0L]) else NA,
    false_calls = sum(called & asm$asm == 0L), tested_non_asm = sum(tested & asm$asm == 0L))
}

# With single reads (--library 0, reads.tsv in file order), each chain's
# simulated haplotype (its reads' majority); per block, the simulated
# haplotype of each block haplotype (the majority over its allele-phased
# chains of one simulated haplotype); the share of those chains that agree
# with it (allele_agreement), and the chains placed by methylation that land
# on the right one.
methylation_placements <- function(fit, reads_file) {
  reads <- utils::read.delim(reads_file)
  chunks <- attr(fit, "chunks")
  rows <- list()
  for (i in seq_len(fit$number_of_chunks)) {
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    inside <- reads$position < chunks$end[i] & reads$position + reads$length > chunks$start[i]
    true_h <- reads$haplotype[inside][seq_along(h)]
    chain <- match(h, sort(unique(h)))
    truth <- vapply(seq_along(fit$block[[i]]), function(c) {
      t <- table(true_h[chain == c])
      as.integer(names(t)[which.max(t)])
    }, 1L)
    pure <- vapply(seq_along(fit$block[[i]]), function(c) {
      length(unique(true_h[chain == c])) == 1L && sum(chain == c) >= 2L
    }, NA)
    rows[[length(rows) + 1]] <- data.frame(block = fit$block[[i]], haplotype = fit$haplotype[[i]],
                                           source = fit$haplotype_source[[i]], truth = truth,
                                           pure = pure)
  }
  d <- do.call(rbind, rows)
  d <- d[!is.na(d$haplotype), , drop = FALSE]
  a <- d[d$source == 1L & d$pure, , drop = FALSE]
  same <- tapply(a$truth == a$haplotype, a$block, mean)  # share of hap 1 = truth 1 mapping
  agreement <- sum(pmax(same, 1 - same) * table(a$block)[names(same)]) / nrow(a)
  m <- d[d$source == 2L & d$pure & as.character(d$block) %in% names(same), , drop = FALSE]
  if (!nrow(m)) return(c(allele_agreement = agreement, right = 0, wrong = 0))
  flip <- same[as.character(m$block)] < 0.5
  ok <- ifelse(flip, m$truth != m$haplotype, m$truth == m$haplotype)
  c(allele_agreement = agreement, right = sum(ok), wrong = sum(!ok))
}

if (asm_regions > 0) {
  rows <- list()
  for (depth in c(5, 10, 20, 40)) {
    out <- tempfile(sprintf("asm%dx", depth))
    n_reads <- round(depth * len / ((1 + library_mode) * 100))
    sim$simulate_reads(out, seed = seed, length = len, reads = n_reads, read_length = 100,
                       snps = round(len / 500), paired = library_mode, marked_flip = marked_flip,
                       asm_regions = asm_regions, asm_width = asm_width, asm_levels = asm_levels)
    bam <- file.path(out, "reads.bam")
    chunks <- plan_chunks(bam, "chr1", 0, len, reads_per_chunk = 100)
    asm <- utils::read.delim(file.path(out, "asm.tsv"))
    for (linking in c(FALSE, TRUE)) {
      set.seed(1)
      fit <- suppressWarnings(fit_chunks(bam, file.path(out, "reference.fa"),
                                         file.path(out, "alternative.fa"), chunks,
                                         settings = settings_for(TRUE, linking), threads = 1))
      sh <- asm_shares(fit, asm)
      placed <- if (linking && !library_mode)
        methylation_placements(fit, file.path(out, "reads.tsv"))
      src <- unlist(fit[["haplotype_source"]])
      deep <- max(4, depth / 2)
      rows[[length(rows) + 1]] <- data.frame(
        depth = depth, linking = linking, asm_cpgs = sum(asm$asm == 1L),
        true_share = round(sh[["true_share"]], 3), false_share = round(sh[["false_share"]], 4),
        false_calls = sh[["false_calls"]], tested_non_asm = sh[["tested_non_asm"]],
        chains = length(unlist(fit$haplotype)),
        by_alleles = sum(src == 1L, na.rm = TRUE), by_methylation = sum(src == 2L, na.rm = TRUE),
        unphased = sum(is.na(unlist(fit$haplotype))),
        allele_agreement = if (linking && !library_mode) round(placed[["allele_agreement"]], 3)
          else NA,
        placed_right = if (linking && !library_mode) placed[["right"]] else NA,
        placed_wrong = if (linking && !library_mode) placed[["wrong"]] else NA,
        groups_deep = stats::median(groups_per_deep_position(fit, deep)),
        phased_n50 = n50((fit$blocks$end - fit$blocks$start + 1)[lengths(fit$blocks$sites) > 0]))
    }
    unlink(out, recursive = TRUE)
  }
  print(do.call(rbind, rows), row.names = FALSE)
  quit(save = "no")
}

rows <- list()
for (depth in c(5, 10, 20, 40)) {
  out <- tempfile(sprintf("blocks%dx", depth))
  read_length <- 100
  n_reads <- round(depth * len / ((1 + library_mode) * read_length))
  sim$simulate_reads(out, seed = seed, length = len, reads = n_reads,
                     read_length = read_length, snps = round(len / 500), paired = library_mode,
                     marked_flip = marked_flip)
  bam <- file.path(out, "reads.bam")
  ref <- file.path(out, "reference.fa")
  alt <- file.path(out, "alternative.fa")
  chunks <- plan_chunks(bam, "chr1", 0, len, reads_per_chunk = 100)
  run <- timed_fits(bam, ref, alt, chunks)
  fit <- run$fit
  truth <- utils::read.delim(file.path(out, "truth.tsv"))
  sw <- switches(fit, truth)
  phased <- lengths(fit$blocks$sites) > 0
  widths <- fit$blocks$end - fit$blocks$start + 1
  deep <- max(4, depth / 2)
  rows[[length(rows) + 1]] <- data.frame(
    depth = depth, het = sw[["het"]], sites = sw[["sites"]], false_sites = sw[["false_sites"]],
    pairs = sw[["pairs"]], switches = sw[["switches"]], switch_rate = round(sw[["switch_rate"]], 4),
    phased_blocks = sum(phased), n50 = n50(widths[phased]),
    site_n50 = n50(vapply(fit$blocks$sites[phased], function(x) max(x) - min(x) + 1, 1)),
    chunk_width = stats::median(chunks$end - chunks$start),
    chains_deep = stats::median(chains_per_deep_position(fit, deep)),
    groups_deep = stats::median(groups_per_deep_position(fit, deep)),
    fit_s = round(run$times[["without"]], 2), blocks_s = round(run$times[["with"]], 2),
    step_share = round((run$times[["with"]] - run$times[["without"]]) / run$times[["without"]], 3))
  unlink(out, recursive = TRUE)
}
print(do.call(rbind, rows), row.names = FALSE)

if (nzchar(real_dir)) {
  bam <- file.path(real_dir, "reads.bam")
  ref <- file.path(real_dir, "reference.fa")
  chunks <- plan_chunks(bam, "19", 266000, 293000, reads_per_chunk = 100)
  run <- timed_fits(bam, ref, NULL, chunks)
  fit <- run$fit
  b <- fit$blocks
  phased <- lengths(b$sites) > 0
  depth_of <- unlist(lapply(fit$read_id, lengths))
  deep <- 50
  cat(sprintf(paste0("real: %d chunks (median width %g), %d blocks (%d phased, %d sites), ",
                     "phased N50 %g bases\n"), nrow(chunks), stats::median(chunks$end - chunks$start),
              length(b$block), sum(phased), sum(lengths(b$sites)),
              n50((b$end - b$start + 1)[phased])))
  cat(sprintf("real, positions with >= %d reads: chains median %g, groups median %g (max %d)\n",
              deep, stats::median(chains_per_deep_position(fit, deep)),
              stats::median(groups_per_deep_position(fit, deep)),
              max(groups_per_deep_position(fit, deep))))
  cat(sprintf("real: fit %.2f s, with blocks %.2f s (step share %.3f)\n", run$times[["without"]],
              run$times[["with"]],
              (run$times[["with"]] - run$times[["without"]]) / run$times[["without"]]))
  cat("real sites:", paste(unlist(b$sites) + 1L, unlist(b$alleles), collapse = " "), "\n")
}

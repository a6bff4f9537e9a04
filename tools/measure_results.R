# Measures the result tables on simulated truth (tools/simulate_reads.R):
# methylation error of read levels against chain levels, and the precision
# and recall of variant_table() against the simulated SNPs.
#
#   Rscript tools/measure_results.R OUTDIR [threads]
#
# For each coverage (10x, 20x, 40x) and seed it simulates 10000 bases with 20
# SNPs, fits them (chunks of about 100 reads) with the alternative sequence
# and without one (alt = NULL), and prints one line per data set and a
# summary. Needs the installed package and samtools.

measure_one <- function(files, threads, alt) {
  set.seed(1)
  bam <- files$bam
  fai <- utils::read.delim(paste0(files$reference, ".fai"), header = FALSE)
  chunks <- Tova::plan_chunks(bam, as.character(fai[1, 1]), 0, fai[1, 2], reads_per_chunk = 100)
  fit <- Tova::fit_chunks(bam, files$reference, if (alt) files$alternative else NULL, chunks,
                          settings = Tova::tova_settings(verbose = FALSE), threads = threads)
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  h1 <- truth[truth$haplotype == 1, ]
  h2 <- truth[truth$haplotype == 2, ]
  # Truth level of the cytosine of each strand at each position: the mean
  # marked state over the haplotypes that carry the strand's base there.
  strand_truth <- function(base) {
    n <- (h1$base == base) + (h2$base == base)
    m <- (h1$base == base & h1$marked == 1) + (h2$base == base & h2$marked == 1)
    ifelse(n > 0, m / n, NA)
  }
  fwd <- strand_truth("C")
  rev <- strand_truth("G")
  m <- Tova::methylation_table(fit)
  m <- m[m$strand != "*", ]
  tl <- ifelse(m$strand == "+", fwd[m$position + 1L], rev[m$position + 1L])
  ok <- !is.na(tl)
  cpg <- Tova::cpg_table(fit)
  # A CpG: the C at p (forward) and the G at p + 1 (reverse), both haplotypes.
  cpg_truth <- (fwd[cpg$position + 1L] * 2 + rev[cpg$position + 2L] * 2) / 4
  state <- chain_state_errors(fit, files, h1, h2)
  v <- Tova::variant_table(fit)
  snps <- which(h1$base != h2$base) - 1L
  tp <- sum(v$position %in% snps)
  at_cpg <- ok & !is.na(m$context) & m$context == "CpG"
  list(mae_read = mean(abs(m$level[ok] - tl[ok])), mae_chain = mean(abs(m$chain_level[ok] - tl[ok])),
       cpg_strand_read = mean(abs(m$level[at_cpg] - tl[at_cpg])),
       cpg_strand_chain = mean(abs(m$chain_level[at_cpg] - tl[at_cpg])),
       chain_state_error = state$all, chain_state_error_asm = state$asm, asm_calls = state$n_asm,
       cpg_read = mean(abs(cpg$level - cpg_truth), na.rm = TRUE),
       cpg_chain = mean(abs(cpg$chain_level - cpg_truth), na.rm = TRUE),
       sites = sum(ok),
       calls = nrow(v), tp = tp, snps = length(snps),
       het = sum(v$genotype[v$position %in% snps] == "0/1"))
}

# Each chain's call at each CpG against the state of the haplotype most of its
# reads come from: the error over all such calls, and over the CpGs whose two
# haplotypes differ in state (where any pooled level is off by 0.5).
chain_state_errors <- function(fit, files, h1, h2) {
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  per_chunk <- chunk_truth_reads(fit, reads)
  cc <- Tova::chain_cpg_table(fit)
  hap <- integer(nrow(cc))
  for (i in unique(cc$chunk)) {
    h <- fit$haplotypes[[i]]
    rank <- match(h, sort(unique(h)))
    major <- vapply(seq_len(max(rank)), function(k) {
      as.integer(names(which.max(table(per_chunk[[i]]$haplotype[rank == k]))))
    }, 0L)
    at <- cc$chunk == i
    hap[at] <- major[cc$chain[at]]
  }
  pos <- cc$position + (cc$strand == "-") + 1L
  truth <- ifelse(hap == 1L, h1$marked[pos], h2$marked[pos]) == 1L
  asm <- h1$base[pos] == h2$base[pos] & h1$marked[pos] != h2$marked[pos]
  list(all = mean(cc$marked != truth), asm = mean(cc$marked[asm] != truth[asm]),
       n_asm = sum(asm))
}

measure_results <- function(outdir, threads = 4, seeds = 1:3, coverages = c(10, 20, 40),
                            length = 10000, read_length = 100, snps = 20) {
  source(file.path("tools", "simulate_reads.R"))
  source(file.path("tools", "run-example.R"))
  rows <- list()
  for (cov in coverages) for (seed in seeds) for (alt in c(TRUE, FALSE)) {
    dir <- file.path(outdir, sprintf("cov%d_seed%d", cov, seed))
    files <- if (file.exists(file.path(dir, "reads.bam"))) {
      list(reference = file.path(dir, "reference.fa"), alternative = file.path(dir, "alternative.fa"),
           bam = file.path(dir, "reads.bam"), truth = file.path(dir, "truth.tsv"),
           reads = file.path(dir, "reads.tsv"))
    } else {
      simulate_reads(dir, seed = seed, length = length, snps = snps, read_length = read_length,
                     reads = cov * length / read_length)
    }
    elapsed <- system.time(r <- measure_one(files, threads, alt))[["elapsed"]]
    r <- c(list(coverage = cov, seed = seed, alt = alt, seconds = elapsed), r)
    rows[[length(rows) + 1L]] <- as.data.frame(r)
    print(rows[[length(rows)]], row.names = FALSE)
  }
  all <- do.call(rbind, rows)
  summary <- stats::aggregate(cbind(mae_read, mae_chain, cpg_strand_read, cpg_strand_chain,
                                    chain_state_error, chain_state_error_asm, cpg_read,
                                    cpg_chain, calls, tp, snps, het) ~
                                coverage + alt, data = all, FUN = sum)
  n <- stats::aggregate(seed ~ coverage + alt, data = all, FUN = base::length)$seed
  for (k in c("mae_read", "mae_chain", "cpg_strand_read", "cpg_strand_chain",
              "chain_state_error", "chain_state_error_asm", "cpg_read", "cpg_chain"))
    summary[[k]] <- summary[[k]] / n
  summary$precision <- summary$tp / summary$calls
  summary$recall <- summary$tp / summary$snps
  cat("\nSummary (mean absolute error over the data sets; variant counts summed):\n")
  print(summary, row.names = FALSE, digits = 3)
  invisible(all)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (!length(args)) stop("Usage: Rscript tools/measure_results.R OUTDIR [threads]")
  measure_results(args[[1]], threads = if (length(args) > 1) as.integer(args[[2]]) else 4)
}

# Measures phased variant calls and allele-specific methylation on simulated
# truth (tools/simulate_reads.R, library mode) and on real reads.
#
#   Rscript tools/measure_variants.R OUTDIR [threads] [real-data-dir] [known]
#
# Simulated: for each depth (5, 10, 20, 40x), marked_flip (0, 0.1) and seed,
# 20 kb with 60 heterozygous SNPs and 6 allele-specific regions of 600 bases
# (levels 0.9 and 0.1), paired fragments of 150-350 bases with reads of 100.
# Each is fitted with tova_settings() (base counts and haplotype blocks on),
# chunks of about 100 reads, and with the alternative sequence (its SNPs are
# known variants to variant_table()) unless `known` is FALSE (the fourth
# argument "0": every SNP is then novel), and measured:
# - variant_table() against the simulated SNPs: precision, recall, het
#   genotype accuracy (true SNPs called 0/1 among those called), switch errors
#   of the phased calls (consecutive phased sites of one block whose phase
#   disagrees with the truth) and the share of true SNPs phased;
# - against a pileup caller (bcftools mpileup | bcftools call -mv on the same
#   BAM and reference). It is not bisulfite-aware: an unmethylated C reads as
#   T on forward reads and a G as A on reverse reads, so it calls C>T and G>A
#   at most unmethylated cytosines and sees a third base at SNPs involving C
#   or G. Both callers are compared on the SNPs and calls whose two alleles
#   are A and T (the only pair no conversion touches): there both see the
#   same evidence;
# - asm_table(): the share of the truly allele-specific CpGs (asm.tsv) tested
#   with q < 0.05, and the share of the other tested CpGs with q < 0.05; and
#   asm_block_table(): blocks overlapping a region with q < 0.05, and the
#   others.
# Real: the reads of real-data-dir (default ../shared/data/wgbs-chr19) fitted
# over the reads' extent without an alternative sequence, against its
# genotypes.vcf: precision, recall and genotype agreement.
# Needs the installed package, samtools and bcftools.

measure_variants_fit <- function(files, threads, alt = TRUE) {
  set.seed(1)
  fai <- utils::read.delim(paste0(files$reference, ".fai"), header = FALSE)
  chunks <- Tova::plan_chunks(files$bam, as.character(fai[1, 1]), 0, fai[1, 2],
                              reads_per_chunk = 100)
  Tova::fit_chunks(files$bam, files$reference, if (alt) files$alternative else NULL, chunks,
                   settings = Tova::tova_settings(verbose = FALSE), threads = threads)
}

# Pileup calls (bcftools mpileup | bcftools call -mv) as seqname, position
# (0-based), ref, alt (one row per alternative allele), genotype, qual.
pileup_calls <- function(bam, ref) {
  cmd <- sprintf("bcftools mpileup -Ou -f %s %s 2>/dev/null | bcftools call -mv 2>/dev/null | bcftools query -f '%%CHROM\\t%%POS\\t%%REF\\t%%ALT\\t[%%GT]\\t%%QUAL\\n'",
                 shQuote(ref), shQuote(bam))
  lines <- system(cmd, intern = TRUE)
  if (!length(lines))
    return(data.frame(seqname = character(0), position = integer(0), ref = character(0),
                      alt = character(0), genotype = character(0), qual = numeric(0)))
  x <- utils::read.delim(text = lines, header = FALSE, stringsAsFactors = FALSE,
                         colClasses = "character")
  alts <- strsplit(x$V4, ",", fixed = TRUE)
  n <- lengths(alts)
  data.frame(seqname = rep(x$V1, n), position = rep(as.integer(x$V2) - 1L, n),
             ref = rep(x$V3, n), alt = unlist(alts), genotype = rep(x$V5, n),
             qual = rep(as.numeric(x$V6), n), stringsAsFactors = FALSE)
}

# Precision and recall of calls (position, alt) against true SNPs
# (position, alt).
call_scores <- function(calls, truth) {
  tp <- sum(paste(calls$position, calls$alt) %in% paste(truth$position, truth$alt))
  c(calls = nrow(calls), true = nrow(truth), tp = tp)
}

# Switch errors of the phased true calls: within a block, consecutive phased
# sites whose alternative haplotypes disagree while the truth puts both
# alternatives on one haplotype (or agree while it does not).
switch_errors <- function(v, snps) {
  p <- v[!is.na(v$alt_haplotype), , drop = FALSE]
  at <- match(p$position, snps$position)
  p <- p[!is.na(at) & p$alt == snps$haplotype_2[at], , drop = FALSE]
  at <- match(p$position, snps$position)
  truth_alt_hap <- ifelse(snps$genotype[at] == "0|1", 2L, 1L)
  pairs <- 0L
  errors <- 0L
  for (b in unique(p$block)) {
    k <- which(p$block == b)
    if (length(k) < 2) next
    same_called <- p$alt_haplotype[k][-1] == p$alt_haplotype[k][-length(k)]
    same_truth <- truth_alt_hap[k][-1] == truth_alt_hap[k][-length(k)]
    pairs <- pairs + length(k) - 1L
    errors <- errors + sum(same_called != same_truth)
  }
  c(phased = nrow(p), pairs = pairs, switches = errors)
}

measure_simulated <- function(files, threads, known = TRUE) {
  fit <- measure_variants_fit(files, threads, alt = known)
  snps <- utils::read.delim(files$snps, stringsAsFactors = FALSE)
  truth <- data.frame(position = snps$position, ref = snps$ref, alt = snps$haplotype_2,
                      stringsAsFactors = FALSE)
  v <- Tova::variant_table(fit)
  tova <- call_scores(v, truth)
  called <- v[paste(v$position, v$alt) %in% paste(truth$position, truth$alt), , drop = FALSE]
  het_ok <- sum(called$genotype == "0/1")
  phase <- switch_errors(v, snps)
  # The pileup caller and the fair comparison: A/T calls and SNPs, away from
  # the SNPs of other bases (where conversion makes a pileup see A/T too).
  pc <- pileup_calls(files$bam, files$reference)
  at_pair <- function(r, a) r %in% c("A", "T") & a %in% c("A", "T")
  fair_truth <- truth[at_pair(truth$ref, truth$alt), , drop = FALSE]
  other_snp <- truth$position[!at_pair(truth$ref, truth$alt)]
  fair <- function(x) x[at_pair(x$ref, x$alt) & !x$position %in% other_snp, , drop = FALSE]
  tova_fair <- call_scores(fair(v), fair_truth)
  pile_fair <- call_scores(fair(pc), fair_truth)
  # The pileup caller at variant_table()'s default threshold (QUAL >= 10).
  pile_fair_q10 <- call_scores(fair(pc[pc$qual >= 10, , drop = FALSE]), fair_truth)
  pile_all <- call_scores(pc, truth)
  pile_called <- pc[paste(pc$position, pc$alt) %in% paste(fair_truth$position, fair_truth$alt), ,
                    drop = FALSE]
  # Allele-specific methylation.
  asm <- utils::read.delim(files$asm)
  a <- Tova::asm_table(fit)
  at <- match(a$cpg, asm$position)
  a <- a[!is.na(at), , drop = FALSE]
  is_asm <- asm$asm[at[!is.na(at)]] == 1L
  b <- Tova::asm_block_table(fit)
  regions <- asm$position[asm$asm == 1L]
  b_asm <- vapply(seq_len(nrow(b)), function(k) any(regions >= b$start[k] & regions <= b$end[k]),
                  NA)
  c(tova = tova, het_ok = het_ok, phase = phase,
    tova_fair = tova_fair, pile_fair = pile_fair, pile_fair_q10 = pile_fair_q10,
    pile_all = pile_all,
    pile_het_ok = sum(pile_called$genotype == "0/1"),
    asm_cpgs = sum(asm$asm), asm_tested = sum(is_asm), asm_found = sum(is_asm & a$q_value < 0.05),
    other_tested = sum(!is_asm), other_found = sum(!is_asm & a$q_value < 0.05),
    blocks_asm = sum(b_asm), blocks_asm_found = sum(b_asm & b$q_value < 0.05),
    blocks_other = sum(!b_asm), blocks_other_found = sum(!b_asm & b$q_value < 0.05))
}

measure_real <- function(dir, threads) {
  files <- list(bam = file.path(dir, "reads.bam"), reference = file.path(dir, "reference.fa"))
  set.seed(1)
  info <- Tova::fetch_reads_info(files$bam, "19", 0, 293000)
  first <- min(info$positions)
  last <- max(info$positions + info$lengths)
  chunks <- Tova::plan_chunks(files$bam, "19", first, last, reads_per_chunk = 100)
  fit <- Tova::fit_chunks(files$bam, files$reference, NULL, chunks,
                          settings = Tova::tova_settings(verbose = FALSE), threads = threads)
  v <- Tova::variant_table(fit)
  lines <- grep("^#", readLines(file.path(dir, "genotypes.vcf")), value = TRUE, invert = TRUE)
  g <- utils::read.delim(text = lines, header = FALSE, stringsAsFactors = FALSE)
  truth <- data.frame(position = g$V2 - 1L, ref = g$V4, alt = g$V5,
                      genotype = sub(":.*", "", g$V10), stringsAsFactors = FALSE)
  cat(sprintf("\nReal reads (%s), against %d sites of genotypes.vcf:\n", dir, nrow(truth)))
  for (q in c(10, 20, 30)) {
    k <- v[v$qual >= q, , drop = FALSE]
    s <- call_scores(k, truth)
    at <- match(k$position, truth$position)
    gt_ok <- sum(!is.na(at) & k$genotype == gsub("[|]", "/", truth$genotype[at]))
    cat(sprintf("  qual >= %d: %d calls; site and base: %d (precision %.3f, recall %.3f); site only: %d (precision %.3f, recall %.3f); genotype right at %d; phased %d\n",
                q, nrow(k), s[["tp"]], s[["tp"]] / max(1, nrow(k)), s[["tp"]] / nrow(truth),
                sum(!is.na(at)), sum(!is.na(at)) / max(1, nrow(k)), sum(!is.na(at)) / nrow(truth),
                gt_ok, sum(!is.na(k$alt_haplotype))))
  }
  list(variants = v, truth = truth)
}

measure_variants <- function(outdir, threads = 4, seeds = 1:3, depths = c(5, 10, 20, 40),
                             flips = c(0, 0.1), length = 20000, snps = 60,
                             real = file.path("..", "shared", "data", "wgbs-chr19"),
                             known = TRUE) {
  source(file.path("tools", "simulate_reads.R"), local = TRUE)
  rows <- list()
  for (depth in depths) for (flip in flips) for (seed in seeds) {
    dir <- file.path(outdir, sprintf("d%02d_f%g_s%d", depth, flip, seed))
    files <- if (file.exists(file.path(dir, "asm.tsv"))) {
      c(simulator_files(dir), list(asm = file.path(dir, "asm.tsv"),
                                   snps = file.path(dir, "snps.tsv")))
    } else {
      simulate_reads(dir, seed = seed, length = length, snps = snps,
                     reads = round(depth * length / 200), paired = TRUE, marked_flip = flip,
                     asm_regions = 6, asm_width = 600, asm_levels = c(0.9, 0.1))
    }
    r <- measure_simulated(files, threads, known)
    rows[[length(rows) + 1L]] <- data.frame(depth = depth, flip = flip, seed = seed, t(r))
    cat(sprintf("depth %2d flip %.1f seed %d done\n", depth, flip, seed))
  }
  all <- do.call(rbind, rows)
  sums <- stats::aggregate(all[setdiff(names(all), c("depth", "flip", "seed"))],
                           all[c("depth", "flip")], sum)
  ratio <- function(a, b) round(a / pmax(b, 1), 3)
  summary <- with(sums, data.frame(
    depth, flip,
    precision = ratio(tova.tp, tova.calls), recall = ratio(tova.tp, tova.true),
    het_accuracy = ratio(het_ok, tova.tp), phased = ratio(phase.phased, tova.tp),
    switch_rate = ratio(phase.switches, phase.pairs),
    at_sites = tova_fair.true,
    at_precision = ratio(tova_fair.tp, tova_fair.calls), at_recall = ratio(tova_fair.tp, tova_fair.true),
    pileup_at_precision = ratio(pile_fair.tp, pile_fair.calls),
    pileup_at_recall = ratio(pile_fair.tp, pile_fair.true),
    pileup_at_het = ratio(pile_het_ok, pile_fair.tp),
    pileup_q10_at_precision = ratio(pile_fair_q10.tp, pile_fair_q10.calls),
    pileup_q10_at_recall = ratio(pile_fair_q10.tp, pile_fair_q10.true),
    pileup_all_precision = ratio(pile_all.tp, pile_all.calls),
    pileup_all_recall = ratio(pile_all.tp, pile_all.true),
    asm_tested = ratio(asm_tested, asm_cpgs), asm_q05 = ratio(asm_found, asm_tested),
    other_q05 = ratio(other_found, other_tested),
    blocks_asm_q05 = ratio(blocks_asm_found, blocks_asm),
    blocks_other_q05 = ratio(blocks_other_found, blocks_other)))
  cat("\nSimulated (sums over seeds):\n")
  print(summary, row.names = FALSE)
  utils::write.table(all, file.path(outdir, "measure_variants.tsv"), sep = "\t", quote = FALSE,
                     row.names = FALSE)
  if (!is.null(real) && file.exists(file.path(real, "reads.bam"))) measure_real(real, threads)
  invisible(list(all = all, summary = summary))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (!length(args)) stop("Usage: Rscript tools/measure_variants.R OUTDIR [threads] [real-data-dir]")
  measure_variants(args[[1]], threads = if (length(args) > 1) as.integer(args[[2]]) else 4,
                   real = if (length(args) > 2) args[[3]]
                          else file.path("..", "shared", "data", "wgbs-chr19"),
                   known = length(args) < 4 || args[[4]] != "0")
}

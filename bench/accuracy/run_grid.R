# Accuracy of fit settings on a grid of simulated cases with known truth.
#
#   R_LIBS=build/Rlib Rscript bench/accuracy/run_grid.R [--out DIR]
#       [--depths 5,10,20,40] [--seeds 1,2,3] [--variants default,...]
#       [--threads 2] [--length 5000] [--marked-flip 0]
#
# Each case is tools/simulate_reads.R with the depth and seed: `length`
# bases, reads of 80 to 150 bases, 15 SNPs carried by haplotype 2 and written
# in the alternative FASTA, 5 more carried by haplotype 1 that neither FASTA
# shows; the two haplotypes have their own methylation, and with
# --marked-flip each read flips the marked state of each CG base with that
# probability (cell-to-cell variation within a haplotype). Cases are made once
# and kept in DIR/cases. Every variant (a named settings list, see
# `variants` below) fits every case in chunks of about 100 reads; the
# metrics of bench/accuracy/metrics.R and the fit time go to
# DIR/results.tsv (one row per case and variant) and the means over seeds
# to DIR/summary.tsv, which is also printed.

here <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench/accuracy"
})
source(file.path(here, "metrics.R"))
sim <- new.env()
sys.source(file.path(here, "..", "..", "tools", "simulate_reads.R"), envir = sim)
suppressPackageStartupMessages(library(Tova))

# The variants compared: the settings of the fit (a function, so that a
# variant whose key this build does not know fails only when asked for) and
# whether flag_undetermined() marks the calls that metrics leave out.
variants <- list(
  default = list(settings = function() tova_settings()),
  alt_diff = list(settings = function() tova_settings(alt_differences_only = TRUE)),
  flagged = list(settings = function() tova_settings(), flag = TRUE),
  tolerant = list(settings = function() tova_settings(chain_mark_tolerance = 0.1)),
  tolerant25 = list(settings = function() tova_settings(chain_mark_tolerance = 0.25)),
  prior03 = list(settings = function() tova_settings(haplo_prior = 0.3)),
  all_starts = list(settings = function() tova_settings(candidates_all_starts = TRUE))
)

make_case <- function(dir, depth, seed, length, marked_flip) {
  files <- list(reference = file.path(dir, "reference.fa"),
                alternative = file.path(dir, "alternative.fa"),
                bam = file.path(dir, "reads.bam"), truth = file.path(dir, "truth.tsv"),
                reads = file.path(dir, "reads.tsv"))
  if (all(file.exists(unlist(files)))) return(files)
  sim$simulate_reads(dir, seed = seed, length = length,
                     reads = round(depth * length / 115), read_length = 150,
                     min_read_length = 80, snps = 15, novel_snps = 5,
                     marked_flip = marked_flip)
}

run_case <- function(files, variant, threads, length) {
  settings <- variant$settings()
  chunks <- plan_chunks(files$bam, "chr1", 0, length, reads_per_chunk = 100)
  elapsed <- system.time(
    fit <- fit_chunks(files$bam, files$reference, files$alternative, chunks,
                      settings = settings, threads = threads))[["elapsed"]]
  truth <- utils::read.delim(files$truth, stringsAsFactors = FALSE)
  reads <- utils::read.delim(files$reads, stringsAsFactors = FALSE)
  ref <- read_fasta(files$reference, "chr1", 0, length)
  genotypes <- genotype_table(fit)
  if (isTRUE(variant$flag)) genotypes <- flag_undetermined(genotypes)
  c(fit_metrics(fit, truth, reads, ref, genotypes), seconds = elapsed)
}

run_grid <- function(out = "accuracy-output", depths = c(5, 10, 20, 40), seeds = 1:3,
                     which = names(variants), threads = 2, length = 5000, marked_flip = 0) {
  dir.create(file.path(out, "cases"), showWarnings = FALSE, recursive = TRUE)
  rows <- list()
  for (depth in depths) for (seed in seeds) {
    name <- sprintf("d%02d_s%d%s", depth, seed, if (marked_flip > 0) sprintf("_f%g", marked_flip) else "")
    files <- make_case(file.path(out, "cases", name), depth, seed, length, marked_flip)
    for (v in which) {
      m <- run_case(files, variants[[v]], threads, length)
      rows[[length(rows) + 1L]] <- data.frame(variant = v, depth = depth, seed = seed, m)
      cat(sprintf("%-14s %2dx seed %d: ARI %.4f, accuracy %.4f, precision %.3f, recall %.3f, %.1f s\n",
                  v, depth, seed, m$ari, m$accuracy, m$precision, m$recall, m$seconds))
    }
  }
  res <- do.call(rbind, rows)
  utils::write.table(res, file.path(out, "results.tsv"), sep = "\t", quote = FALSE,
                     row.names = FALSE)
  num <- setdiff(names(res), c("variant", "depth", "seed"))
  summary <- stats::aggregate(res[num], res[c("variant", "depth")], mean)
  summary <- summary[order(summary$depth, match(summary$variant, which)), ]
  utils::write.table(summary, file.path(out, "summary.tsv"), sep = "\t", quote = FALSE,
                     row.names = FALSE)
  print(format(summary, digits = 4), row.names = FALSE)
  invisible(res)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  opts <- list(out = "accuracy-output", depths = "5,10,20,40", seeds = "1,2,3",
               variants = paste(names(variants), collapse = ","), threads = "2",
               length = "5000", `marked-flip` = "0")
  if (length(args) %% 2 != 0) stop("options come as --name value pairs")
  for (k in seq(1, length(args), by = 2)) {
    key <- sub("^--", "", args[k])
    if (!key %in% names(opts)) stop("unknown option ", args[k])
    opts[[key]] <- args[k + 1]
  }
  split <- function(x) strsplit(x, ",", fixed = TRUE)[[1]]
  run_grid(opts$out, as.numeric(split(opts$depths)), as.integer(split(opts$seeds)),
           split(opts$variants), as.integer(opts$threads), as.integer(opts$length),
           as.numeric(opts$`marked-flip`))
}

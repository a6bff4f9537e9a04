# Time of the result tables of a fit, per megabase, against the fit itself.
#
#   Rscript bench/bench_tables.R [--length 20000] [--coverage 30] [--threads 2] [--seed 1]
#
# Simulates one sequence (tools/simulate_reads.R, reads of 100 bases), fits it
# in chunks of about 100 reads without an alternative sequence, and prints the
# elapsed time of the fit and of each table (median of three runs), also
# scaled to one megabase. Needs the installed package (R_LIBS).
args <- commandArgs(trailingOnly = TRUE)
opt <- list(length = 20000, coverage = 30, threads = 2, seed = 1)
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq_len(length(args) / 2) * 2 - 1) {
  key <- sub("^--", "", args[i])
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- as.numeric(args[i + 1])
}
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
tools_dir <- file.path(dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1])))), "tools")
source(file.path(tools_dir, "simulate_reads.R"))
suppressPackageStartupMessages(library(Tova))

dir <- tempfile("bench_tables")
on.exit(unlink(dir, recursive = TRUE))
files <- simulate_reads(dir, seed = opt$seed, length = opt$length, snps = opt$length / 500,
                        reads = round(opt$length * opt$coverage / 100))
chunks <- plan_chunks(files$bam, "chr1", 0, opt$length, reads_per_chunk = 100)
set.seed(opt$seed)
fit_time <- system.time(fit <- fit_chunks(files$bam, files$reference, NULL, chunks,
                                          threads = opt$threads))[["elapsed"]]
time_of <- function(f) median(replicate(3, system.time(f(fit))[["elapsed"]]))
tables <- list(methylation_table = methylation_table, cpg_table = cpg_table,
               chain_cpg_table = chain_cpg_table, variant_table = variant_table,
               asm_table = asm_table, genotype_table = genotype_table,
               chains_table = chains_table)
seconds <- c(fit = fit_time, vapply(tables, time_of, 0))
mb <- opt$length / 1e6
cat(sprintf("%d bases at %gx, %d chunks, fit on %d threads\n", as.integer(opt$length),
            opt$coverage, nrow(chunks), as.integer(opt$threads)))
print(data.frame(step = names(seconds), seconds = round(seconds, 3),
                 seconds_per_mb = round(seconds / mb, 1)), row.names = FALSE)

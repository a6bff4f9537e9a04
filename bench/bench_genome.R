# Time and disk of a whole-genome fit on simulated data, per gigabase.
#
#   Rscript bench/bench_genome.R [--length 200000] [--coverage 10] [--workers 2]
#                                [--tile-width 50000] [--seed 1]
#
# Simulates three sequences (tools/simulate_genome.R; reads of 100 bases, as
# many as the coverage asks), fits them with fit_genome() on a SnowParam of
# `workers` processes (one thread each) and prints the wall time, the CPU
# time of the tiles, and the bytes of the merged files and of the tile parts,
# each also scaled to one gigabase. Needs the installed package (R_LIBS).
args <- commandArgs(trailingOnly = TRUE)
opt <- list(length = 200000, coverage = 10, workers = 2, tile_width = 50000, seed = 1)
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq(1, length(args), by = 2)) {
  key <- gsub("-", "_", sub("^--", "", args[i]))
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- as.numeric(args[i + 1])
}
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
tools_dir <- file.path(dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1])))), "tools")
source(file.path(tools_dir, "simulate_reads.R"))
source(file.path(tools_dir, "simulate_genome.R"))
suppressPackageStartupMessages({
  library(Tova)
  library(BiocParallel)
})

lengths <- round(opt$length * c(0.5, 0.3, 0.2))
reads <- round(lengths * opt$coverage / 100)
work <- tempfile("bench_genome")
cat(sprintf("simulating %s bases at %gx (%d reads) ...\n", format(sum(lengths), big.mark = ","),
            opt$coverage, sum(reads)))
files <- simulate_genome(file.path(work, "input"), seed = opt$seed, lengths = lengths,
                         reads = reads)
# Workers started and warmed up first (packages loaded, one small fit each),
# so the times are those of fitting, not of starting R.
param <- SnowParam(opt$workers)
bpstart(param)
on.exit(bpstop(param), add = TRUE)
warm <- data.frame(seqname = "chr1", start = 0, end = min(2000 * opt$workers, lengths[1]))
invisible(fit_genome(files$bam, files$reference, files$alternative, file.path(work, "warm"),
                     regions = warm, BPPARAM = param, tile_width = 2000))
out <- file.path(work, "fit")
set.seed(opt$seed)
wall <- system.time(fit <- fit_genome(files$bam, files$reference, files$alternative, out,
                                      BPPARAM = param,
                                      tile_width = opt$tile_width,
                                      keep_tiles = TRUE))[["elapsed"]]
tiles <- fit$tiles
per_gb <- 1e9 / sum(lengths)
outputs <- unlist(fit$files[c("chains", "genotypes", "methylation", "bedgraph")])
bytes <- file.size(c(outputs, paste0(outputs, ".tbi")))
names(bytes) <- basename(c(outputs, paste0(outputs, ".tbi")))
part_bytes <- sum(file.size(list.files(file.path(out, "tiles"), pattern = "[.]bgz$",
                                      full.names = TRUE)))
cpu <- sum(tiles$seconds)
merge <- jsonlite::fromJSON(file.path(out, "manifest.json"))$merge_seconds
cat(sprintf("merge of the tiles into the genome files: %.1f s\n", merge))
cat(sprintf("tiles: %d, chunks: %d, reads: %d, chains: %d, genotype rows: %d, methylation rows: %d\n",
            nrow(tiles), sum(tiles$chunks), sum(tiles$reads), sum(tiles$chains),
            sum(tiles$genotype_rows), sum(tiles$methylation_rows)))
cat(sprintf("wall time: %.1f s on %d workers; tile time: %.1f s (%.2f CPU hours per gigabase), of it planning and fitting %.1f s, writing %.1f s\n",
            wall, opt$workers, cpu, cpu * per_gb / 3600, sum(tiles$fit_seconds),
            cpu - sum(tiles$fit_seconds)))
for (n in names(bytes))
  cat(sprintf("  %-28s %12s bytes  %8.2f GB per gigabase\n", n, format(bytes[[n]], big.mark = ","),
              bytes[[n]] * per_gb / 1e9))
cat(sprintf("merged files: %.2f GB per gigabase; tile parts (until the merge): %.2f GB per gigabase\n",
            sum(bytes) * per_gb / 1e9, part_bytes * per_gb / 1e9))
unlink(work, recursive = TRUE)

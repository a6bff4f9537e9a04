# Time and disk of a whole-genome fit on simulated data, per gigabase, and
# the growth of the fit cost with depth.
#
#   Rscript bench/bench_genome.R [--length 2000000] [--coverages 10,30] [--workers 15]
#                                [--tile-width 100000] [--seed 1]
#                                [--depth-length 100000] [--depths 10,30,60]
#
# Defaults come from the environment where set: TOVA_BENCH_GENOME_LENGTH,
# TOVA_BENCH_GENOME_COVERAGES, TOVA_BENCH_WORKERS, TOVA_BENCH_TILE_WIDTH,
# TOVA_BENCH_DEPTH_LENGTH, TOVA_BENCH_DEPTHS (an empty value skips that part).
#
# For each coverage: simulates three sequences (tools/simulate_genome.R; reads
# of 100 bases, as many as the coverage asks), fits them with fit_genome() on
# a SnowParam of `workers` processes (one thread each) and prints the wall
# time, the CPU time of the tiles and the bytes of every merged file, each
# also per gigabase, beside the CPU time of `samtools view -c` on the same
# BAM file as the yardstick of time and the bytes of one bgzipped line per C
# with its counts (what a methylation extractor writes) as that of size. Then fits one simulated region at each of
# `depths` on one thread and prints the fit CPU time per depth and the slope
# of log time against log depth. Needs the installed package (R_LIBS).
env_or <- function(name, default) {
  value <- Sys.getenv(name, unset = NA)
  if (is.na(value)) default else value
}
opt <- list(length = env_or("TOVA_BENCH_GENOME_LENGTH", "2000000"),
            coverages = env_or("TOVA_BENCH_GENOME_COVERAGES", "10,30"),
            workers = env_or("TOVA_BENCH_WORKERS",
                             as.character(min(15L, parallel::detectCores()))),
            tile_width = env_or("TOVA_BENCH_TILE_WIDTH", "100000"), seed = "1",
            depth_length = env_or("TOVA_BENCH_DEPTH_LENGTH", "100000"),
            depths = env_or("TOVA_BENCH_DEPTHS", "10,30,60"))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq_len(length(args) / 2) * 2 - 1) {
  key <- gsub("-", "_", sub("^--", "", args[i]))
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- args[i + 1]
}
numbers <- function(text) as.numeric(strsplit(text, ",")[[1]])
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
tools_dir <- file.path(dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1])))), "tools")
source(file.path(tools_dir, "simulate_reads.R"))
source(file.path(tools_dir, "simulate_genome.R"))
suppressPackageStartupMessages({
  library(Tova)
  library(BiocParallel)
})

# CPU seconds of R and its children while evaluating expr.
cpu_seconds <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
}

genome_case <- function(coverage, param, work) {
  length <- as.numeric(opt$length)
  workers <- as.integer(opt$workers)
  lengths <- round(length * c(0.5, 0.3, 0.2))
  reads <- round(lengths * coverage / 100)
  cat(sprintf("\n== fit_genome(): %s bases at %gx (%s reads), %d workers ==\n",
              format(sum(lengths), big.mark = ","), coverage,
              format(sum(reads), big.mark = ","), workers))
  files <- simulate_genome(file.path(work, sprintf("input%g", coverage)),
                           seed = as.numeric(opt$seed), lengths = lengths, reads = reads)
  out <- file.path(work, sprintf("fit%g", coverage))
  set.seed(as.numeric(opt$seed))
  wall <- system.time(fit <- fit_genome(files$bam, files$reference, files$alternative, out,
                                        BPPARAM = param,
                                        tile_width = as.numeric(opt$tile_width),
                                        keep_tiles = TRUE))[["elapsed"]]
  tiles <- fit$tiles
  per_gb <- 1e9 / sum(lengths)
  outputs <- unlist(fit$files[c("chains", "genotypes", "methylation", "bedgraph", "cpg")])
  bytes <- file.size(c(outputs, paste0(outputs, ".tbi")))
  names(bytes) <- basename(c(outputs, paste0(outputs, ".tbi")))
  part_bytes <- sum(file.size(list.files(file.path(out, "tiles"), pattern = "[.]bgz$",
                                        full.names = TRUE)))
  cpu <- sum(tiles$seconds)
  merge <- jsonlite::fromJSON(file.path(out, "manifest.json"))$merge_seconds
  yard <- cpu_seconds(system2("samtools", c("view", "-c", shQuote(files$bam)), stdout = FALSE))
  cat(sprintf("tiles: %d, chunks: %d, reads: %d, chains: %d, genotype rows: %d, methylation rows: %d\n",
              nrow(tiles), sum(tiles$chunks), sum(tiles$reads), sum(tiles$chains),
              sum(tiles$genotype_rows), sum(tiles$methylation_rows)))
  cat(sprintf("wall time: %.1f s on %d workers; merge %.1f s (%.1f min per gigabase)\n", wall,
              workers, merge, merge * per_gb / 60))
  cat(sprintf("tile CPU: %.1f s = %.2f CPU hours per gigabase (planning and fitting %.2f, tables and writing %.2f)\n",
              cpu, cpu * per_gb / 3600, sum(tiles$fit_seconds) * per_gb / 3600,
              (cpu - sum(tiles$fit_seconds)) * per_gb / 3600))
  cat(sprintf("samtools view -c: %.2f CPU s = %.4f CPU hours per gigabase; Tova / samtools: %.0fx\n",
              yard, yard * per_gb / 3600, cpu / max(yard, 1e-3)))
  for (n in names(bytes))
    cat(sprintf("  %-28s %14s bytes  %8.3f GB per gigabase\n", n,
                format(bytes[[n]], big.mark = ","), bytes[[n]] * per_gb / 1e9))
  cat(sprintf("merged files: %.2f GB per gigabase; tile parts (until the merge): %.2f GB per gigabase; BAM: %.2f GB per gigabase\n",
              sum(bytes) * per_gb / 1e9, part_bytes * per_gb / 1e9,
              file.size(files$bam) * per_gb / 1e9))
  # The yardstick of size: one bgzipped line per C with its counts
  # (sequence, position, strand, marked, unmarked), as an extractor writes.
  m <- read_genome_fit(out, data.frame(seqname = tiles$seqname, start = tiles$start,
                                       end = tiles$end))$methylation
  per_c <- tempfile(fileext = ".txt")
  writeLines(sprintf("%s\t%d\t%s\t%d\t%d", m$seqname, m$position + 1L, m$strand, m$marked,
                     m$unmarked), per_c)
  Rsamtools::bgzip(per_c, paste0(per_c, ".gz"))
  yard_bytes <- file.size(paste0(per_c, ".gz"))
  unlink(c(per_c, paste0(per_c, ".gz")))
  cat(sprintf("one bgzipped line per C with counts: %.3f GB per gigabase; all outputs: %.2fx that\n",
              yard_bytes * per_gb / 1e9, sum(bytes) / yard_bytes))
  # The bedGraph, which a default run leaves out, derived afterwards.
  if (!"bedgraph" %in% names(fit$files)) {
    bedgraph <- file.path(out, "methylation.bedGraph.gz")
    seconds <- system.time(genome_bedgraph(out))[["elapsed"]]
    bg <- sum(file.size(c(bedgraph, paste0(bedgraph, ".tbi"))))
    cat(sprintf(paste("genome_bedgraph(): %.1f s (%.1f min per gigabase), %.3f GB per gigabase;",
                      "all outputs with it: %.2fx the yardstick\n"),
                seconds, seconds * per_gb / 60, bg * per_gb / 1e9, (sum(bytes) + bg) / yard_bytes))
  }
}

# Fit CPU time of one region at each depth, one thread, chunks planned as
# fit_genome() plans a tile.
depth_case <- function(work) {
  length <- as.numeric(opt$depth_length)
  depths <- numbers(opt$depths)
  cat(sprintf("\n== cost in depth: %s bases, one thread ==\n", format(length, big.mark = ",")))
  seconds <- vapply(depths, function(depth) {
    dir <- file.path(work, sprintf("depth%g", depth))
    simulate_reads(dir, seed = as.numeric(opt$seed), length = length,
                   reads = round(depth * length / 100))
    bam <- file.path(dir, "reads.bam")
    s <- cpu_seconds({
      chunks <- plan_chunks(bam, "chr1", 0, length, mode = "cost")
      fit_chunks(bam, file.path(dir, "reference.fa"), file.path(dir, "alternative.fa"), chunks)
    })
    cat(sprintf("  %4gx: %8.2f CPU s (%.2f CPU hours per gigabase)\n", depth, s,
                s * 1e9 / length / 3600))
    s
  }, 0)
  if (length(depths) >= 2) {
    slope <- unname(stats::coef(stats::lm(log(seconds) ~ log(depths)))[2])
    cat(sprintf("cost exponent in depth (log-log slope over %s x): %.2f\n",
                paste(depths, collapse = "/"), slope))
  }
}

work <- tempfile("bench_genome")
dir.create(work)
if (nzchar(opt$coverages)) {
  # Workers started and warmed up first (packages loaded, one small fit
  # each), so the times are those of fitting, not of starting R.
  workers <- as.integer(opt$workers)
  param <- SnowParam(workers)
  bpstart(param)
  warm_files <- simulate_genome(file.path(work, "warm"), seed = 1, lengths = 2000 * workers,
                                seqnames = "chr1", reads = 20 * workers)
  invisible(fit_genome(warm_files$bam, warm_files$reference, warm_files$alternative,
                       file.path(work, "warm_fit"), BPPARAM = param, tile_width = 2000))
  for (coverage in numbers(opt$coverages)) genome_case(coverage, param, work)
  bpstop(param)
}
if (nzchar(opt$depths)) depth_case(work)
unlink(work, recursive = TRUE)

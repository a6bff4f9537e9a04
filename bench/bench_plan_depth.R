# Growth of the fit cost with depth for chunk plans of the cost planner with
# several depth_span values: the simulated region of bench/bench_genome.R's
# depth case, fitted on one thread.
#
#   Rscript bench/bench_plan_depth.R [--length 100000] [--depths 10,30,60,120]
#                                    [--spans 0,1,1.5] [--repeats 2] [--workers 4]
#                                    [--seed 1]
#
# Each depth runs in its own forked process (at most `workers` at once): it
# simulates the region (tools/simulate_reads.R, reads of 100 bases), warms up
# with a small fit, then fits the plan of every span `repeats` times in a
# shuffled order and keeps each plan's least CPU time (planning included, as
# fit_genome() plans a tile). Printed: per span and depth the CPU seconds,
# chunks, mean width, mean reads a chunk fetches, fetched reads per read and
# CPU microseconds per fetched read, and per span the slope of
# log time against log depth over all depths and over those up to 60x.
# Needs the installed package (R_LIBS) and samtools.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(length = "100000", depths = "10,30,60,120", spans = "0,1,1.5", repeats = "2",
            workers = "4", seed = "1")
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq_len(length(args) / 2) * 2 - 1) {
  key <- gsub("-", "_", sub("^--", "", args[i]))
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- args[i + 1]
}
numbers <- function(text) as.numeric(strsplit(text, ",")[[1]])
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
root <- dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1]))))
source(file.path(root, "tools", "simulate_reads.R"))
suppressPackageStartupMessages(library(Tova))

cpu_seconds <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}

length <- as.numeric(opt$length)
spans <- numbers(opt$spans)
depths <- numbers(opt$depths)
work <- tempfile("bench_plan_depth")
dir.create(work)

one_depth <- function(depth) {
  dir <- file.path(work, sprintf("depth%g", depth))
  simulate_reads(dir, seed = as.numeric(opt$seed), length = length,
                 reads = round(depth * length / 100))
  bam <- file.path(dir, "reads.bam")
  ref <- file.path(dir, "reference.fa")
  alt <- file.path(dir, "alternative.fa")
  plan <- function(span) plan_chunks(bam, "chr1", 0, length, mode = "cost", depth_span = span)
  invisible(fit_chunks(bam, ref, alt, utils::head(plan(0), 20), threads = 1))
  distinct <- length(fetch_reads(bam, "chr1", 0, length, layout = TRUE)$positions)
  set.seed(depth)
  order <- sample(rep(seq_along(spans), as.integer(opt$repeats)))
  cpu <- rep(Inf, length(spans))
  shape <- vector("list", length(spans))
  for (k in order) {
    fit <- NULL
    s <- cpu_seconds({
      chunks <- plan(spans[k])
      fit <- fit_chunks(bam, ref, alt, chunks, threads = 1)
    })
    cpu[k] <- min(cpu[k], s)
    counts <- attr(fit, "read_counts")
    shape[[k]] <- c(chunks = nrow(chunks), width = mean(chunks$end - chunks$start),
                    reads_per_chunk = mean(counts$reads),
                    fetched_per_read = sum(counts$reads) / distinct, fetched = sum(counts$reads))
  }
  res <- data.frame(depth = depth, span = spans, cpu_s = cpu, do.call(rbind, shape))
  res$us_per_fetched <- 1e6 * res$cpu_s / res$fetched
  res$fetched <- NULL
  res
}

rows <- parallel::mclapply(depths, one_depth, mc.cores = as.integer(opt$workers),
                           mc.preschedule = FALSE)
failed <- vapply(rows, inherits, TRUE, "try-error")
if (any(failed)) stop(paste(unlist(rows[failed]), collapse = "\n"))
res <- do.call(rbind, rows)
res <- res[order(res$span, res$depth), ]
cat(sprintf("\n== fit CPU by depth: %s bases, one thread, least of %s runs ==\n",
            format(length, big.mark = ","), opt$repeats))
print(format(res, digits = 4), row.names = FALSE)
slope <- function(d, s) unname(stats::coef(stats::lm(log(s) ~ log(d)))[2])
cat("\ncost exponent in depth (log-log slope):\n")
for (span in spans) {
  r <- res[res$span == span, ]
  low <- r$depth <= 60
  cat(sprintf("  depth_span %-4g: %.2f over %s x%s\n", span, slope(r$depth, r$cpu_s),
              paste(r$depth, collapse = "/"),
              if (sum(low) >= 2 && sum(low) < nrow(r))
                sprintf(", %.2f over %s x", slope(r$depth[low], r$cpu_s[low]),
                        paste(r$depth[low], collapse = "/")) else ""))
}
unlink(work, recursive = TRUE)

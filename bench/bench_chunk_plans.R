# Fit cost and accuracy of chunk plans on simulated reads: today's plan by
# read count against the plan of least modelled cost.
#
#   Rscript bench/bench_chunk_plans.R [--length 100000] [--depths 10,30]
#                                     [--sizes 100] [--widths 1000] [--cost-max 1000]
#                                     [--spans 0]
#                                     [--seed 1] [--bam FILE --seqname S
#                                      --start N --end N --ref FILE [--vcf FILE]]
#
# For each depth: simulates one sequence (tools/simulate_reads.R, reads of 80
# to 150 bases, as bench/accuracy does), plans it with plan_chunks() by read
# count (each of --sizes), in equal widths (each of --widths, as fit_region()
# cuts) and by cost (at most each of --cost-max reads a chunk, and with each
# of --spans as depth_span), fits every plan on one thread and
# prints per plan: chunks, median chunk width, fetched reads per read, CPU
# seconds of the fit and CPU hours per gigabase, and the truth metrics of
# bench/accuracy/metrics.R. With --bam the plans and fit times are taken on
# that file's region instead, and with --vcf the variant calls of each plan
# against that file's sites. Needs the installed package (R_LIBS).
args <- commandArgs(trailingOnly = TRUE)
opt <- list(length = "100000", depths = "10,30", sizes = "100", widths = "", cost_max = "1000",
            spans = "0", seed = "1", bam = "", seqname = "chr1", start = "0", end = "0", ref = "",
            alt = "", vcf = "")
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq_len(length(args) / 2) * 2 - 1) {
  key <- gsub("-", "_", sub("^--", "", args[i]))
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- args[i + 1]
}
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
root <- dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1]))))
source(file.path(root, "tools", "simulate_reads.R"))
source(file.path(root, "bench", "accuracy", "metrics.R"))
suppressPackageStartupMessages(library(Tova))

cpu_seconds <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}

plans_of <- function(bam, seqname, start, end) {
  sizes <- as.integer(strsplit(opt$sizes, ",")[[1]])
  plans <- lapply(sizes, function(s) plan_chunks(bam, seqname, start, end, reads_per_chunk = s))
  names(plans) <- sprintf("reads %d", sizes)
  for (w in as.integer(strsplit(opt$widths, ",")[[1]])) {
    starts <- seq(start, end - 1, by = w)
    plans[[sprintf("width %d", w)]] <- data.frame(seqname = seqname, start = starts,
                                                  end = pmin(starts + w, end))
  }
  spans <- as.numeric(strsplit(opt$spans, ",")[[1]])
  for (m in as.integer(strsplit(opt$cost_max, ",")[[1]])) {
    for (span in spans) {
      name <- if (span == 0) sprintf("cost <= %d", m) else sprintf("cost <= %d, span %g", m, span)
      plans[[name]] <- plan_chunks(bam, seqname, start, end, mode = "cost", max_chunk_reads = m,
                                   depth_span = span)
    }
  }
  plans
}

run_plan <- function(name, chunks, files, seqname, start, end, truth = NULL, reads = NULL) {
  fit <- NULL
  cpu <- cpu_seconds(fit <- fit_chunks(files$bam, files$reference,
                                       if (nzchar(files$alternative)) files$alternative,
                                       chunks, threads = 1))
  counts <- attr(fit, "read_counts")
  distinct <- length(fetch_reads(files$bam, seqname, start, end, layout = TRUE)$positions)
  row <- data.frame(plan = name, chunks = nrow(chunks),
                    median_width = stats::median(chunks$end - chunks$start),
                    fetched_per_read = sum(counts$reads) / max(1, distinct),
                    max_chunk_reads = max(counts$reads), cpu_s = round(cpu, 2),
                    cpu_h_per_gb = round(cpu * 1e9 / (end - start) / 3600, 1))
  if (nzchar(opt$vcf)) {
    known <- utils::read.delim(opt$vcf, comment.char = "#", header = FALSE)
    calls <- variant_table(fit)
    hit <- paste(calls$position + 1, calls$alt) %in% paste(known$V2, known$V5)
    row <- cbind(row, data.frame(variant_calls = nrow(calls), known_found = sum(hit),
                                 known_sites = nrow(known)))
  }
  if (!is.null(truth)) {
    ref <- read_fasta(files$reference, seqname, 0, end)
    m <- fit_metrics(fit, truth, reads, ref)
    row <- cbind(row, as.data.frame(as.list(round(unlist(m[c("accuracy", "accuracy_snp",
                                                               "methylation_error", "ari",
                                                               "precision", "recall")]), 5))))
  }
  row
}

if (nzchar(opt$bam)) {
  files <- list(bam = opt$bam, reference = opt$ref, alternative = opt$alt)
  start <- as.numeric(opt$start)
  end <- as.numeric(opt$end)
  plans <- plans_of(opt$bam, opt$seqname, start, end)
  rows <- lapply(names(plans), function(p) run_plan(p, plans[[p]], files, opt$seqname, start, end))
  print(do.call(rbind, rows), row.names = FALSE)
} else {
  length <- as.numeric(opt$length)
  for (depth in as.numeric(strsplit(opt$depths, ",")[[1]])) {
    dir <- tempfile("bench_plans")
    simulate_reads(dir, seed = as.numeric(opt$seed), length = length,
                   reads = round(depth * length / 115), read_length = 150,
                   min_read_length = 80, snps = round(length / 200), novel_snps = 5)
    files <- list(bam = file.path(dir, "reads.bam"), reference = file.path(dir, "reference.fa"),
                  alternative = file.path(dir, "alternative.fa"))
    truth <- utils::read.delim(file.path(dir, "truth.tsv"), stringsAsFactors = FALSE)
    reads <- utils::read.delim(file.path(dir, "reads.tsv"), stringsAsFactors = FALSE)
    plans <- plans_of(files$bam, "chr1", 0, length)
    rows <- lapply(names(plans), function(p) run_plan(p, plans[[p]], files, "chr1", 0, length,
                                                      truth, reads))
    cat(sprintf("\n%gx over %s bases:\n", depth, format(length, big.mark = ",")))
    print(do.call(rbind, rows), row.names = FALSE)
    unlink(dir, recursive = TRUE)
  }
}

# Paired accuracy and cost of chunk plans at depth: every plan fits the same
# simulated reads of each seed, so differences between plans are taken seed
# by seed.
#
#   Rscript bench/bench_plan_accuracy.R --out DIR [--depths 30,60,120]
#       [--seeds 1:8] [--length 30000] [--plans today,span1,span1.5,span3]
#       [--workers 6] [--summary-only 0]
#
# Each case (depth, seed) is tools/simulate_reads.R: `length` bases, single
# reads of 80 to 150 bases, a SNP per 200 bases in the alternative FASTA and
# 5 more that neither FASTA shows (as bench/bench_chunk_plans.R). Cases run
# in `workers` forked processes, each fitting on one thread; a case's plans
# run back to back in its process, so their CPU times share the machine's
# load; the plans run in a random order per case, after a warm-up fit.
# Each case and plan writes DIR/case_<depth>_<seed>_<plan>.rds (its row, the
# per-class errors and every call's outcome; a rerun fits only what is
# missing, on the simulated reads kept in DIR/cases); DIR/results.tsv and
# DIR/classes.tsv collect them, and the printed summary gives, per depth and
# plan, the mean of each metric and its paired difference from the first plan
# with a standard error and a bootstrap 95% interval over seeds.
#
# Plans (names for --plans):
#   today      plan_chunks(mode = "cost"), at most 100 reads a chunk
#   spanX      the same with depth_span = X (e.g. span1.5)
#   spanXcN    the same with at most N reads a chunk under the depth rule
#              (planned with reads_hard_limit = N; the fit keeps 1000)
#   minwN      today's chunks merged left to right until each is N bases wide
#   widthN     equal chunks of N bases
# A name may end in ":all" to fit with candidates_all_starts = TRUE or ":tol"
# with chain_mark_tolerance = 0.1 (the plan is that of the name before it).
#
# Metrics per fit:
#   cpg_read, cpg_call, cpg_chain: mean absolute error of cpg_table()'s
#     level, call_level and chain_level against the true level (both
#     haplotypes, both strands); *_w: the same weighted by the CpG's read count
#   meth_error, accuracy, accuracy_snp, ari, precision, recall,
#     fragmentation: bench/accuracy/metrics.R
#   meth_error_local: meth_error with each call judged against the haplotype
#     most of the chain's reads at that position come from (instead of the
#     chain's reads overall): a chain that changes haplotype along its
#     length is then judged by its local reads
#   accuracy_local, accuracy_snp_local: accuracy and accuracy_snp judged
#     the same way against the local haplotype
#   switches_per_kb: changes of a chain's local haplotype along its positions
#     (where 80% of its reads there share a haplotype), per kb of the region
#   chains_here: mean chains at the position of a call; single_read_calls:
#     share of calls made by a chain with one read at the position
#   phased, switch_rate, sites_per_block: the haplotype blocks' phasing of
#     true SNPs over the region (share phased, switch errors per pair of
#     consecutive phased sites, phased SNPs per block); hap_level,
#     hap_level_w: error of the block haplotypes' CpG levels against their
#     true haplotype's (unweighted, read-weighted), hap_share: the share of
#     haplotype_methylation_table()'s reads in blocks that are phased
#   cpu_s: CPU seconds of the fit; fetched_per_read: reads fetched by all
#     chunks per distinct read; reads_per_chunk, width: means over chunks
# Needs the installed package (R_LIBS) and samtools.
args <- commandArgs(trailingOnly = TRUE)
opt <- list(out = "", depths = "30,60,120", seeds = "1:8", length = "30000",
            plans = "today,span1,span1.5,span3", workers = "6", summary_only = "0")
if (length(args) %% 2 != 0) stop("options come in pairs: --name value")
for (i in seq_len(length(args) / 2) * 2 - 1) {
  key <- gsub("-", "_", sub("^--", "", args[i]))
  if (!key %in% names(opt)) stop("unknown option ", args[i])
  opt[[key]] <- args[i + 1]
}
if (!nzchar(opt$out)) stop("--out DIR is needed")
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
root <- dirname(dirname(normalizePath(sub("^--file=", "", file_arg[1]))))
source(file.path(root, "tools", "simulate_reads.R"))
source(file.path(root, "bench", "accuracy", "metrics.R"))
suppressPackageStartupMessages(library(Tova))

numbers <- function(text) {
  if (grepl(":", text)) {
    r <- as.numeric(strsplit(text, ":")[[1]])
    return(seq(r[1], r[2]))
  }
  as.numeric(strsplit(text, ",")[[1]])
}

cpu_seconds <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}

# Consecutive chunks joined left to right until each is at least `width`
# bases wide (the last one may stay narrower, joined to the one before).
merge_to_width <- function(chunks, width) {
  keep <- logical(nrow(chunks))
  from <- chunks$start[1]
  for (k in seq_len(nrow(chunks))) {
    if (chunks$end[k] - from >= width) {
      keep[k] <- TRUE
      from <- chunks$end[k]
    }
  }
  keep[nrow(chunks)] <- TRUE
  ends <- chunks$end[keep]
  if (length(ends) > 1 && ends[length(ends)] - ends[length(ends) - 1] < width)
    ends <- ends[-(length(ends) - 1)]
  starts <- c(chunks$start[1], ends[-length(ends)])
  data.frame(seqname = chunks$seqname[1], start = as.integer(starts), end = as.integer(ends),
             stringsAsFactors = FALSE)
}

# A plan name may end in ":all" (candidates_all_starts = TRUE) or ":tol"
# (chain_mark_tolerance = 0.1), which changes the fit's settings, not the plan.
plan_settings <- function(name) {
  if (endsWith(name, ":all")) return(tova_settings(candidates_all_starts = TRUE))
  if (endsWith(name, ":tol")) return(tova_settings(chain_mark_tolerance = 0.1))
  tova_settings()
}

make_plan <- function(name, bam, seqname, start, end) {
  name <- sub(":.*", "", name)
  cost <- function(span, most = 1000L) {
    plan_chunks(bam, seqname, start, end, mode = "cost", max_chunk_reads = 100,
                depth_span = span, settings = tova_settings(reads_hard_limit = most))
  }
  if (name == "today") return(cost(0))
  if (grepl("^span[0-9.]+c[0-9]+$", name)) {
    parts <- as.numeric(strsplit(sub("^span", "", name), "c")[[1]])
    return(cost(parts[1], parts[2]))
  }
  if (startsWith(name, "span")) return(cost(as.numeric(sub("span", "", name))))
  if (startsWith(name, "minw")) return(merge_to_width(cost(0), as.numeric(sub("minw", "", name))))
  if (startsWith(name, "width")) {
    w <- as.numeric(sub("width", "", name))
    starts <- seq(start, end - 1, by = w)
    return(data.frame(seqname = seqname, start = as.integer(starts),
                      end = as.integer(pmin(starts + w, end)), stringsAsFactors = FALSE))
  }
  stop("unknown plan ", name)
}

# True level of every CpG (C at position p, 0-based): the marked share of its
# C and G over both haplotypes, at CpGs both haplotypes carry.
cpg_truth <- function(truth) {
  h1 <- truth[truth$haplotype == 1L, ]
  h2 <- truth[truth$haplotype == 2L, ]
  n <- nrow(h1)
  cg <- function(h) c(h$base[-n] == "C" & h$base[-1] == "G", FALSE)
  both <- cg(h1) & cg(h2)
  level <- (h1$marked + c(h1$marked[-1], 0) + h2$marked + c(h2$marked[-1], 0)) / 4
  ifelse(both, level, NA_real_)
}

# Per call (genotype row in its chunk's own interval): the outcome and the
# classes of its position, for the error by position class.
call_outcomes <- function(fit, truth, reads) {
  chunks <- attr(fit, "chunks")
  counts <- attr(fit, "read_counts")
  per_chunk <- chunk_read_rows(fit, reads)
  parts <- list()
  for (i in seq_len(fit$number_of_chunks)) {
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    rank <- match(h, sort(unique(h)))
    rows <- per_chunk[[i]]
    major <- vapply(seq_len(max(rank)), function(k) {
      t <- table(rows$haplotype[rank == k])
      as.integer(names(t)[which.max(t)])
    }, integer(1))
    ids <- fit$read_id[[i]]
    pos <- fit$chunks_start[i] + seq_along(ids) - 1L
    own <- pos >= chunks$start[i] & pos < chunks$end[i] & lengths(ids) > 0L
    if (!any(own)) next
    r <- unlist(ids[own]) + 1L
    p <- rep(pos[own], lengths(ids[own]))
    chain <- rank[r]
    hap2 <- rows$haplotype[r] == 2L
    key <- paste(p, chain)
    n <- tabulate(match(key, unique(key)))
    n2 <- as.numeric(tapply(hap2, factor(key, levels = unique(key)), sum))
    u <- unique(key)
    up <- as.integer(sub(" .*", "", u))
    uc <- as.integer(sub(".* ", "", u))
    chains_here <- tabulate(match(up, unique(up)))[match(up, unique(up))]
    parts[[length(parts) + 1L]] <- data.frame(
      chunk = i, position = up, chain = uc, chain_reads_here = n,
      local_hap = ifelse(n2 * 2 > n, 2L, 1L), major_hap = major[uc],
      purity = pmax(n2, n - n2) / n, chains_here = chains_here,
      edge = pmin(up - chunks$start[i], chunks$end[i] - 1L - up),
      width = chunks$end[i] - chunks$start[i], chunk_reads = counts$reads[i])
  }
  calls <- do.call(rbind, parts)
  g <- genotype_table(fit)
  g <- g[g$position >= chunks$start[g$chunk] & g$position < chunks$end[g$chunk] &
           !is.na(g$reads) & g$reads > 0L, c("chunk", "chain", "position", "code", "strand")]
  calls <- merge(g, calls, by = c("chunk", "chain", "position"))
  key <- paste(truth$position, truth$haplotype)
  code_major <- truth$code[match(paste(calls$position, calls$major_hap), key)]
  code_local <- truth$code[match(paste(calls$position, calls$local_hap), key)]
  informative <- function(t_code) {
    (calls$strand == "+" & t_code %in% c(0L, 4L) & calls$code %in% c(0L, 4L)) |
      (calls$strand == "-" & t_code %in% c(1L, 5L) & calls$code %in% c(1L, 5L))
  }
  calls$informative <- informative(code_major)
  calls$meth_wrong <- (calls$code >= 4L) != (code_major >= 4L)
  calls$informative_local <- informative(code_local)
  calls$meth_wrong_local <- (calls$code >= 4L) != (code_local >= 4L)
  observable <- function(code) {
    code[calls$strand == "+" & code == 5L] <- 1L
    code[calls$strand == "-" & code == 4L] <- 0L
    code
  }
  calls$right <- observable(calls$code) == observable(code_major)
  calls$right_local <- observable(calls$code) == observable(code_local)
  calls
}

# Haplotype switches of the chains: changes of the local majority haplotype
# along a chain's own positions, counting only positions where at least 80%
# of the chain's reads come from one haplotype.
chain_switches <- function(calls) {
  c <- calls[calls$purity >= 0.8, c("chunk", "chain", "position", "local_hap")]
  c <- c[order(c$chunk, c$chain, c$position), ]
  same <- c(FALSE, c$chunk[-1] == c$chunk[-nrow(c)] & c$chain[-1] == c$chain[-nrow(c)])
  sum(same & c(FALSE, diff(c$local_hap) != 0))
}

# Phasing over the whole region, whatever the chunks: the haplotype blocks'
# phased calls of true SNPs (variant_table()), their switch errors
# (consecutive phased sites of one block whose alternative alleles lie on
# the same called haplotype while the truth puts them on different ones, or
# the other way round), and the CpG levels of each block haplotype
# (haplotype_methylation_table()) against the true level of the haplotype it
# is phased to (by the majority of its block's phased SNPs).
phase_metrics <- function(fit, truth, ref_base) {
  h <- list(truth[truth$haplotype == 1L, ], truth[truth$haplotype == 2L, ])
  differ <- h[[1]]$base != h[[2]]$base & (h[[1]]$base == ref_base | h[[2]]$base == ref_base)
  snps <- data.frame(position = h[[1]]$position[differ],
                     alt = ifelse(h[[1]]$base[differ] == ref_base[differ], h[[2]]$base[differ],
                                  h[[1]]$base[differ]),
                     alt_hap = ifelse(h[[1]]$base[differ] == ref_base[differ], 2L, 1L))
  v <- variant_table(fit)
  at <- match(paste(v$position, v$alt), paste(snps$position, snps$alt))
  p <- v[!is.na(at) & !is.na(v$alt_haplotype), , drop = FALSE]
  p$true_hap <- snps$alt_hap[match(paste(p$position, p$alt), paste(snps$position, snps$alt))]
  pairs <- 0
  switches <- 0
  flip <- list()
  for (b in unique(p$block)) {
    k <- which(p$block == b)
    flip[[as.character(b)]] <- mean(p$alt_haplotype[k] != p$true_hap[k]) > 0.5
    if (length(k) < 2) next
    same_called <- p$alt_haplotype[k][-1] == p$alt_haplotype[k][-length(k)]
    same_truth <- p$true_hap[k][-1] == p$true_hap[k][-length(k)]
    pairs <- pairs + length(k) - 1
    switches <- switches + sum(same_called != same_truth)
  }
  level <- lapply(h, function(x) {
    n <- nrow(x)
    cg <- c(x$base[-n] == "C" & x$base[-1] == "G", FALSE)
    ifelse(cg, (x$marked + c(x$marked[-1], 0)) / 2, NA_real_)
  })
  hm <- haplotype_methylation_table(fit)
  w_all <- sum(hm$marked + hm$unmarked)
  hm <- hm[!is.na(hm$haplotype) & as.character(hm$block) %in% names(flip), , drop = FALSE]
  true_hap <- ifelse(unlist(flip[as.character(hm$block)]), 3L - hm$haplotype, hm$haplotype)
  tl <- ifelse(true_hap == 1L, level[[1]][hm$position + 1L], level[[2]][hm$position + 1L])
  ok <- !is.na(tl)
  w <- (hm$marked + hm$unmarked)[ok]
  e <- abs(hm$level[ok] - tl[ok])
  list(phased = nrow(p) / nrow(snps), switch_rate = if (pairs) switches / pairs else NA_real_,
       sites_per_block = nrow(p) / max(1, length(flip)),
       hap_level = mean(e), hap_level_w = sum(w * e) / sum(w), hap_share = sum(w) / w_all)
}

bin <- function(x, breaks) {
  cut(x, c(breaks, Inf), right = FALSE,
      labels = paste0(breaks, c(paste0("-", breaks[-1] - 1), "+")))
}

# Methylation errors of informative calls by class: edge distance, chain
# purity at the position, reads of the chain at the position, chains at it.
class_table <- function(calls) {
  inf <- calls[calls$informative, ]
  classes <- list(
    edge = bin(inf$edge, c(0, 10, 25, 50, 100)),
    purity = bin(round(100 * inf$purity), c(50, 80, 95, 100)),
    chain_reads = bin(inf$chain_reads_here, c(1, 2, 4, 8, 16, 32)),
    chains_here = bin(inf$chains_here, c(1, 4, 5, 6, 8, 12)),
    chunk_reads = bin(inf$chunk_reads, c(0, 100, 150, 200, 300, 500)))
  do.call(rbind, lapply(names(classes), function(k) {
    f <- classes[[k]]
    data.frame(class = k, level = levels(f), calls = as.numeric(table(f)),
               wrong = as.numeric(tapply(inf$meth_wrong, f, sum)),
               wrong_local = as.numeric(tapply(inf$meth_wrong_local & inf$informative_local, f,
                                               sum)),
               stringsAsFactors = FALSE)
  }))
}

run_case <- function(depth, seed, plans, length, out) {
  dir <- file.path(out, "cases", sprintf("d%g_s%d", depth, seed))
  files <- list(bam = file.path(dir, "reads.bam"), reference = file.path(dir, "reference.fa"),
                alternative = file.path(dir, "alternative.fa"))
  if (!file.exists(file.path(dir, "reads.tsv")))
    simulate_reads(dir, seed = seed, length = length, reads = round(depth * length / 115),
                   read_length = 150, min_read_length = 80, snps = round(length / 200),
                   novel_snps = 5)
  truth <- utils::read.delim(file.path(dir, "truth.tsv"), stringsAsFactors = FALSE)
  reads <- utils::read.delim(file.path(dir, "reads.tsv"), stringsAsFactors = FALSE)
  ref <- read_fasta(files$reference, "chr1", 0, length)
  true_cpg <- cpg_truth(truth)
  h1 <- truth[truth$haplotype == 1L, ]
  h2 <- truth[truth$haplotype == 2L, ]
  ref_base <- c("C", "G", "A", "T")[ref[seq_len(nrow(h1))]]
  snp_at <- h1$position[h1$base != h2$base | h1$base != ref_base | h2$base != ref_base]
  distinct <- length(fetch_reads(files$bam, "chr1", 0, length, layout = TRUE)$positions)
  warm <- FALSE
  set.seed(depth * 1000 + seed)
  for (p in sample(plans)) {
    target <- file.path(out, sprintf("case_%g_%d_%s.rds", depth, seed, p))
    if (file.exists(target)) next
    chunks <- make_plan(p, files$bam, "chr1", 0, length)
    if (!warm) {
      # The process's first fit pays for loading and first touches of memory.
      fit_chunks(files$bam, files$reference, files$alternative, utils::head(chunks, 20),
                 threads = 1)
      warm <- TRUE
    }
    set.seed(seed)
    settings <- plan_settings(p)
    fit <- NULL
    cpu <- cpu_seconds(fit <- fit_chunks(files$bam, files$reference, files$alternative, chunks,
                                         settings = settings, threads = 1))
    counts <- attr(fit, "read_counts")
    m <- fit_metrics(fit, truth, reads, ref)
    cpg <- cpg_table(fit)
    tl <- true_cpg[cpg$position + 1L]
    ok <- !is.na(tl)
    w <- (cpg$call_marked + cpg$call_unmarked)[ok]
    e_call <- abs(cpg$call_level[ok] - tl[ok])
    e_chain <- abs(cpg$chain_level[ok] - tl[ok])
    calls <- call_outcomes(fit, truth, reads)
    at_snp <- calls$position %in% snp_at
    ph <- phase_metrics(fit, truth, ref_base)
    row <- data.frame(
      depth = depth, seed = seed, plan = p, chunks = nrow(chunks),
      width = mean(chunks$end - chunks$start), reads_per_chunk = mean(counts$reads),
      max_reads = max(counts$reads), fetched_per_read = sum(counts$reads) / distinct,
      cpu_s = cpu, cpg_read = mean(abs(cpg$level[ok] - tl[ok])), cpg_call = mean(e_call),
      cpg_call_w = sum(w * e_call) / sum(w),
      cpg_chain = mean(e_chain), cpg_chain_w = sum(w * e_chain) / sum(w), cpg_sites = sum(ok),
      meth_error = m$methylation_error,
      meth_error_local = mean(calls$meth_wrong_local[calls$informative_local]),
      accuracy = m$accuracy, accuracy_snp = m$accuracy_snp,
      accuracy_local = mean(calls$right_local),
      accuracy_snp_local = mean(calls$right_local[at_snp]),
      switches_per_kb = chain_switches(calls) / (length / 1000),
      chains_here = mean(calls$chains_here), single_read_calls = mean(calls$chain_reads_here == 1L),
      ari = m$ari,
      precision = m$precision, recall = m$recall, fragmentation = m$fragmentation,
      phased = ph$phased, switch_rate = ph$switch_rate, sites_per_block = ph$sites_per_block,
      hap_level = ph$hap_level, hap_level_w = ph$hap_level_w, hap_share = ph$hap_share,
      chains_per_group = m$chains_per_group, stringsAsFactors = FALSE)
    classes <- cbind(depth = depth, seed = seed, plan = p, class_table(calls),
                     stringsAsFactors = FALSE)
    saveRDS(list(rows = row, classes = classes, calls = calls), target)
  }
  TRUE
}

# Mean of x, and the mean paired difference d with its standard error and a
# bootstrap 95% interval over seeds.
paired <- function(d, boot = 2000) {
  d <- d[is.finite(d)]
  if (length(d) < 2) return(c(diff = mean(d), se = NA, lo = NA, hi = NA))
  set.seed(42)
  b <- replicate(boot, mean(sample(d, replace = TRUE)))
  q <- stats::quantile(b, c(0.025, 0.975), names = FALSE)
  c(diff = mean(d), se = stats::sd(d) / sqrt(length(d)), lo = q[1], hi = q[2])
}

summarise <- function(results, plans) {
  metrics <- c("cpu_s", "fetched_per_read", "cpg_read", "cpg_call", "cpg_call_w", "cpg_chain",
               "cpg_chain_w", "meth_error", "meth_error_local", "accuracy", "accuracy_local",
               "accuracy_snp", "accuracy_snp_local", "ari", "switches_per_kb", "chains_here",
               "single_read_calls", "recall", "precision", "phased", "switch_rate",
               "sites_per_block", "hap_level", "hap_level_w", "hap_share")
  base <- plans[1]
  for (depth in sort(unique(results$depth))) {
    at <- results[results$depth == depth, ]
    seeds <- sort(unique(at$seed))
    cat(sprintf("\n== %gx, %d seeds: mean per plan ==\n", depth, length(seeds)))
    means <- stats::aggregate(at[c("chunks", "width", "reads_per_chunk", "max_reads", metrics)],
                              list(plan = at$plan), mean)
    means <- means[match(plans[plans %in% means$plan], means$plan), ]
    print(format(means, digits = 4), row.names = FALSE)
    cat(sprintf("-- paired differences from %s (mean, se, bootstrap 95%%) --\n", base))
    ref <- at[at$plan == base, ]
    for (p in setdiff(plans, base)) {
      other <- at[at$plan == p, ]
      if (!nrow(other)) next
      s <- intersect(ref$seed, other$seed)
      a <- ref[match(s, ref$seed), ]
      b <- other[match(s, other$seed), ]
      cells <- vapply(metrics, function(k) {
        if (k == "cpu_s") {
          d <- paired(b[[k]] / a[[k]] - 1)
          return(sprintf("%+.1f%% [%+.1f, %+.1f]", 100 * d[1], 100 * d[3], 100 * d[4]))
        }
        d <- paired(b[[k]] - a[[k]])
        sprintf("%+.2e (se %.1e) [%+.1e, %+.1e]", d[1], d[2], d[3], d[4])
      }, "")
      cat(sprintf("%s:\n", p))
      for (k in metrics) cat(sprintf("  %-17s %s\n", k, cells[[k]]))
    }
  }
}

summarise_classes <- function(classes, plans) {
  agg <- stats::aggregate(classes[c("calls", "wrong", "wrong_local")],
                          classes[c("depth", "plan", "class", "level")], sum)
  agg$error <- agg$wrong / agg$calls
  agg$error_local <- agg$wrong_local / agg$calls
  agg$share <- NA_real_
  for (k in split(seq_len(nrow(agg)), paste(agg$depth, agg$plan, agg$class)))
    agg$share[k] <- agg$calls[k] / sum(agg$calls[k])
  agg <- agg[order(agg$depth, agg$class, match(agg$plan, plans), agg$level), ]
  cat("\n== methylation error of informative calls by position class (summed over seeds) ==\n")
  for (depth in unique(agg$depth)) for (k in unique(agg$class)) {
    a <- agg[agg$depth == depth & agg$class == k, ]
    cat(sprintf("\n%gx, %s:\n", depth, k))
    tab <- data.frame(plan = a$plan, level = a$level, share = sprintf("%.3f", a$share),
                      error = sprintf("%.5f", a$error), local = sprintf("%.5f", a$error_local))
    print(tab, row.names = FALSE)
  }
  invisible(agg)
}

out <- opt$out
dir.create(file.path(out, "cases"), showWarnings = FALSE, recursive = TRUE)
plans <- strsplit(opt$plans, ",")[[1]]
grid <- expand.grid(seed = numbers(opt$seeds), depth = numbers(opt$depths))
grid <- grid[order(-grid$depth, grid$seed), ]
if (opt$summary_only != "1") {
  done <- parallel::mclapply(seq_len(nrow(grid)), function(k) {
    tryCatch(run_case(grid$depth[k], grid$seed[k], plans, as.numeric(opt$length), out),
             error = function(e) conditionMessage(e))
  }, mc.cores = as.integer(opt$workers), mc.preschedule = FALSE)
  failed <- vapply(done, is.character, TRUE)
  if (any(failed)) print(unlist(done[failed]))
}
cases <- list.files(out, "^case_.*\\.rds$", full.names = TRUE)
loaded <- lapply(cases, function(f) readRDS(f)[c("rows", "classes")])
results <- do.call(rbind, lapply(loaded, `[[`, "rows"))
classes <- do.call(rbind, lapply(loaded, `[[`, "classes"))
results <- results[results$plan %in% plans, ]
classes <- classes[classes$plan %in% plans, ]
utils::write.table(results, file.path(out, "results.tsv"), sep = "\t", quote = FALSE,
                   row.names = FALSE)
utils::write.table(classes, file.path(out, "classes.tsv"), sep = "\t", quote = FALSE,
                   row.names = FALSE)
summarise(results, plans)
summarise_classes(classes, plans)

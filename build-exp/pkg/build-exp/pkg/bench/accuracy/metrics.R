# Truth metrics of a fit on simulated reads (tools/simulate_reads.R).
#
#   source("bench/accuracy/metrics.R")
#   m <- fit_metrics(fit, truth, reads, ref)
#
# `truth` and `reads` are the data frames of truth.tsv and reads.tsv, `ref`
# the reference base codes of the fitted sequence from position 0 (as
# Tova::read_fasta returns them). Every read of a chunk is matched to its row
# of reads.tsv (the reads overlapping the chunk's [start, end), in file
# order), so a read that crosses a chunk boundary counts once per chunk.
#
# What fit_metrics() returns (one number each):
# - ari: adjusted Rand index of the chains against the true groups
#   (haplotype and strand), over all (chunk, read) pairs; chains and groups
#   of different chunks are different labels.
# - chains_per_group: mean number of chains the reads of one true group of a
#   chunk fall into (1 is perfect).
# - single_read_chains: number of chains with one read.
# - fragmentation: mean over covered positions of a chunk's own interval of
#   (chains covering the position) / (true groups covering it).
# - accuracy, accuracy_snp: share of calls (chain and position covered by the
#   chain's reads, over each chunk's own interval) that match the truth of
#   the haplotype most of the chain's reads come from, over all calls and
#   over calls at variant positions (where the two haplotypes differ or
#   either differs from the reference). Only what a chain's strand can show
#   is compared: marked and unmarked G count as one on forward chains,
#   marked and unmarked C on reverse chains.
# - methylation_error: among calls of a C on a forward chain or of a G on a
#   reverse chain where the truth has that base, the share whose marked
#   state is wrong.
# - precision, recall: variant calls are the distinct called bases other
#   than the reference base at each position; a true variant is a base of
#   either haplotype other than the reference base, counted at positions
#   that some call covers.
# - undetermined: share of calls that an `undetermined` column (when the
#   genotype table has one) flags; flagged calls are left out of accuracy,
#   precision and recall.

adjusted_rand_index <- function(a, b) {
  pairs <- function(n) n * (n - 1) / 2
  both <- pairs(as.numeric(table(paste(a, b, sep = "\r"))))
  sa <- sum(pairs(as.numeric(table(a))))
  sb <- sum(pairs(as.numeric(table(b))))
  expected <- sa * sb / pairs(length(a))
  top <- (sa + sb) / 2
  if (top == expected) return(1)
  (sum(both) - expected) / (top - expected)
}

# Rows of reads.tsv for the reads of every chunk, in the fit's read order.
chunk_read_rows <- function(fit, reads) {
  chunks <- attr(fit, "chunks")
  lapply(seq_len(fit$number_of_chunks), function(i) {
    rows <- reads[reads$position < chunks$end[i] &
                    reads$position + reads$length > chunks$start[i], ]
    n <- length(fit$haplotypes[[i]])
    if (n > nrow(rows)) stop("chunk ", i, " has more reads than reads.tsv lists")
    rows[seq_len(n), ]
  })
}

fit_metrics <- function(fit, truth, reads, ref, genotypes = Tova::genotype_table(fit)) {
  chunks <- attr(fit, "chunks")
  per_chunk <- chunk_read_rows(fit, reads)
  bases <- c("C", "G", "A", "T")

  # Chains against true groups.
  lab <- character(0)
  grp <- character(0)
  chain_hap <- list()
  groups_split <- integer(0)
  single <- 0L
  frag <- numeric(0)
  for (i in seq_len(fit$number_of_chunks)) {
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    rank <- match(h, sort(unique(h)))
    rows <- per_chunk[[i]]
    group <- paste(rows$haplotype, rows$strand)
    lab <- c(lab, paste(i, rank))
    grp <- c(grp, paste(i, group))
    groups_split <- c(groups_split, tapply(rank, group, function(x) length(unique(x))))
    single <- single + sum(tabulate(rank) == 1L)
    # Majority haplotype of each chain's reads.
    chain_hap[[i]] <- vapply(seq_len(max(rank)), function(k) {
      t <- table(rows$haplotype[rank == k])
      as.integer(names(t)[which.max(t)])
    }, integer(1))
    ids <- fit$read_id[[i]]
    pos <- fit$chunks_start[i] + seq_along(ids) - 1L
    own <- pos >= chunks$start[i] & pos < chunks$end[i] & lengths(ids) > 0L
    for (k in which(own)) {
      r <- ids[[k]] + 1L
      frag <- c(frag, length(unique(rank[r])) / length(unique(group[r])))
    }
  }

  g <- genotypes
  owned <- g$position >= chunks$start[g$chunk] & g$position < chunks$end[g$chunk]
  g <- g[owned & !is.na(g$reads) & g$reads > 0L, ]
  flagged <- if ("undetermined" %in% names(g)) g$undetermined else rep(FALSE, nrow(g))
  hap <- mapply(function(i, k) chain_hap[[i]][k], g$chunk, g$chain)
  key <- paste(truth$position, truth$haplotype)
  t_code <- truth$code[match(paste(g$position, hap), key)]
  observable <- function(code, strand) {
    code[strand == "+" & code == 5L] <- 1L
    code[strand == "-" & code == 4L] <- 0L
    code
  }
  right <- observable(g$code, g$strand) == observable(t_code, g$strand)

  t1 <- truth[truth$haplotype == 1L, ]
  t2 <- truth[truth$haplotype == 2L, ]
  ref_base <- bases[ref[seq_len(nrow(t1))]]
  variant_pos <- t1$position[t1$base != t2$base | t1$base != ref_base | t2$base != ref_base]
  at_snp <- g$position %in% variant_pos

  informative <- (g$strand == "+" & t_code %in% c(0L, 4L) & g$code %in% c(0L, 4L)) |
    (g$strand == "-" & t_code %in% c(1L, 5L) & g$code %in% c(1L, 5L))
  meth_wrong <- (g$code >= 4L) != (t_code >= 4L)

  # Variant calls against true variants, at positions some determined call covers.
  d <- g[!flagged, ]
  called_base <- bases[d$code %% 4L + 1L]
  ref_at <- ref_base[d$position + 1L]
  calls <- unique(paste(d$position, called_base)[called_base != ref_at])
  covered <- unique(d$position)
  truth_var <- unique(c(
    paste(t1$position, t1$base)[t1$base != ref_base & t1$position %in% covered],
    paste(t2$position, t2$base)[t2$base != ref_base & t2$position %in% covered]))
  tp <- length(intersect(calls, truth_var))

  list(ari = adjusted_rand_index(lab, grp),
       chains_per_group = mean(groups_split),
       single_read_chains = single,
       fragmentation = mean(frag),
       accuracy = mean(right[!flagged]),
       accuracy_snp = mean(right[!flagged & at_snp]),
       methylation_error = mean(meth_wrong[informative & !flagged]),
       precision = if (length(calls)) tp / length(calls) else NA_real_,
       recall = if (length(truth_var)) tp / length(truth_var) else NA_real_,
       undetermined = mean(flagged),
       calls = nrow(g))
}

# Evidence for variant sites pooled over chains and reads, and the phase of
# heterozygous sites inside haplotype blocks.

# TRUE where the fit carries the reads' own bases ("base_counts") or the
# haplotype blocks ("block", "haplotype", "blocks").
has_base_counts <- function(fit) !is.null(fit$base_counts)
has_blocks <- function(fit) !is.null(fit$block) && !is.null(fit$haplotype) && !is.null(fit$blocks)

# Rows of the per-chain base count matrices (columns C, G, A, T) of chunk i
# for the given chains (renumbered order) and positions; a zero row where the
# chain has no row at the position.
chain_base_counts <- function(fit, i, chain, position) {
  out <- matrix(0L, length(chain), 4L, dimnames = list(NULL, c("C", "G", "A", "T")))
  counts <- fit$base_counts[[i]]
  if (!length(chain) || !length(counts)) return(out)
  rows <- vapply(counts, NROW, 0L)
  flat <- do.call(rbind, lapply(counts, function(m) matrix(as.integer(m), ncol = 4L)))
  k <- position - fit$chain_start[[i]][chain] + 1L
  ok <- k >= 1L & k <= rows[chain]
  out[ok, ] <- flat[cumsum(c(0L, rows))[chain[ok]] + k[ok], , drop = FALSE]
  out
}

# Reads of a strand whose own base shows allele `x` (base codes 1 C, 2 G, 3 A,
# 4 T): the base itself, and on the forward strand a T for a C (an unmethylated
# C reads as T), on the reverse strand an A for a G. `counts` has columns C, G,
# A, T.
reads_showing <- function(counts, x, strand) {
  n <- counts[cbind(seq_along(x), x)]
  n + ifelse(strand == 0L & x == 1L, counts[, 4], 0L) +
    ifelse(strand == 1L & x == 2L, counts[, 3], 0L)
}

# Every chain's row at every variant site: chunk, position, chain, strand,
# reads (the chain's reads there), allele (0 reference, 1 alternative, NA
# neither or a strand that cannot tell them apart), ref and alt (base codes),
# ref_reads and alt_reads (the reads that show each allele: each read's own
# base with base counts, otherwise the chain's reads on the allele its call
# shows), block and haplotype (NA without blocks). A site is a position where
# some chain shows a base other than the reference that its strand can tell
# from the reference; its alternative base is the one most chains show (then
# most reads, then the order C, G, A, T). With base counts, a position where
# no chain shows another base but at least three reads do, pooled over the
# chains whose strand can tell it from the reference, is a site too, with
# the base most of those reads show (then the order C, G, A, T): a chain of
# reads of both alleles calls only one of them. Three, because a base that
# no chain calls has that against it: with two, pairs of weak reads made
# calls of depth 4 on real reads that a bisulfite-aware caller does not make.
site_calls <- function(fit, ref) {
  calls <- chain_calls(fit)
  calls$base <- calls$code %% 4L + 1L
  calls$ref <- reference_codes(fit, ref, calls$chunk, calls$position)
  calls <- calls[calls$ref > 0L, , drop = FALSE]
  site <- position_key(calls$chunk, calls$position)
  counts <- if (has_base_counts(fit)) calls_base_counts(fit, calls) else NULL
  cand <- calls[calls$base != calls$ref &
                  !bisulfite_ambiguous(calls$base, calls$ref, calls$strand), , drop = FALSE]
  empty <- data.frame(chunk = integer(0), position = integer(0), chain = integer(0),
                      strand = integer(0), reads = integer(0), allele = integer(0),
                      ref = integer(0), alt = integer(0), ref_reads = integer(0),
                      alt_reads = integer(0), block = integer(0), haplotype = integer(0))
  b <- data.frame(site = numeric(0), base = integer(0), chains = integer(0), reads = integer(0))
  if (nrow(cand)) {
    cand_site <- position_key(cand$chunk, cand$position)
    # Rank the candidate bases of each site: most chains, most reads, base
    # order.
    key <- cand_site * 8 + cand$base
    first <- !duplicated(key)
    g <- match(key, key[first])
    n_chains <- tabulate(g, nbins = sum(first))
    n_reads <- as.integer(rowsum(cand$reads, g, reorder = FALSE))
    b <- data.frame(site = cand_site[first], base = cand$base[first], chains = n_chains,
                    reads = n_reads)
    b <- b[order(b$site, -b$chains, -b$reads, b$base), , drop = FALSE]
    b <- b[!duplicated(b$site), , drop = FALSE]
  }
  if (!is.null(counts)) b <- rbind(b, read_only_sites(calls, counts, site, b$site))
  if (!nrow(b)) return(empty)
  at <- match(site, b$site)
  keep <- !is.na(at)
  calls <- calls[keep, , drop = FALSE]
  if (!is.null(counts)) counts <- counts[keep, , drop = FALSE]
  calls$alt <- b$base[at[!is.na(at)]]
  # A strand that cannot tell the two alleles apart supports neither.
  telling <- !bisulfite_ambiguous(calls$ref, calls$alt, calls$strand)
  is_ref <- calls$base == calls$ref & telling
  is_alt <- calls$base == calls$alt & telling
  calls$allele <- ifelse(is_ref, 0L, ifelse(is_alt, 1L, NA_integer_))
  if (!is.null(counts)) {
    calls$ref_reads <- as.integer(reads_showing(counts, calls$ref, calls$strand) * telling)
    calls$alt_reads <- as.integer(reads_showing(counts, calls$alt, calls$strand) * telling)
  } else {
    calls$ref_reads <- calls$reads * is_ref
    calls$alt_reads <- calls$reads * is_alt
  }
  calls$block <- NA_integer_
  calls$haplotype <- NA_integer_
  if (has_blocks(fit)) {
    for (i in unique(calls$chunk)) {
      r <- which(calls$chunk == i)
      calls$block[r] <- as.integer(fit$block[[i]])[calls$chain[r]]
      # A variant's phase comes from the chains its alleles placed, never
      # from chains placed by their methylation.
      calls$haplotype[r] <- allele_haplotype(fit, i)[calls$chain[r]]
    }
  }
  out <- calls[names(empty)]
  rownames(out) <- NULL
  out
}

# The base counts (columns C, G, A, T) of every row of chain_calls().
calls_base_counts <- function(fit, calls) {
  counts <- matrix(0L, nrow(calls), 4L)
  for (i in unique(calls$chunk)) {
    r <- which(calls$chunk == i)
    counts[r, ] <- chain_base_counts(fit, i, calls$chain[r], calls$position[r])
  }
  counts
}

# Sites that only the reads show (see site_calls()): site key, base, chains
# (0) and reads, for the positions of `calls` not among `known_sites`.
read_only_sites <- function(calls, counts, site, known_sites) {
  rows <- which(!site %in% known_sites)
  out <- data.frame(site = numeric(0), base = integer(0), chains = integer(0),
                    reads = integer(0))
  if (!length(rows)) return(out)
  per_base <- lapply(1:4, function(x) {
    alt <- rep(x, length(rows))
    telling <- alt != calls$ref[rows] &
      !bisulfite_ambiguous(calls$ref[rows], alt, calls$strand[rows])
    reads_showing(counts[rows, , drop = FALSE], alt, calls$strand[rows]) * telling
  })
  g <- match(site[rows], unique(site[rows]))
  pooled <- vapply(per_base, function(n) as.integer(rowsum(n, g, reorder = FALSE)),
                   integer(max(g)))
  pooled <- matrix(pooled, ncol = 4L)
  best <- max.col(pooled, ties.method = "first")
  reads <- pooled[cbind(seq_along(best), best)]
  two <- reads >= 3L
  if (!any(two)) return(out)
  data.frame(site = unique(site[rows])[two], base = best[two], chains = 0L, reads = reads[two])
}


# The phase of each site (one entry per site group g of the rows of
# site_calls()): the block whose chains show the most reads of the two
# alleles there (ties: the lower block), and the haplotype of that block
# that carries the alternative allele: from the block's own phased sites
# when it was phased on this one with these two bases, otherwise where the
# reads of one haplotype's chains show mostly the reference and those of the
# other mostly the alternative. NA where neither holds.
site_phase <- function(fit, a, g, n) {
  out <- list(block = rep(NA_integer_, n), alt_haplotype = rep(NA_integer_, n))
  keep <- !is.na(a$block) & !is.na(a$haplotype) & a$ref_reads + a$alt_reads > 0L
  if (!any(keep)) return(out)
  a <- a[keep, , drop = FALSE]
  g <- g[keep]
  shown <- a$ref_reads + a$alt_reads
  # Reads per site and block; the site's block is the one showing the most.
  sb <- position_key(g, a$block)
  first <- !duplicated(sb)
  per_block <- data.frame(g = g[first], block = a$block[first],
                          reads = as.numeric(rowsum(shown, match(sb, sb[first]), reorder = FALSE)))
  per_block <- per_block[order(per_block$g, -per_block$reads, per_block$block), , drop = FALSE]
  per_block <- per_block[!duplicated(per_block$g), , drop = FALSE]
  out$block[per_block$g] <- per_block$block
  mine <- a$block == out$block[g]
  # Reads of each allele on each haplotype of the site's block.
  count <- function(col, h) {
    x <- numeric(n)
    s <- rowsum(a[[col]] * (mine & a$haplotype == h), g, reorder = TRUE)
    x[as.integer(rownames(s))] <- s[, 1]
    x
  }
  r1 <- count("ref_reads", 1L)
  a1 <- count("alt_reads", 1L)
  r2 <- count("ref_reads", 2L)
  a2 <- count("alt_reads", 2L)
  hap <- ifelse(a1 > r1 & r2 > a2, 1L, ifelse(r1 > a1 & a2 > r2, 2L, NA_integer_))
  # The block's own phased sites decide where they name this site.
  first_row <- match(seq_len(n), g)
  bases <- c("C", "G", "A", "T")
  blocks <- fit$blocks
  for (s in which(!is.na(out$block) & !is.na(first_row))) {
    k <- match(out$block[s], blocks$block)
    if (is.na(k)) next
    at <- match(a$position[first_row[s]], blocks$sites[[k]])
    if (is.na(at)) next
    pair <- strsplit(blocks$alleles[[k]][at], "/", fixed = TRUE)[[1]]
    ref_base <- bases[a$ref[first_row[s]]]
    alt_base <- bases[a$alt[first_row[s]]]
    if (identical(pair, c(alt_base, ref_base))) hap[s] <- 1L
    if (identical(pair, c(ref_base, alt_base))) hap[s] <- 2L
  }
  out$alt_haplotype <- hap
  out
}

# Read counts of the two haplotypes at the CpGs of a group of chains: a
# haplotype block, or (without blocks) the chains of the two alleles of one
# heterozygous site.

# One row per chain and CpG of the reference that a read of the chain covers
# on the cytosine its strand shows (the C at the CpG's position on forward
# chains, the G after it on reverse ones), over each chunk's own interval:
# chunk, chain, cpg (0-based position of the C), strand (0/1), marked and
# unmarked reads.
# With base counts each read counts its own base there (C or G marked, T or A
# unmarked); without them every read of the chain counts the chain's call.
chain_cpg_reads <- function(fit, ref) {
  empty <- data.frame(chunk = integer(0), chain = integer(0), cpg = integer(0),
                      strand = integer(0), marked = integer(0), unmarked = integer(0))
  calls <- chain_calls(fit)
  if (!nrow(calls)) return(empty)
  fwd <- calls$strand == 0L
  here <- reference_codes(fit, ref, calls$chunk, calls$position)
  beside <- calls$position + ifelse(fwd, 1L, -1L)
  other <- integer(nrow(calls))
  ok <- beside >= 0L
  other[ok] <- reference_codes(fit, ref, calls$chunk[ok], beside[ok])
  keep <- (fwd & here == 1L & other == 2L) | (!fwd & here == 2L & other == 1L)
  calls <- calls[keep, , drop = FALSE]
  fwd <- fwd[keep]
  if (!nrow(calls)) return(empty)
  if (has_base_counts(fit)) {
    counts <- matrix(0L, nrow(calls), 4L)
    for (i in unique(calls$chunk)) {
      r <- which(calls$chunk == i)
      counts[r, ] <- chain_base_counts(fit, i, calls$chain[r], calls$position[r])
    }
    marked <- ifelse(fwd, counts[, 1], counts[, 2])
    unmarked <- ifelse(fwd, counts[, 4], counts[, 3])
  } else {
    marked <- calls$reads * ((fwd & calls$code == 4L) | (!fwd & calls$code == 5L))
    unmarked <- calls$reads * ((fwd & calls$code == 0L) | (!fwd & calls$code == 1L))
  }
  out <- data.frame(chunk = calls$chunk, chain = calls$chain,
                    cpg = as.integer(calls$position - !fwd), strand = as.integer(!fwd),
                    marked = as.integer(marked), unmarked = as.integer(unmarked))
  out[out$marked + out$unmarked > 0L, , drop = FALSE]
}

# The groups of chains whose haplotypes are compared, from the kept variant
# table `v`: a list of `groups` (group, seqname, block, start, end, variant,
# ref, alt, alt_haplotype, variants: one row per group) and `members`
# (group, chunk, chain, haplotype). With blocks, a group is a block with a
# phased heterozygous site, its haplotypes those of the block, each chain
# counted unless it shows the other haplotype's allele at one of the block's
# phased sites (then it was placed on the wrong haplotype, or holds reads of
# both); `variant` is the block's first phased site. Without blocks, a group
# is a heterozygous site, its
# haplotype 1 the chains showing the reference there, haplotype 2 those
# showing the alternative.
asm_groups <- function(fit, ref, v) {
  none <- list(groups = NULL, members = NULL)
  chunks <- attr(fit, "chunks")
  if (has_blocks(fit)) {
    het <- v[!is.na(v$alt_haplotype), , drop = FALSE]
    if (!nrow(het)) return(none)
    first <- !duplicated(het$block)
    b <- match(het$block[first], fit$blocks$block)
    groups <- data.frame(group = seq_len(sum(first)), seqname = het$seqname[first],
                         block = het$block[first], start = as.integer(fit$blocks$start[b]),
                         end = as.integer(fit$blocks$end[b]), variant = het$position[first],
                         ref = het$ref[first], alt = het$alt[first],
                         alt_haplotype = het$alt_haplotype[first],
                         variants = as.integer(tabulate(match(het$block, het$block[first]),
                                                        sum(first))),
                         stringsAsFactors = FALSE)
    # A chain counts for its haplotype unless it shows the other haplotype's
    # allele at a phased site of its block.
    a <- site_calls(fit, ref)
    a <- a[!is.na(a$allele) & !is.na(a$haplotype) &
             paste(chunks$seqname[a$chunk], a$position) %in% paste(het$seqname, het$position), ,
           drop = FALSE]
    k <- match(paste(chunks$seqname[a$chunk], a$position), paste(het$seqname, het$position))
    other <- a$block == het$block[k] &
      a$haplotype != ifelse(a$allele == 1L, het$alt_haplotype[k], 3L - het$alt_haplotype[k])
    conflicting <- position_key(a$chunk[other], a$chain[other])
    members <- do.call(rbind, lapply(seq_len(fit$number_of_chunks), function(i) {
      blk <- as.integer(fit$block[[i]])
      hap <- allele_haplotype(fit, i)
      at <- which(blk %in% groups$block & !is.na(hap))
      at <- at[!position_key(i, at) %in% conflicting]
      if (!length(at)) return(NULL)
      data.frame(group = match(blk[at], groups$block), chunk = i, chain = at,
                 haplotype = hap[at])
    }))
    if (is.null(members)) return(none)
    return(list(groups = groups, members = members))
  }
  het <- v[v$genotype == "0/1", , drop = FALSE]
  if (!nrow(het)) return(none)
  a <- allele_calls(fit, ref)
  site <- match(paste(chunks$seqname[a$chunk], a$position), paste(het$seqname, het$position))
  a <- a[!is.na(site), , drop = FALSE]
  site <- site[!is.na(site)]
  if (!nrow(a)) return(none)
  groups <- data.frame(group = seq_len(nrow(het)), seqname = het$seqname,
                       block = NA_integer_, start = NA_integer_, end = NA_integer_,
                       variant = het$position, ref = het$ref, alt = het$alt,
                       alt_haplotype = 2L, variants = 1L, stringsAsFactors = FALSE)
  list(groups = groups, members = data.frame(group = site, chunk = a$chunk, chain = a$chain,
                                             haplotype = a$allele + 1L))
}

# Marked and unmarked reads per group, CpG, strand and haplotype: one row per
# group and CpG with the columns f1m, f1u, f2m, f2u (forward reads: haplotype
# 1 marked, unmarked, haplotype 2 marked, unmarked) and r1m, r1u, r2m, r2u
# (reverse reads), for the CpGs that reads of both haplotypes cover on one
# strand. CpGs on a variant site of `v` (its C or its G) are left out: there
# the haplotypes differ in sequence, not in methylation.
asm_cpg_counts <- function(fit, ref, v, g) {
  reads <- chain_cpg_reads(fit, ref)
  j <- merge(g$members, reads, by = c("chunk", "chain"))
  if (!nrow(j)) return(NULL)
  seqname <- g$groups$seqname[j$group]
  on_variant <- paste(seqname, j$cpg) %in% paste(v$seqname, v$position) |
    paste(seqname, j$cpg + 1L) %in% paste(v$seqname, v$position)
  j <- j[!on_variant, , drop = FALSE]
  if (!nrow(j)) return(NULL)
  key <- position_key(j$group, j$cpg)
  first <- !duplicated(key)
  h1 <- j$haplotype == 1L
  f <- j$strand == 0L
  sums <- rowsum(cbind(f1m = j$marked * (f & h1), f1u = j$unmarked * (f & h1),
                       f2m = j$marked * (f & !h1), f2u = j$unmarked * (f & !h1),
                       r1m = j$marked * (!f & h1), r1u = j$unmarked * (!f & h1),
                       r2m = j$marked * (!f & !h1), r2u = j$unmarked * (!f & !h1)),
                 match(key, key[first]), reorder = FALSE)
  out <- data.frame(group = j$group[first], cpg = j$cpg[first])
  out <- cbind(out, as.data.frame(matrix(as.integer(sums), ncol = 8,
                                         dimnames = list(NULL, colnames(sums)))))
  both <- function(a, b, c, d) out[[a]] + out[[b]] > 0L & out[[c]] + out[[d]] > 0L
  out <- out[both("f1m", "f1u", "f2m", "f2u") | both("r1m", "r1u", "r2m", "r2u"), , drop = FALSE]
  out[order(out$group, out$cpg), , drop = FALSE]
}

# The two strands' tables of rows of asm_cpg_counts() as four vectors m1, u1,
# m2, u2 (haplotype 1 marked, unmarked, haplotype 2 marked, unmarked), one
# entry per row and strand.
strand_tables <- function(x) {
  list(m1 = c(x$f1m, x$r1m), u1 = c(x$f1u, x$r1u), m2 = c(x$f2m, x$r2m), u2 = c(x$f2u, x$r2u))
}

# The exact conditional test of a common odds ratio of 1 over 2 x 2 tables
# (haplotype by marked read; Cochran-Mantel-Haenszel, one stratum per table):
# two-sided p, the sum of the probabilities of the sums of haplotype 1's
# marked reads no likelier than the one seen, under the convolution of the
# strata's hypergeometric distributions (with one stratum, Fisher's exact
# test), and the Mantel-Haenszel common odds ratio estimate (haplotype 1's
# odds of a marked read over haplotype 2's). Strata of fewer than two reads
# say nothing and are left out.
cmh_test <- function(m1, u1, m2, u2) {
  keep <- m1 + u1 + m2 + u2 >= 2
  m1 <- m1[keep]
  u1 <- u1[keep]
  m2 <- m2[keep]
  u2 <- u2[keep]
  if (!length(m1)) return(c(p = 1, odds_ratio = NA_real_))
  n <- m1 + u1 + m2 + u2
  odds <- sum(m1 * u2 / n) / sum(u1 * m2 / n)
  density <- 1
  low <- 0
  for (k in seq_along(m1)) {
    n1 <- m1[k] + u1[k]
    n2 <- m2[k] + u2[k]
    marked <- m1[k] + m2[k]
    support <- seq(max(0, marked - n2), min(n1, marked))
    d <- stats::dhyper(support, n1, n2, marked)
    sum_d <- numeric(length(density) + length(d) - 1L)
    for (j in seq_along(d)) {
      at <- j - 1L + seq_along(density)
      sum_d[at] <- sum_d[at] + density * d[j]
    }
    density <- sum_d
    low <- low + support[1]
  }
  seen <- density[sum(m1) - low + 1]
  c(p = min(1, sum(density[density <= seen * (1 + 1e-7)])), odds_ratio = odds)
}

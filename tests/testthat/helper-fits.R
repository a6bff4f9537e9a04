# Hand-made fits whose answers are known by construction.

# A fit result of one chunk [start, end) on `seqname`, from a list of chains.
# Each chain is list(strand = 0/1, genotype = string over its span starting
# at `start` (C G A T, c = marked C, g = marked G), reads = list of inclusive
# c(first, last) ranges). Chain ids get gaps (10, 20, ...) as the search
# leaves them. `ref` is stored as the fit's reference path.
make_fit <- function(chains, start, end, seqname = "chr1", ref = NULL) {
  codes <- c(C = 0L, G = 1L, A = 2L, T = 3L, c = 4L, g = 5L)
  reads <- do.call(rbind, lapply(seq_along(chains), function(k) {
    r <- do.call(rbind, chains[[k]]$reads)
    data.frame(chain = k, first = r[, 1], last = r[, 2])
  }))
  reads <- reads[order(reads$first, reads$chain), ]
  lo <- max(start, min(reads$first))
  hi <- min(end, max(reads$last))
  read_id <- lapply(lo:hi, function(p) which(reads$first <= p & reads$last >= p) - 1L)
  chain_first <- vapply(seq_along(chains), function(k) min(reads$first[reads$chain == k]), 0)
  chain_last <- vapply(seq_along(chains), function(k) max(reads$last[reads$chain == k]), 0)
  geno <- lapply(seq_along(chains), function(k) {
    g <- unname(codes[strsplit(chains[[k]]$genotype, "")[[1]]])
    g[seq(chain_first[k] - start + 1, chain_last[k] - start + 1)]
  })
  res <- list(offset = as.integer(start), number_of_chunks = 1L, chunks_start = as.integer(lo),
              chunks_end = as.integer(hi), read_id = list(read_id),
              haplotypes = list(as.integer(reads$chain * 10L)),
              strands = list(vapply(reads$chain, function(k) as.integer(chains[[k]]$strand), 0L)),
              genotypes = list(geno), chain_start = list(as.integer(chain_first)),
              chain_end = list(as.integer(chain_last)))
  Tova:::new_tova_fit(res, data.frame(seqname = seqname, start = as.integer(start),
                                      end = as.integer(end), stringsAsFactors = FALSE),
                      files = list(bam = "", ref = ref, alt = ""))
}

# Twenty bases with a CpG at 1-2 methylated on one allele only, a T/A
# heterozygous site at 3, a C at 5 that a forward chain of the other allele
# reads as T (no variant: an unmethylated C reads so), CHG cytosines at 8
# (forward) and 10 (reverse), a CpG at 13-14 methylated on both alleles, and
# a T at 16 that the reverse chains of both alleles show as C (1/1).
#   position 0         1
#            01234567890123456789
allele_reference <- "ACGTTCAACAGTACGATTAA"
allele_chains <- list(
  list(strand = 0, genotype = "AcGTTCAACAGTAcGACTAA", reads = list(c(0, 19), c(0, 19))),
  list(strand = 1, genotype = "ACgTTCAACAGTACgACTAA", reads = list(c(0, 19))),
  list(strand = 0, genotype = "ACGATTAACAGTAcGACTAA", reads = list(c(0, 19), c(0, 19), c(0, 19))),
  list(strand = 1, genotype = "ACGATCAACAGTACgACTAA", reads = list(c(0, 19))))

allele_fit <- function(dir) {
  ref <- write_fasta(c(chr1 = allele_reference), file.path(dir, "ref.fa"))
  make_fit(allele_chains, 0, 20, ref = ref)
}

# The fit with its "base_counts" made from the reads' own bases: `bases`
# holds per chain one string per read (in the order of the chain's `reads`),
# over the read's range (C G A T; any other letter is no base).
with_read_bases <- function(fit, chains, bases) {
  fit$base_counts <- list(lapply(seq_along(chains), function(k) {
    first <- fit$chain_start[[1]][k]
    m <- matrix(0L, fit$chain_end[[1]][k] - first + 1L, 4L,
                dimnames = list(NULL, c("C", "G", "A", "T")))
    for (j in seq_along(chains[[k]]$reads)) {
      range <- chains[[k]]$reads[[j]]
      b <- match(strsplit(bases[[k]][j], "")[[1]], colnames(m))
      row <- range[1] - first + seq_along(b)
      ok <- !is.na(b)
      m[cbind(row[ok], b[ok])] <- m[cbind(row[ok], b[ok])] + 1L
    }
    m
  }))
  fit
}

# The fit with one haplotype block over all its chains, haplotypes as given
# (one per chain), phased on `sites` with `alleles`.
with_one_block <- function(fit, haplotype, sites = integer(0), alleles = character(0)) {
  fit$block <- list(rep(1L, length(haplotype)))
  fit$haplotype <- list(as.integer(haplotype))
  fit$blocks <- list(block = 1L, start = min(fit$chain_start[[1]]),
                     end = max(fit$chain_end[[1]]), sites = list(as.integer(sites)),
                     alleles = list(alleles))
  fit
}

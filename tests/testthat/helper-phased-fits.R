# Hand-made fits with the reads' own bases (base counts) and haplotype
# blocks, whose variant calls, phase and allele-specific methylation are
# known by construction. Chains are described as for make_fit(), plus
# `bases`: one string per read over the chunk from `start` ("." where the
# read shows no base).

# The base count matrices of one chunk's chains: one row per position of the
# chain's span, columns C, G, A, T.
base_counts_of <- function(chains, start) {
  lapply(chains, function(ch) {
    first <- min(vapply(ch$reads, `[`, 0, 1))
    last <- max(vapply(ch$reads, `[`, 0, 2))
    m <- matrix(0L, last - first + 1, 4, dimnames = list(NULL, c("C", "G", "A", "T")))
    for (s in ch$bases) {
      b <- strsplit(s, "")[[1]][seq(first, last) - start + 1]
      for (k in 1:4) m[, k] <- m[, k] + (b == colnames(m)[k])
    }
    m
  })
}

# make_fit() with base counts and, when `blocks` is given, the block and
# haplotype of each chain and the block list.
phased_make_fit <- function(chains, start, end, ref, block = NULL, haplotype = NULL,
                            blocks = NULL, counts = TRUE) {
  fit <- make_fit(chains, start, end, ref = ref)
  if (counts) fit$base_counts <- list(base_counts_of(chains, start))
  if (!is.null(blocks)) {
    fit$block <- list(as.integer(block))
    fit$haplotype <- list(as.integer(haplotype))
    fit$blocks <- blocks
  }
  fit
}

# A variant carried by a one-read chain. Reference of allele_fit(). Chains 1
# (forward, 4 reads) and 2 (reverse, 3 reads) cover 0-14 and call the
# reference; two of chain 1's reads show T at the A of 9. Chain 3 is one
# forward read over 0-19 with T at 9 and at 18, where no other read is.
#   position 0         1
#            01234567890123456789
one_read_chains <- list(
  list(strand = 0, genotype = "ACGTTCAACAGTACGATTAA", reads = rep(list(c(0, 14)), 4),
       bases = c("ATGTTTAATAGTATG.....", "ATGTTTAATAGTATG.....", "ATGTTTAATTGTATG.....",
                 "ATGTTTAATTGTATG.....")),
  list(strand = 1, genotype = "ACGTTCAACAGTACGATTAA", reads = rep(list(c(0, 14)), 3),
       bases = rep("ACATTCAACAATACA.....", 3)),
  list(strand = 0, genotype = "ACGTTCAACTGTACGATTTA", reads = list(c(0, 19)),
       bases = "ATGTTTAATTGTATGATTTA"))

# Two blocks of one chunk over 30 bases. Block 1 (chains 1-4, 0-19) is phased
# on the A/T site at 4 and the C/A site at 12: haplotype 1 (chains 1 forward
# and 2 reverse, 3 and 2 reads) carries A at both and every CpG (1, 7, 15)
# methylated; haplotype 2 (chains 3 and 4, 3 and 2 reads) carries T and C and
# no methylated CpG. Block 2 (chains 5 and 6, 20-29) has no phased site: its
# chains show A and T at 24.
#   position 0         1         2
#            012345678901234567890123456789
phased_reference <- "ACGTATTCGATTCATCGATTATATATTATA"
phased_chains <- list(
  list(strand = 0, genotype = "AcGTATTcGATTAATcGATTATATATTATA", reads = rep(list(c(0, 19)), 3),
       bases = rep("ACGTATTCGATTAATCGATT..........", 3)),
  list(strand = 1, genotype = "ACgTATTCgATTAATCgATTATATATTATA", reads = rep(list(c(0, 19)), 2),
       bases = rep("ACGTATTCGATTAATCGATT..........", 2)),
  list(strand = 0, genotype = "ACGTTTTCGATTCATCGATTATATATTATA", reads = rep(list(c(0, 19)), 3),
       bases = rep("ATGTTTTTGATTTATTGATT..........", 3)),
  list(strand = 1, genotype = "ACGTTTTCGATTCATCGATTATATATTATA", reads = rep(list(c(0, 19)), 2),
       bases = rep("ACATTTTCAATTCATCAATT..........", 2)),
  list(strand = 0, genotype = "ACGTATTCGATTCATCGATTATATATTATA", reads = rep(list(c(20, 29)), 3),
       bases = rep("....................ATATATTATA", 3)),
  list(strand = 0, genotype = "ACGTATTCGATTCATCGATTATATTTTATA", reads = rep(list(c(20, 29)), 3),
       bases = rep("....................ATATTTTATA", 3)))
phased_blocks <- list(block = 1:2, start = c(0L, 20L), end = c(19L, 29L),
                      sites = list(c(4L, 12L), integer(0)), alleles = list(c("A/T", "A/C"),
                                                                           character(0)))

phased_fit <- function(dir, blocks = phased_blocks, counts = TRUE) {
  ref <- write_fasta(c(chr1 = phased_reference), file.path(dir, "phased.fa"))
  phased_make_fit(phased_chains, 0, 30, ref, block = c(1, 1, 1, 1, 2, 2),
                  haplotype = c(1, 1, 2, 2, NA, NA), blocks = blocks, counts = counts)
}

# Methylation counted from each read's own base (the fit's base counts), the
# chain-call counts beside them, and the per-haplotype tables of a fit with
# blocks (filled by hand here, in the agreed result format).

# The bases each read of `allele_chains` shows: its chain's genotype as read
# on its strand, with the changes given as list(chain, read, position, base).
shown_bases <- function(chains, changes) {
  fwd <- c(A = "A", C = "T", G = "G", T = "T", c = "C", g = "G")
  rev <- c(A = "A", C = "C", G = "A", T = "T", c = "C", g = "G")
  out <- lapply(chains, function(ch) {
    g <- strsplit(ch$genotype, "")[[1]]
    shown <- if (ch$strand == 0) fwd[g] else rev[g]
    vapply(ch$reads, function(r) paste(shown[(r[1]:r[2]) + 1L], collapse = ""), "")
  })
  for (x in changes) substr(out[[x[[1]]]][x[[2]]], x[[3]] + 1L, x[[3]] + 1L) <- x[[4]]
  out
}

# Chain 1 (forward, marked at CpG 1): its second read shows T there and N at
# 13; chain 2 (reverse, marked at 2): its read shows A; chains 3 and 4 show
# their calls.
read_fit <- function(dir) {
  bases <- shown_bases(allele_chains, list(list(1, 2, 1, "T"), list(1, 2, 13, "N"),
                                           list(2, 1, 2, "A")))
  with_read_bases(allele_fit(dir), allele_chains, bases)
}

test_that("methylation counts each read's own base; the chain calls stay beside them", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, recursive = TRUE))
  {
    fit <- read_fit(dir)
    m <- methylation_table(fit)
    at <- function(p) unlist(m[m$position == p, c("marked", "unmarked", "call_marked",
                                                  "call_unmarked", "chain_marked",
                                                  "chain_unmarked")])
    cols <- c("marked", "unmarked", "call_marked", "call_unmarked", "chain_marked",
              "chain_unmarked")
    want <- rbind(`1` = c(1, 4, 2, 3, 1, 1),   # C read T on chain 1; chain 3 reads T
                  `2` = c(0, 2, 1, 1, 1, 1),   # the reverse read of chain 2 shows A
                  `13` = c(4, 0, 5, 0, 2, 0))  # an N counts for nothing
    for (p in rownames(want))
      expect_identical(unname(at(as.integer(p))), as.integer(want[p, ]), info = p)
    expect_equal(m$level[m$position == 1], 0.2)
    expect_equal(m$call_level[m$position == 1], 0.4)
    cp <- cpg_table(fit)
    expect_identical(cp$position, c(1L, 13L))
    expect_identical(cp$marked, c(1L, 6L))
    expect_identical(cp$unmarked, c(6L, 0L))
    expect_identical(cp$call_marked, c(3L, 7L))
    # The files and the BSseq object follow the read counts by default.
    cov <- file.path(dir, "m.cov")
    write_coverage(fit, cov)
    expect_identical(strsplit(readLines(cov)[1], "\t")[[1]],
                     c("chr1", "2", "2", "20", "1", "4"))
    write_coverage(fit, cov, votes = "calls")
    expect_identical(strsplit(readLines(cov)[1], "\t")[[1]],
                     c("chr1", "2", "2", "40", "2", "3"))
    bg <- file.path(dir, "m.bedGraph")
    write_bedgraph(fit, bg, counts = TRUE, cpg = TRUE)
    expect_identical(readLines(bg)[-1], c("chr1\t1\t3\t14\t1\t6", "chr1\t13\t15\t100\t6\t0"))
    # Without base counts the read columns are the chain-call counts.
    plain <- methylation_table(allele_fit(dir))
    expect_identical(plain[c("marked", "unmarked")],
                     stats::setNames(plain[c("call_marked", "call_unmarked")],
                                     c("marked", "unmarked")))
    expect_identical(plain$call_marked, m$call_marked)
    skip_if_not_installed("bsseq")
    b <- as_bsseq(fit)
    expect_identical(as.vector(bsseq::getCoverage(b, type = "M")), cp$marked)
    expect_identical(as.vector(bsseq::getCoverage(b, type = "Cov")), cp$marked + cp$unmarked)
  }
})

test_that("a C/G variant position keeps its two strands apart, each with a context", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, recursive = TRUE))
  # Reference C at 4 before a G: one haplotype keeps the C (forward chain,
  # marked), the other has a G there (reverse chain, marked).
  ref <- write_fasta(c(chr1 = "AATACGTTAAAAAAAAAAAA"), file.path(dir, "ref.fa"))
  chains <- list(
    list(strand = 0, genotype = "AATAcGTTAAAAAAAAAAAA", reads = list(c(0, 19), c(0, 19))),
    list(strand = 1, genotype = "AATAgGTTAAAAAAAAAAAA", reads = list(c(0, 19))))
  fit <- make_fit(chains, 0, 20, ref = ref)
  m <- methylation_table(fit)
  expect_identical(m[m$position == 4, c("base", "strand", "context", "marked")],
                   data.frame(base = c("C", "G"), strand = c("+", "-"),
                              context = c("CpG", "CHH"), marked = c(2L, 1L)))
  expect_false(anyNA(m$context))
  bg <- file.path(dir, "m.bedGraph")
  write_bedgraph(fit, bg, counts = TRUE, track_name = NULL)
  expect_identical(readLines(bg), c("chr1\t4\t5\t100\t2\t0", "chr1\t4\t5\t100\t1\t0",
                                    "chr1\t5\t6\t0\t0\t1"))
})

test_that("blocks_table, haplotype_table and haplotype_methylation_table read the blocks", {
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, recursive = TRUE))
  fit <- read_fit(dir)
  msg <- "needs the haplotype blocks of the fit: fit with the settings key `haplotype_blocks`"
  expect_error(blocks_table(fit), paste("blocks_table()", msg), fixed = TRUE)
  expect_error(haplotype_table(fit), "haplotype_table() needs", fixed = TRUE)
  expect_error(haplotype_methylation_table(fit), "haplotype_methylation_table() needs",
               fixed = TRUE)
  # Chains 1 and 2 carry the T allele at 3 (haplotype 1), chains 3 and 4 the A.
  fit <- with_one_block(fit, c(1, 1, 2, 2), sites = 3L, alleles = "T/A")
  expect_identical(blocks_table(fit),
                   data.frame(seqname = "chr1", block = 1L, start = 0L, end = 19L, sites = 1L,
                              chains = 4L, reads = 7L))
  h <- haplotype_table(fit)
  expect_identical(nrow(h), 40L)
  at <- function(hap, p) unlist(h[h$haplotype == hap & h$position == p,
                                  c("base", "reads", "support", "chains")])
  expect_identical(at(1, 3), c(base = "T", reads = "3", support = "3", chains = "2"))
  expect_identical(at(2, 3), c(base = "A", reads = "4", support = "4", chains = "2"))
  # Three forward reads show T at 5 (unmarked C or T); the reverse read
  # tells: C.
  expect_identical(at(2, 5), c(base = "C", reads = "4", support = "4", chains = "2"))
  expect_identical(at(1, 16)[["base"]], "C")
  hm <- haplotype_methylation_table(fit)
  expect_identical(hm[c("haplotype", "position", "marked", "unmarked")],
                   data.frame(haplotype = c(1L, 1L, 2L, 2L), position = c(1L, 13L, 1L, 13L),
                              marked = c(1L, 2L, 0L, 4L), unmarked = c(2L, 0L, 4L, 0L)))
  expect_equal(hm$level, c(1 / 3, 1, 0, 1))
})

test_that("the consensus takes C/T from reverse reads and G/A from forward reads", {
  # Forward and reverse read counts and the chains' read-weighted calls (v)
  # of C, G, A, T.
  cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    fC fG fA fT rC rG rA rT vC vG vA vT base support by
    0  0  0  5  0  0  0  0  0  0  0  0  Y    5       NA
    0  0  0  5  0  0  0  0  5  0  0  0  C    5       calls
    0  0  0  5  0  0  0  1  0  0  0  0  T    6       reads
    2  0  0  3  1  0  0  0  0  0  0  5  C    6       reads
    0  0  4  0  0  0  0  0  0  0  0  0  A    4       reads
    0  0  0  0  0  3  2  0  0  0  0  0  R    5       NA
    0  0  0  0  0  3  2  0  0  2  3  0  A    5       calls
    0  3  1  0  0  0  2  0  0  0  0  0  G    5       reads
    0  0  0  0  0  0  0  0  0  0  0  0  N    0       NA
    1  1  0  0  0  0  0  0  1  1  0  0  N    0       NA")
  block <- function(p) {
    m <- as.matrix(cases[paste0(p, c("C", "G", "A", "T"))])
    colnames(m) <- c("C", "G", "A", "T")
    m
  }
  got <- Tova:::consensus_bases(block("f"), block("r"), block("v"))
  expect_identical(got$base, cases$base)
  expect_identical(got$support, cases$support)
  expect_identical(got$decided_by, cases$by)
})

test_that("through the fit, the read counts are the reads' own bases at a CpG", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, recursive = TRUE))
  set.seed(5)
  ref <- paste(sample(c("A", "T", "C", "G"), 80, replace = TRUE), collapse = "")
  substr(ref, 41, 42) <- "CG"
  fa <- write_fasta(c(chr1 = ref), file.path(dir, "ref.fa"))
  # Forward bisulfite reads: every C but that of the CpG at 40 reads T; three
  # of five reads keep the C there.
  converted <- gsub("C", "T", ref)
  seqs <- vapply(1:5, function(k) {
    s <- converted
    substr(s, 41, 41) <- if (k <= 3) "C" else "T"
    substr(s, 11, 70)
  }, "")
  records <- vapply(1:5, function(k) sam_record(paste0("r", k), 0, "chr1", 11, "60M", seqs[k],
                                                 strrep("I", 60)), "")
  bam <- write_bam(c(sam_header(c(chr1 = 80)), records), dir)
  chunks <- data.frame(seqname = "chr1", start = 0L, end = 80L)
  fit <- fit_chunks(bam, fa, fa, chunks, settings = tova_settings())
  expect_identical(lapply(fit$base_counts[[1]], nrow), lapply(fit$genotypes[[1]], length))
  m <- methylation_table(fit)
  row <- m[m$position == 40 & m$strand == "+", ]
  expect_identical(c(row$marked, row$unmarked), c(3L, 2L))
  expect_identical(row$call_marked + row$call_unmarked, 5L)
  off <- fit_chunks(bam, fa, fa, chunks, settings = tova_settings(base_counts = FALSE))
  expect_null(off$base_counts)
})

test_that("through the fit with base counts and blocks, the haplotypes split the CpG counts", {
  files <- tova_example()
  set.seed(2)
  fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
                    plan_chunks(files[["bam"]], "chr1", 0, 1200, reads_per_chunk = 60),
                    settings = tova_settings(), threads = 2)
  b <- blocks_table(fit)
  expect_identical(b$block, fit$blocks$block)
  expect_identical(sum(b$chains), nrow(chains_table(fit)))
  expect_true(all(b$start <= b$end))
  hm <- haplotype_methylation_table(fit)
  cp <- cpg_table(fit)
  expect_gt(nrow(hm), 0)
  per_cpg <- rowsum(cbind(hm$marked, hm$unmarked), hm$position)
  at <- match(cp$position, as.integer(rownames(per_cpg)))
  expect_identical(unname(per_cpg[at, 1]), cp$marked)
  expect_identical(unname(per_cpg[at, 2]), cp$unmarked)
  h <- haplotype_table(fit)
  expect_true(all(h$support <= h$reads))
  expect_true(all(h$base %in% c("C", "G", "A", "T", "Y", "R", "N")))
})

# Variant calls pooled over reads, their phase in haplotype blocks, the VCF
# phase fields read back by the tools of the field, and allele-specific
# methylation counted read by read (fixtures in helper-phased-fits.R).

with_dir <- function(code) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code(dir)
}

test_that("variant_table() pools the reads: a one-read chain's call needs the pooled reads", {
  with_dir(function(dir) {
    ref <- write_fasta(c(chr1 = allele_reference), file.path(dir, "ref.fa"))
    cols <- c("position", "genotype", "depth", "ref_reads_fwd", "ref_reads_rev",
              "alt_reads_fwd", "alt_reads_rev", "alt_chains_fwd")
    # With base counts: 18 (one read of a one-read chain) is no call; at 9 the
    # two T reads of the reference-calling chain 1 join chain 3's read.
    pooled <- variant_table(phased_make_fit(one_read_chains, 0, 20, ref))
    expect_identical(pooled[cols], data.frame(position = 9L, genotype = "0/1", depth = 8L,
                                              ref_reads_fwd = 2L, ref_reads_rev = 3L,
                                              alt_reads_fwd = 3L, alt_reads_rev = 0L,
                                              alt_chains_fwd = 1L))
    # Made without a BAM file, the counted reads stand in (each wrong with
    # chance 0.01): three of eight show the alternative.
    expect_gt(pooled$qual, 10)
    # Without them the chains' calls decide, as before: 18 is a 1/1 call of
    # one read, 9 has too little support on the chains.
    chains <- variant_table(phased_make_fit(one_read_chains, 0, 20, ref, counts = FALSE))
    expect_identical(chains[cols], data.frame(position = 18L, genotype = "1/1", depth = 1L,
                                              ref_reads_fwd = 0L, ref_reads_rev = 0L,
                                              alt_reads_fwd = 1L, alt_reads_rev = 0L,
                                              alt_chains_fwd = 1L))
    expect_identical(chains$qual, 21.76)
    # Two one-read chains with the alternative are enough when two reads show it.
    two <- one_read_chains[c(1, 2, 3, 3)]
    expect_identical(variant_table(phased_make_fit(two, 0, 20, ref))$position, c(9L, 18L))
  })
})

test_that("heterozygous sites in a block carry its phase, from its sites or its reads", {
  with_dir(function(dir) {
    cols <- c("position", "genotype", "block", "alt_haplotype", "phase_set")
    expected <- data.frame(position = c(4L, 12L, 24L), genotype = "0/1",
                           block = c(1L, 1L, NA), alt_haplotype = c(2L, 1L, NA),
                           phase_set = c(1L, 1L, NA))
    # A block phased on 4 only: 12 is phased by its haplotypes' reads. Without
    # base counts the chains' reads decide the same.
    one_site <- phased_blocks
    one_site$sites[[1]] <- 4L
    one_site$alleles[[1]] <- "A/T"
    for (fit in list(phased_fit(dir), phased_fit(dir, one_site), phased_fit(dir, counts = FALSE)))
      expect_identical(variant_table(fit)[cols], expected)
    # The block's own alleles win over the reads.
    flipped <- phased_blocks
    flipped$alleles[[1]] <- c("T/A", "C/A")
    expect_identical(variant_table(phased_fit(dir, flipped))$alt_haplotype, c(1L, 2L, NA))
    # Without blocks nothing is phased.
    plain <- phased_fit(dir)
    plain$block <- plain$haplotype <- plain$blocks <- NULL
    v <- variant_table(plain)
    expect_identical(v$genotype, rep("0/1", 3))
    expect_true(all(is.na(v[c("block", "alt_haplotype", "phase_set")])))
  })
})

test_that("write_vcf() writes phased GT with PS that bcftools and VariantAnnotation read back", {
  with_dir(function(dir) {
    vcf <- file.path(dir, "phased.vcf")
    write_vcf(phased_fit(dir), vcf, sample = "s1")
    lines <- readLines(vcf)
    expect_true(any(grepl('^##FORMAT=<ID=PS,Number=1,Type=Integer,', lines)))
    expect_identical(sub(".*\t", "", grep("^chr1", lines, value = TRUE)),
                     c("0|1:10:5,5:3,2,3,2:1", "1|0:10:5,5:3,2,3,2:1", "0/1:6:3,3:3,0,3,0"))
    # A fit without blocks writes no PS header.
    plain <- phased_fit(dir)
    plain$blocks <- NULL
    write_vcf(plain, file.path(dir, "plain.vcf"))
    expect_false(any(grepl("ID=PS", readLines(file.path(dir, "plain.vcf")))))
    if (nzchar(Sys.which("bcftools"))) {
      q <- system2("bcftools", c("query", "-f", shQuote("%POS [%GT %PS]\\n"), shQuote(vcf)),
                   stdout = TRUE, stderr = TRUE)
      expect_identical(q, c("5 0|1 1", "13 1|0 1", "25 0/1 ."))
      view <- system2("bcftools", c("view", "-H", "-p", shQuote(vcf)), stdout = TRUE, stderr = TRUE)
      expect_identical(length(view), 2L)
      stats <- system2("bcftools", c("stats", shQuote(vcf)), stdout = TRUE, stderr = TRUE)
      sn <- grep("^SN\t0\tnumber of SNPs:", stats, value = TRUE)
      expect_identical(sub(".*\t", "", sn), "3")
    }
    skip_if_not_installed("VariantAnnotation")
    v <- suppressWarnings(VariantAnnotation::readVcf(vcf, "chr1"))
    expect_identical(as.vector(VariantAnnotation::geno(v)$GT), c("0|1", "1|0", "0/1"))
    expect_identical(as.vector(VariantAnnotation::geno(v)$PS), c(1L, 1L, NA))
  })
})

test_that("asm_table() counts reads per block haplotype and finds the fully separated CpGs", {
  with_dir(function(dir) {
    fit <- phased_fit(dir)
    a <- asm_table(fit)
    expect_identical(a$cpg, c(1L, 7L, 15L))
    expect_identical(unique(a[c("block", "variant", "alt_haplotype")]),
                     data.frame(block = 1L, variant = 4L, alt_haplotype = 2L))
    expect_identical(unlist(a[1, c("hap1_marked", "hap1_unmarked", "hap2_marked",
                                   "hap2_unmarked")]),
                     c(hap1_marked = 5L, hap1_unmarked = 0L, hap2_marked = 0L,
                       hap2_unmarked = 5L))
    # Three forward and two reverse reads against as many, by strand: p =
    # 2 / (choose(6, 3) * choose(4, 2)) at each CpG; with chain counts (two
    # chains each) it would be 1/3.
    expect_equal(a$p_value, rep(1 / 60, 3))
    expect_true(all(a$q_value < 0.05 & a$difference == 1))
    b <- asm_block_table(fit)
    expect_identical(unlist(b[c("block", "start", "end", "variants", "cpgs", "hap1_marked",
                                "hap2_unmarked")]),
                     c(block = 1L, start = 0L, end = 19L, variants = 2L, cpgs = 3L,
                       hap1_marked = 15L, hap2_unmarked = 15L))
    expect_lt(b$p_value, 1e-5)
    # A chain on haplotype 1 that shows haplotype 2's alleles is not counted.
    wrong <- fit
    wrong$haplotype[[1]][3] <- 1L
    w <- asm_table(wrong)
    expect_identical(c(w$hap1_marked, w$hap1_unmarked, w$hap2_unmarked), c(5L, 5L, 5L, 0L, 0L, 0L,
                                                                            2L, 2L, 2L))
    # Sites variant_table() rejects are not used.
    expect_identical(nrow(asm_table(fit, min_qual = 1000)), 0L)
    expect_identical(nrow(asm_block_table(fit, min_qual = 1000)), 0L)
    expect_error(asm_table(fit, min_qual = NA), "`min_qual` must be a single number")
  })
})

test_that("a fit of simulated reads with blocks phases its calls and finds the allele-specific region", {
  simulator <- testthat::test_path("..", "..", "tools", "simulate_reads.R")
  skip_if_not(file.exists(simulator), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  sim <- new.env()
  sys.source(simulator, envir = sim)
  files <- sim$simulate_reads(tempfile("asm"), seed = 2, length = 4000, reads = 400, snps = 10,
                              paired = TRUE, asm_regions = 1, asm_width = 800,
                              asm_levels = c(1, 0))
  set.seed(1)
  fit <- fit_chunks(files$bam, files$reference, files$alternative,
                    plan_chunks(files$bam, "chr1", 0, 4000, 100),
                    settings = tova_settings(verbose = FALSE))
  skip_if(is.null(fit$base_counts) || is.null(fit$blocks), "fit without base counts or blocks")
  snps <- utils::read.delim(files$snps, stringsAsFactors = FALSE)
  v <- variant_table(fit)
  # All calls true; the last SNP lies where few fragments reach.
  expect_true(all(v$position %in% snps$position) && nrow(v) >= 9L)
  expect_true(all(v$genotype == "0/1"))
  expect_gt(mean(!is.na(v$phase_set)), 0.5)
  asm <- utils::read.delim(files$asm)
  region <- range(asm$position[asm$asm == 1])
  b <- asm_block_table(fit)
  hit <- b$start <= region[2] & b$end >= region[1]
  expect_true(any(hit & b$q_value < 0.05))
  expect_true(all(b$q_value[!hit] >= 0.05))
  a <- asm_table(fit)
  inside <- asm$asm[match(a$cpg, asm$position)] == 1
  expect_gt(mean(a$q_value[inside] < 0.05), 0.3)
  expect_lt(mean(a$q_value[!inside] < 0.05), 0.05)
})

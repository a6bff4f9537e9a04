# Methylation, variant and allele-specific tables on a fit whose answers are
# known by construction (helper-fits.R), and round trips through the tools
# of the field.

with_dir <- function(code) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code(dir)
}

test_that("methylation_table() adds strand, context and chain votes to the read counts", {
  with_dir(function(dir) {
    m <- methylation_table(allele_fit(dir))
    row <- function(p) m[m$position == p, ]
    # CpG at 1-2: methylated on the T allele (chain 1 forward, 2 reads; chain 2
    # reverse), not on the A allele (chain 3 forward, 3 reads; chain 4 reverse).
    expect_identical(unlist(row(1)[c("base", "strand", "context")]),
                     c(base = "C", strand = "+", context = "CpG"))
    expect_identical(c(row(1)$marked, row(1)$unmarked, row(1)$chain_marked,
                       row(1)$chain_unmarked), c(2L, 3L, 1L, 1L))
    expect_equal(c(row(1)$level, row(1)$chain_level), c(0.4, 0.5))
    expect_identical(unlist(row(2)[c("base", "strand", "context", "marked", "unmarked")]),
                     c(base = "G", strand = "-", context = "CpG", marked = "1", unmarked = "1"))
    # Chain 3 calls T at the C of position 5: only chain 1 counts there.
    expect_identical(c(row(5)$context, row(5)$unmarked, row(5)$chain_unmarked),
                     c("CHH", "2", "1"))
    expect_identical(row(8)$context, "CHG")
    expect_identical(c(row(10)$strand, row(10)$context), c("-", "CHG"))
    # Without a reference the contexts are unknown; the counts stay.
    no_ref <- methylation_table(make_fit(allele_chains, 0, 20))
    expect_true(all(is.na(no_ref$context)))
    expect_identical(no_ref[c("position", "marked", "chain_level")],
                     m[c("position", "marked", "chain_level")])
  })
})

test_that("cpg_table() merges the two strands of each CpG", {
  with_dir(function(dir) {
    cp <- cpg_table(allele_fit(dir))
    expect_identical(cp$position, c(1L, 13L))
    expect_identical(cp$marked, c(3L, 7L))
    expect_identical(cp$unmarked, c(4L, 0L))
    expect_identical(cp$chain_marked, c(2L, 4L))
    expect_identical(cp$chain_unmarked, c(2L, 0L))
    expect_identical(cp$strands, c("+-", "+-"))
  })
})

test_that("variant_table() calls from the chains and ignores bisulfite look-alikes", {
  with_dir(function(dir) {
    v <- variant_table(allele_fit(dir))
    # Position 5 (C read as T on a forward chain) is no variant.
    expect_identical(v$position, c(3L, 16L))
    expect_identical(v$ref, c("T", "T"))
    expect_identical(v$alt, c("A", "C"))
    expect_identical(v$genotype, c("0/1", "1/1"))
    expect_identical(unlist(v[1, c("ref_chains_fwd", "ref_chains_rev", "alt_chains_fwd",
                                   "alt_chains_rev", "ref_reads_fwd", "ref_reads_rev",
                                   "alt_reads_fwd", "alt_reads_rev", "depth")]),
                     c(ref_chains_fwd = 1L, ref_chains_rev = 1L, alt_chains_fwd = 1L,
                       alt_chains_rev = 1L, ref_reads_fwd = 2L, ref_reads_rev = 1L,
                       alt_reads_fwd = 3L, alt_reads_rev = 1L, depth = 7L))
    # At 16 the forward chains' C says nothing against the reference T.
    expect_identical(c(v$ref_chains_fwd[2], v$alt_chains_fwd[2], v$alt_chains_rev[2]),
                     c(0L, 0L, 2L))
    expect_gt(v$qual[1], 50)
    expect_identical(nrow(variant_table(allele_fit(dir), min_qual = 1000)), 0L)
    expect_error(variant_table(make_fit(allele_chains, 0, 20)), "`ref` is needed")
  })
})

test_that("chain_cpg_table() and asm_table() find the CpG methylated on one allele", {
  with_dir(function(dir) {
    fit <- allele_fit(dir)
    cc <- chain_cpg_table(fit)
    expect_identical(cc$chain, rep(1:4, each = 2))
    expect_identical(cc$position, rep(c(1L, 13L), 4))
    expect_identical(cc$marked, c(TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, TRUE))
    # Without blocks the site at 3 is compared on its own: haplotype 1 the T
    # chains (2 + 1 reads), haplotype 2 the A chains (3 + 1 reads), each read
    # counted with its chain's call.
    a <- asm_table(fit, min_difference = 0.5)
    expect_identical(nrow(a), 1L)
    expect_identical(unlist(a[c("variant", "cpg", "hap1_marked", "hap1_unmarked", "hap2_marked",
                                "hap2_unmarked", "alt_haplotype")]),
                     c(variant = 3L, cpg = 1L, hap1_marked = 3L, hap1_unmarked = 0L,
                       hap2_marked = 0L, hap2_unmarked = 4L, alt_haplotype = 2L))
    # By strand: forward 2 + 0 against 0 + 3 reads (1 / 10 for the extreme
    # table), reverse 1 against 1 (1 / 2); only the observed sum is as rare.
    expect_equal(c(a$difference, a$p_value), c(1, 1 / 20))
    # With no threshold the CpG methylated on both alleles shows too.
    expect_identical(asm_table(fit)$cpg, c(1L, 13L))
  })
})

test_that("methylation files: bedGraph with counts, Bismark coverage, read back", {
  with_dir(function(dir) {
    fit <- allele_fit(dir)
    bg <- file.path(dir, "m.bedGraph")
    write_bedgraph(fit, bg, counts = TRUE, cpg = TRUE, votes = "chains")
    lines <- readLines(bg)
    expect_identical(lines[-1], c("chr1\t1\t3\t50\t2\t2", "chr1\t13\t15\t100\t4\t0"))
    cov <- file.path(dir, "m.cov")
    write_coverage(fit, cov)
    first <- strsplit(readLines(cov)[1], "\t")[[1]]
    expect_identical(first, c("chr1", "2", "2", "40", "2", "3"))
    skip_if_not_installed("rtracklayer")
    write_bedgraph(fit, bg, counts = TRUE)
    gr <- rtracklayer::import(bg, format = "bedGraph")
    m <- methylation_table(fit)
    expect_identical(BiocGenerics::start(gr), m$position + 1L)
    expect_identical(gr$score, round(100 * m$level))
  })
})

test_that("write_vcf() writes what bcftools and VariantAnnotation read back", {
  with_dir(function(dir) {
    fit <- allele_fit(dir)
    vcf <- file.path(dir, "calls.vcf")
    write_vcf(fit, vcf, sample = "s1")
    if (nzchar(Sys.which("bcftools"))) {
      out <- system2("bcftools", c("query", "-f", shQuote("%POS %REF %ALT [%GT %DP %AD]\\n"),
                                   shQuote(vcf)), stdout = TRUE, stderr = TRUE)
      expect_identical(out, c("4 T A 0/1 7 3,4", "17 T C 1/1 2 0,2"))
      if (requireNamespace("Rsamtools", quietly = TRUE)) {
        gz <- write_vcf(fit, file.path(dir, "calls.vcf.gz"))
        expect_true(file.exists(paste0(gz, ".tbi")))
        region <- system2("bcftools", c("view", "-H", "-r", "chr1:17", shQuote(gz)),
                          stdout = TRUE, stderr = TRUE)
        expect_match(region, "^chr1\t17\t[.]\tT\tC\t")
      }
    }
    skip_if_not_installed("VariantAnnotation")
    v <- suppressWarnings(VariantAnnotation::readVcf(vcf, "chr1"))
    expect_identical(as.vector(VariantAnnotation::geno(v)$GT), c("0/1", "1/1"))
    expect_identical(as.vector(VariantAnnotation::geno(v)$DP), c(7L, 2L))
    expect_identical(unname(VariantAnnotation::geno(v)$AD[, 1]), list(c(3L, 4L), c(0L, 2L)))
  })
})

test_that("chains_granges() and as_bsseq() give valid Bioconductor objects", {
  with_dir(function(dir) {
    fit <- allele_fit(dir)
    skip_if_not_installed("GenomicRanges")
    gr <- chains_granges(fit)
    expect_identical(BiocGenerics::start(gr), rep(1L, 4))
    expect_identical(as.character(BiocGenerics::strand(gr)), c("+", "-", "+", "-"))
    expect_identical(gr$reads, c(2L, 1L, 3L, 1L))
    skip_if_not_installed("bsseq")
    for (votes in c("reads", "chains")) {
      b <- as_bsseq(fit, votes = votes)
      expect_true(methods::validObject(b))
      cp <- cpg_table(fit)
      m <- if (votes == "reads") cp$marked else cp$chain_marked
      expect_identical(as.vector(bsseq::getCoverage(b, type = "M")), m)
      expect_identical(BiocGenerics::start(b), cp$position + 1L)
    }
  })
})

test_that("the result tables work on a fit with empty chunks", {
  fit <- make_fit(allele_chains, 0, 20)
  fit$number_of_chunks <- 2L
  fit$chunks_start <- c(fit$chunks_start, 20L)
  fit$chunks_end <- c(fit$chunks_end, 40L)
  for (k in c("read_id", "haplotypes", "strands", "genotypes", "chain_start", "chain_end"))
    fit[[k]] <- c(fit[[k]], list(if (k %in% c("read_id", "genotypes")) list() else integer(0)))
  attr(fit, "chunks") <- data.frame(seqname = "chr1", start = c(0L, 20L), end = c(20L, 40L))
  expect_identical(nrow(methylation_table(fit)), nrow(methylation_table(make_fit(allele_chains, 0, 20))))
  expect_identical(nrow(cpg_table(fit)), 0L)
  expect_identical(nrow(chain_cpg_table(fit)), 0L)
})

test_that("plot_epialleles() draws labelled rows per chain or per block haplotype", {
  skip_if_not_installed("ggplot2")
  with_dir(function(dir) {
    fit <- allele_fit(dir)
    p <- plot_epialleles(fit, "chr1:1-20")
    expect_s3_class(p, "ggplot")
    built <- ggplot2::ggplot_build(p)
    y_labels <- function(b) lapply(b$layout$panel_params, function(pp) pp$y$get_labels())
    # The frame of the level track, chains, CpG circles, the two CpG levels
    # in a line and points, and allele letters (4 chains at 3, the 2 reverse
    # ones at 16).
    expect_identical(vapply(built$data, nrow, 0L), c(2L, 4L, 8L, 2L, 2L, 6L))
    # Chains 1 and 3 are the forward rows 1 and 2, chains 2 and 4 the
    # reverse rows 3 and 4, labelled chunk.chain (reads); the level track
    # runs from 0 to 1.
    expect_identical(y_labels(built), list(c("1.1 (2)", "1.3 (3)"), c("1.2 (1)", "1.4 (1)"),
                                           c("0.0", "0.5", "1.0")))
    circles <- p$layers[[3]]$data
    expect_identical(circles$row, rep(1:4, 2))
    expect_identical(circles$level, c(1, 0, 1, 0, 1, 1, 1, 1))
    expect_identical(p$labels$title, "Epialleles chr1:1-20")
    expect_identical(p$labels$x, "position on chr1 (1-based)")
    # With blocks: a row per block haplotype and strand, its letter the
    # haplotype's consensus.
    blocks <- with_one_block(fit, c(1, 1, 2, 2), sites = 3L, alleles = "T/A")
    pb <- plot_epialleles(blocks, "chr1:1-20")
    expect_identical(y_labels(ggplot2::ggplot_build(pb)),
                     list(c("1:1 (2)", "1:2 (3)"), c("1:1 (1)", "1:2 (1)"),
                          c("0.0", "0.5", "1.0")))
    letters <- pb$layers[[6]]$data
    expect_identical(letters$base[letters$position == 3], c("T", "T", "A", "A"))
    if (requireNamespace("GenomicRanges", quietly = TRUE))
      expect_identical(plot_epialleles(fit, GenomicRanges::GRanges("chr1:1-20"))$labels$title,
                       p$labels$title)
    expect_error(plot_epialleles(fit, "chr1:20-1"), "`region` must be a GRanges")
    png_file <- file.path(dir, "epi.png")
    grDevices::png(png_file)
    print(plot_epialleles(fit, "chr1:1000-2000"))  # no chains there
    grDevices::dev.off()
    expect_gt(file.size(png_file), 1000)
  })
})

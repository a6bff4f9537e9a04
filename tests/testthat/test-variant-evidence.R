# Variant quality from the fragments' own bases read again from the BAM file:
# base qualities, mates counted once, the prior at known variants, the
# fallback to base counts, and what the VCF says it counted.

# Reads of 30 bases over an A/T reference; `site` (0-based, an A) is where
# the alternative T goes.
evidence_reference <- "ATTATAATTTAATATTAATTATTAAATATTATTAATATATTAATTATAT"
evidence_site <- 20L

# A forward read from 0-based `start`, with base `base` of quality `qual` (a
# SAM quality character) at the site; every other base has quality 40.
evidence_read <- function(name, start, base = NULL, qual = "I", flag = 0, mate = NULL) {
  seq <- substr(evidence_reference, start + 1L, start + 30L)
  quals <- strrep("I", 30)
  if (!is.null(base)) {
    k <- evidence_site - start + 1L
    substr(seq, k, k) <- base
    substr(quals, k, k) <- qual
  }
  fields <- strsplit(sam_record(name, flag, "chr1", start + 1L, "30M", seq, quals), "\t")[[1]]
  if (!is.null(mate)) fields[7:9] <- c("=", mate + 1L, (max(mate, start) + 30L - min(mate, start)) *
                                                         if (flag == 99) 1L else -1L)
  paste(fields, collapse = "\t")
}

# Both mates of a proper pair show the T at the site.
evidence_pair <- function(name, first, second, base = "T") {
  c(evidence_read(name, first, base, flag = 99, mate = second),
    evidence_read(name, second, base, flag = 147, mate = first))
}

evidence_refs <- c(evidence_read("r1", 2), evidence_read("r2", 5), evidence_read("r3", 8),
                   evidence_read("r4", 12))

# A fit of the records; `known` puts the T into the alternative sequence.
evidence_fit <- function(dir, records, name, known = FALSE) {
  ref <- write_fasta(c(chr1 = evidence_reference), file.path(dir, "ref.fa"))
  alt_seq <- evidence_reference
  if (known) substr(alt_seq, evidence_site + 1L, evidence_site + 1L) <- "T"
  alt <- write_fasta(c(chr1 = alt_seq), file.path(dir, paste0(name, "-alt.fa")))
  bam <- write_bam(c(sam_header(c(chr1 = nchar(evidence_reference))), records), dir,
                   paste0(name, ".bam"))
  set.seed(1)
  whole <- data.frame(seqname = "chr1", start = 0, end = nchar(evidence_reference))
  fit_chunks(bam, ref, alt, whole,
             settings = tova_settings(max_read_length = 100, verbose = FALSE))
}

with_dir <- function(code) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code(dir)
}

evidence_cols <- c("position", "alt", "genotype", "qual", "depth", "ref_reads_fwd",
                   "alt_reads_fwd", "alt_reads_rev")

test_that("variant_table() weighs each fragment by its base quality and counts two mates once", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  with_dir(function(dir) {
    sharp <- variant_table(evidence_fit(dir, c(evidence_refs, evidence_read("a1", 4, "T"),
                                               evidence_read("a2", 10, "T")), "sharp"))
    expect_identical(sharp[c("position", "alt", "genotype", "depth")],
                     data.frame(position = evidence_site, alt = "T", genotype = "0/1",
                                depth = 6L))
    expect_gt(sharp$qual, 20)
    # The same two T at quality 20 are too weak for a call against four A.
    blurred <- evidence_fit(dir, c(evidence_refs, evidence_read("a1", 4, "T", "5"),
                                   evidence_read("a2", 10, "T", "5")), "blurred")
    expect_identical(nrow(variant_table(blurred)), 0L)
    expect_lt(variant_table(blurred, min_qual = 0)$qual, 10)
    # A pair whose mates both show the T is one fragment: as strong as one read.
    paired <- variant_table(evidence_fit(dir, c(evidence_refs, evidence_pair("p1", 3, 14),
                                                evidence_read("a2", 10, "T")), "paired"))
    expect_identical(paired[evidence_cols], sharp[evidence_cols])
  })
})

test_that("a site that only the reads show is found when no chain calls it", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  with_dir(function(dir) {
    fit <- evidence_fit(dir, c(evidence_refs, evidence_read("a1", 4, "T"),
                               evidence_read("a2", 10, "T"), evidence_read("a3", 6, "T")),
                        "mixed")
    called <- variant_table(fit)
    # As if the T reads had joined a chain of A reads: every chain calls A
    # at the site (genotype code 2), while the base counts keep the T.
    mixed <- fit
    for (k in seq_along(mixed$genotypes[[1]])) {
      at <- evidence_site - mixed$chain_start[[1]][k] + 1L
      g <- mixed$genotypes[[1]][[k]]
      if (at >= 1L && at <= length(g)) g[at] <- 2L
      mixed$genotypes[[1]][[k]] <- g
    }
    shown <- variant_table(mixed)
    expect_identical(shown[c("position", "ref", "alt", "genotype", "qual", "depth")],
                     called[c("position", "ref", "alt", "genotype", "qual", "depth")])
    # Two reads are not enough to make a site of it.
    single <- mixed
    counts <- single$base_counts[[1]]
    for (k in seq_along(counts)) {
      at <- evidence_site - single$chain_start[[1]][k] + 1L
      if (at >= 1L && at <= nrow(counts[[k]]) && counts[[k]][at, "T"] > 0L) {
        counts[[k]][at, "T"] <- 0L
        break
      }
    }
    single$base_counts[[1]] <- counts
    expect_identical(nrow(variant_table(single, min_qual = 0)), 0L)
  })
})

test_that("one fragment against a few makes a call only at a known variant", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  with_dir(function(dir) {
    records <- c(evidence_refs[1:2], evidence_read("a1", 4, "T"))
    novel <- evidence_fit(dir, records, "novel")
    expect_identical(nrow(variant_table(novel)), 0L)
    expect_lt(variant_table(novel, min_qual = 0)$qual, 5)
    known <- variant_table(evidence_fit(dir, records, "known", known = TRUE))
    expect_identical(known[c("position", "genotype", "depth")],
                     data.frame(position = evidence_site, genotype = "0/1", depth = 3L))
    expect_gt(known$qual, 10)
  })
})

test_that("reads that are not the fit's when read again give way to the base counts", {
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  with_dir(function(dir) {
    fit <- evidence_fit(dir, c(evidence_refs, evidence_read("a1", 4, "T", "5"),
                               evidence_read("a2", 10, "T", "5")), "moved")
    read_again <- variant_table(fit, min_qual = 0)
    # Other layout settings drop every read: the counts stand in, each read
    # wrong with chance 0.01, and so they do when the BAM file is gone.
    counted <- variant_table(fit, min_qual = 0, settings = tova_settings(min_mapq = 61))
    expect_identical(counted[setdiff(names(counted), "qual")],
                     read_again[setdiff(names(read_again), "qual")])
    expect_false(identical(counted$qual, read_again$qual))
    # By default the reads are read again with the settings the fit recorded.
    recorded <- fit
    attr(recorded, "settings") <- tova_settings(min_mapq = 61, verbose = FALSE)
    expect_identical(variant_table(recorded, min_qual = 0), counted)
    file.rename(file.path(dir, "moved.bam"), file.path(dir, "gone.bam"))
    expect_identical(variant_table(fit, min_qual = 0), counted)
    expect_error(variant_table(fit, settings = list()), "`settings` lacks the entries")
  })
})

test_that("the VCF header says what DP, AD and SB count", {
  with_dir(function(dir) {
    header <- function(x) {
      vcf <- tempfile(tmpdir = dir, fileext = ".vcf")
      write_vcf(x, vcf)
      grep("^##(INFO|FORMAT)=<ID=(DP|AD|SB)", readLines(vcf), value = TRUE)
    }
    fragments <- header(phased_fit(dir))
    expect_match(fragments, "Description=\"Fragments whose own base shows", all = FALSE)
    expect_false(any(grepl("chains", fragments)))
    chains <- header(phased_fit(dir, counts = FALSE))
    expect_true(all(grepl("Reads on chains|Reads per allele", chains)))
    table <- header(variant_table(phased_fit(dir)))
    expect_true(all(grepl("Reads that show|Reads per allele", table)))
  })
})

# The lines of the text formats the package writes, one builder per format,
# shared by the writers of a fit and those of a genome fit.

# Tab-separated lines of columns (a data frame or a list of equal-length
# vectors): values as as.character() writes them, NA as "NA".
tsv_lines <- function(columns) {
  columns <- unname(as.list(columns))
  if (!length(columns[[1]])) return(character(0))
  do.call(paste, c(columns, sep = "\t"))
}

# The BED score of a feature supported by `reads` reads: the reads, capped at
# 1000, the largest score BED allows.
bed_score <- function(reads) as.integer(pmin(reads, 1000L))

bedgraph_track_line <- function(name) sprintf('track type=bedGraph name="%s"', name)

# bedGraph lines: sequence, start (0-based), end (exclusive), and the level
# rounded to four decimals.
bedgraph_lines <- function(seqname, start, end, level) {
  sprintf("%s\t%d\t%d\t%s", seqname, start, end, as.character(round(level, 4)))
}

# bedGraph lines with the six columns methylation extractors write: sequence,
# start, end, percent methylated (a whole number), methylated and
# unmethylated count.
bedgraph_count_lines <- function(seqname, start, end, level, methylated, unmethylated) {
  sprintf("%s\t%d\t%d\t%d\t%d\t%d", seqname, start, end, as.integer(round(100 * level)),
          methylated, unmethylated)
}

# Bismark coverage lines: sequence, start and end (1-based, inclusive, from
# 0-based `start` and exclusive `end`), percent methylated, methylated and
# unmethylated count.
coverage_lines <- function(seqname, start, end, level, methylated, unmethylated) {
  sprintf("%s\t%d\t%d\t%s\t%d\t%d", seqname, start + 1L, end, as.character(100 * level),
          methylated, unmethylated)
}

# What DP, AD and SB count, by the evidence of the fit the table came from:
# "fragments" (the reads' own bases), "chains" (the reads of the chains that
# support an allele) or NULL (not known: a table given as such).
vcf_depth_words <- function(evidence) {
  switch(if (is.null(evidence)) "either" else evidence,
         fragments = c(depth = "Fragments whose own base shows an allele (mates counted once)",
                       each = "Fragments whose own base shows each allele (mates counted once)",
                       unit = "Fragments"),
         chains = c(depth = "Reads on chains that support an allele",
                    each = "Reads on chains that support each allele", unit = "Reads"),
         c(depth = paste("Reads that show an allele: fragments by their own base when the fit",
                         "had base counts, otherwise the reads on chains that support it"),
           each = paste("Reads that show each allele: fragments by their own base when the",
                        "fit had base counts, otherwise the reads on chains that support it"),
           unit = "Reads"))
}

# A VCF 4.2 file of one sample: the header (contig lines from `contigs`, the
# sequence lengths by name, or from the rows' sequences when NULL) and one
# record per row of the variant table `v`, in the order given. `evidence`
# says what the depths count (vcf_depth_words()).
vcf_lines <- function(v, sample, ref, contigs, evidence = NULL) {
  seqs <- if (is.null(contigs)) unique(v$seqname) else names(contigs)
  gt <- vcf_genotypes(v)
  words <- vcf_depth_words(evidence)
  header <- c("##fileformat=VCFv4.2", "##source=Tova",
              if (!is.null(ref)) sprintf("##reference=file://%s", normalizePath(ref)),
              if (is.null(contigs)) sprintf("##contig=<ID=%s>", seqs)
              else sprintf("##contig=<ID=%s,length=%.0f>", names(contigs), unname(contigs)),
              vcf_meta("INFO", "DP", "1", "Integer", words[["depth"]]),
              vcf_meta("INFO", "NC", "R", "Integer", "Chains that support each allele"),
              vcf_meta("FORMAT", "GT", "1", "String", "Genotype"),
              vcf_meta("FORMAT", "DP", "1", "Integer", words[["depth"]]),
              vcf_meta("FORMAT", "AD", "R", "Integer", words[["each"]]),
              vcf_meta("FORMAT", "SB", "4", "Integer",
                       paste(words[["unit"]], "per allele and strand: reference forward,",
                             "reference reverse, alternative forward, alternative reverse")),
              if (any(gt$phased))
                vcf_meta("FORMAT", "PS", "1", "Integer",
                         "Phase set: first position of the haplotype block"),
              paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                      sample), collapse = "\t"))
  ref_reads <- v$ref_reads_fwd + v$ref_reads_rev
  alt_reads <- v$alt_reads_fwd + v$alt_reads_rev
  records <- sprintf(paste0("%s\t%d\t.\t%s\t%s\t%s\t.\tDP=%d;NC=%d,%d\tGT:DP:AD:SB%s\t",
                            "%s:%d:%d,%d:%d,%d,%d,%d%s"),
                     v$seqname, v$position + 1L, v$ref, v$alt, format_qual(v$qual),
                     v$depth, v$ref_chains_fwd + v$ref_chains_rev,
                     v$alt_chains_fwd + v$alt_chains_rev, gt$format, gt$gt, v$depth, ref_reads,
                     alt_reads, v$ref_reads_fwd, v$ref_reads_rev, v$alt_reads_fwd,
                     v$alt_reads_rev, gt$ps)
  c(header, if (nrow(v)) records)
}

format_qual <- function(q) formatC(q, format = "f", digits = 2)

# GT of each row of a variant table, with the PS field of the phased ones:
# "1|0" when haplotype 1 of the block carries the alternative, "0|1" when
# haplotype 2 does; other rows keep their unphased genotype and no PS. A
# table without the phase columns is unphased.
vcf_genotypes <- function(v) {
  n <- nrow(v)
  hap <- if (is.null(v$alt_haplotype)) rep(NA_integer_, n) else v$alt_haplotype
  ps <- if (is.null(v$phase_set)) rep(NA_integer_, n) else v$phase_set
  phased <- !is.na(hap) & !is.na(ps) & v$genotype == "0/1"
  list(phased = phased, gt = ifelse(phased, ifelse(hap == 1L, "1|0", "0|1"), v$genotype),
       format = ifelse(phased, ":PS", ""), ps = ifelse(phased, paste0(":", ps), ""))
}

# A VCF meta-information line of an INFO or FORMAT field.
vcf_meta <- function(kind, id, number, type, description) {
  sprintf('##%s=<ID=%s,Number=%s,Type=%s,Description="%s">', kind, id, number, type, description)
}

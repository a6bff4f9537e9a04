# The main job: fits the bundled example data and writes its results.
#
#   Rscript tools/run-example.R OUTDIR
#
# Fits the whole example sequence with the default settings on all cores,
# with the progress bar on, prints the fit summary and the agreement with the
# simulated truth, and writes to OUTDIR:
#   chains.tsv          one row per chain (chains_table())
#   genotypes.tsv       one row per chain and position (genotype_table())
#   methylation.tsv     per position: read counts, chain votes, strand, context
#   methylation.bedGraph  the level as a bedGraph track
#   cpg.tsv             per CpG, both strands merged (cpg_table())
#   variants.vcf        the chains' variant calls (write_vcf())
#   chains.png          the chains of the first chunk (plot(), with ggplot2)
#   epialleles.png      epiallele plot of the first 400 bases (plot_epialleles())
# Sourcing the file defines the functions without running the job.


# Truth rows of the reads of every chunk, in the order the fit numbers them:
# the reads overlapping the chunk's [start, end), in file order.
chunk_truth_reads <- function(fit, reads) {
  chunks <- attr(fit, "chunks")
  lapply(seq_len(fit$number_of_chunks), function(i) {
    rows <- reads[reads$position < chunks$end[i] &
                    reads$position + reads$length > chunks$start[i], ]
    n <- length(fit$haplotypes[[i]])
    if (n > nrow(rows)) stop("chunk ", i, " has more reads than the truth lists")
    rows[seq_len(n), ]
  })
}

# Compares every call of a chain at a position covered by its reads (over each
# chunk's own interval) with the truth of the haplotype most of its reads come
# from. Only the state a chain's strand can show is compared: on forward
# chains marked and unmarked G count as one, on reverse chains marked and
# unmarked C.
truth_agreement <- function(fit, truth, reads) {
  chunks <- attr(fit, "chunks")
  per_chunk <- chunk_truth_reads(fit, reads)
  g <- Tova::genotype_table(fit)
  ch <- Tova::chains_table(fit)
  chain_key <- paste(ch$chunk, ch$chain)
  ch$haplotype <- NA_integer_
  ch$true_strand <- NA_integer_
  ch$pure <- NA_integer_
  for (i in seq_len(fit$number_of_chunks)) {
    h <- fit$haplotypes[[i]]
    if (!length(h)) next
    rank <- match(h, sort(unique(h)))
    rows <- per_chunk[[i]]
    for (k in unique(rank)) {
      mine <- rows[rank == k, ]
      origin <- paste(mine$haplotype, mine$strand)
      top <- names(which.max(table(origin)))
      at <- which(chain_key == paste(i, k))
      ch$haplotype[at] <- as.integer(sub(" .*", "", top))
      ch$true_strand[at] <- as.integer(sub(".* ", "", top))
      ch$pure[at] <- sum(origin == top)
    }
  }
  owned <- g$position >= chunks$start[g$chunk] & g$position < chunks$end[g$chunk]
  g <- g[owned & !is.na(g$reads) & g$reads > 0L, ]
  hap <- ch$haplotype[match(paste(g$chunk, g$chain), chain_key)]
  true_code <- truth$code[match(paste(g$position, hap), paste(truth$position, truth$haplotype))]
  observable <- function(code, strand) {
    code[strand == "+" & code == 5L] <- 1L
    code[strand == "-" & code == 4L] <- 0L
    code
  }
  match_call <- observable(g$code, g$strand) == observable(true_code, g$strand)
  list(calls = nrow(g), agreement = mean(match_call),
       read_purity = sum(ch$pure) / sum(ch$reads),
       strand_agreement = sum(ch$reads[(ch$strand == "-") == (ch$true_strand == 1L)]) /
         sum(ch$reads),
       chains = nrow(ch))
}

run_example <- function(outdir, threads = parallel::detectCores(),
                        settings = Tova::tova_settings(verbose = TRUE),
                        reads_per_chunk = 100) {
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  files <- Tova::tova_example()
  bam <- files[["bam"]]
  ref <- files[["ref"]]
  alt <- files[["alt"]]
  fai <- utils::read.delim(paste0(ref, ".fai"), header = FALSE)
  seqname <- as.character(fai[1, 1])
  seqlength <- as.integer(fai[1, 2])

  chunks <- Tova::plan_chunks(bam, seqname, 0, seqlength, reads_per_chunk = reads_per_chunk)
  cat(sprintf("Fitting %s:1-%d in %d chunks on %d threads\n", seqname, seqlength,
              nrow(chunks), threads))
  elapsed <- system.time(
    fit <- Tova::fit_chunks(bam, ref, alt, chunks, settings = settings, threads = threads)
  )[["elapsed"]]
  cat(sprintf("Fit took %.1f s\n\n", elapsed))
  print(fit)
  cat("\n")
  print(summary(fit))

  truth <- utils::read.delim(files[["truth"]], stringsAsFactors = FALSE)
  reads <- utils::read.delim(files[["reads"]], stringsAsFactors = FALSE)
  a <- truth_agreement(fit, truth, reads)
  cat(sprintf("\nAgreement with the simulated truth: %.2f%% of %d covered chain positions\n",
              100 * a$agreement, a$calls))
  cat(sprintf("Reads in chains of their own haplotype and strand: %.1f%%; chain strands right for %.1f%% of reads\n",
              100 * a$read_purity, 100 * a$strand_agreement))

  write_tsv <- function(x, name) {
    utils::write.table(x, file.path(outdir, name), sep = "\t", quote = FALSE,
                       row.names = FALSE)
  }
  write_tsv(Tova::chains_table(fit), "chains.tsv")
  write_tsv(Tova::genotype_table(fit), "genotypes.tsv")
  write_tsv(Tova::methylation_table(fit), "methylation.tsv")
  Tova::write_bedgraph(fit, file.path(outdir, "methylation.bedGraph"))
  write_tsv(Tova::cpg_table(fit), "cpg.tsv")
  Tova::write_vcf(fit, file.path(outdir, "variants.vcf"))
  wrote <- c("chains.tsv", "genotypes.tsv", "methylation.tsv", "methylation.bedGraph",
             "cpg.tsv", "variants.vcf")
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    grDevices::png(file.path(outdir, "chains.png"), width = 1400, height = 900, res = 110)
    plot(fit, chunk = 1)
    grDevices::dev.off()
    region <- sprintf("%s:1-%d", seqname, min(400L, seqlength))
    ggplot2::ggsave(file.path(outdir, "epialleles.png"), Tova::plot_epialleles(fit, region),
                    width = 12, height = 8, dpi = 110)
    wrote <- c(wrote, "chains.png", "epialleles.png")
  }
  v <- Tova::variant_table(fit)
  snps <- which(truth$base[truth$haplotype == 1] != truth$base[truth$haplotype == 2]) - 1L
  cat(sprintf("Variant calls: %d (%d of the %d simulated SNPs)\n", nrow(v),
              sum(v$position %in% snps), length(snps)))
  cat(sprintf("\nWrote %s to %s\n", paste(wrote, collapse = ", "), normalizePath(outdir)))
  invisible(list(fit = fit, agreement = a, elapsed = elapsed))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  suppressPackageStartupMessages(library(Tova))
  run_example(if (length(args)) args[[1]] else "example-output")
}

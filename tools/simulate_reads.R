# Simulates bisulfite-like reads of two haplotypes of one sequence.
#
# Usage from the shell:
#   Rscript tools/simulate_reads.R --out DIR [--seed 1] [--length 3000]
#       [--reads 300] [--read-length 100] [--snps 5] [--seqname chr1]
#       [--conversion 0.99] [--marked-cpg 0.75] [--marked-other 0.02]
#       [--min-quality 20] [--max-quality 40] [--min-read-length N]
#       [--novel-snps N] [--marked-flip P]
#
# Usage from R:
#   source("tools/simulate_reads.R")
#   files <- simulate_reads("DIR", seed = 1, length = 3000, reads = 300)
#
# What it makes (base R plus the samtools program):
# - reference.fa (+ .fai): a random sequence of `length` bases, named `seqname`;
# - alternative.fa (+ .fai): the same sequence with `snps` single-base changes;
# - reads.bam (+ .bai): coordinate-sorted reads, CIGAR <read-length>M, no gaps.
#   With `min_read_length`, each read's length is drawn uniformly from
#   min_read_length..read_length instead.
#   Haplotype 1 carries the reference bases, haplotype 2 the alternative ones.
#   With `novel_snps`, haplotype 1 also differs from the reference at that
#   many other positions, which neither FASTA file shows.
#   With `marked_flip`, each read flips the marked state of each C and G of a
#   CG with that probability (cells of one haplotype differ in methylation).
#   Each haplotype has its own marked (methylated) state at every C and G:
#   C of a CG (and G of a CG) is marked with probability `marked_cpg`, any
#   other C or G with probability `marked_other`. Every read comes from one
#   haplotype and one strand, half and half. Forward-strand reads (flag 0):
#   an unmarked C reads as T with probability `conversion`, a marked C as C.
#   Reverse-strand reads (flag 16): an unmarked G reads as A with probability
#   `conversion`, a marked G as G. All bases are written in reference
#   orientation, as a BAM stores them. Each base gets a phred quality drawn
#   uniformly from min..max quality and is replaced by one of the three other
#   bases with the error probability 10^(-q/10).
# - truth.tsv: one row per position and haplotype: position (0-based),
#   haplotype (1, 2), base, marked (0/1), code (genotype code: 0 C, 1 G,
#   2 A, 3 T, 4 marked C, 5 marked G).
# - reads.tsv: one row per read in file order: name, position (0-based),
#   length, strand (0 forward, 1 reverse), haplotype, sequence.
# The same seed always gives the same files.

simulate_reads <- function(out, seed = 1, length = 3000, reads = 300,
                           read_length = 100, snps = 5, seqname = "chr1",
                           conversion = 0.99, marked_cpg = 0.75,
                           marked_other = 0.02, min_quality = 20,
                           max_quality = 40, samtools = "samtools",
                           min_read_length = NULL, novel_snps = 0, marked_flip = 0) {
  stopifnot(length >= read_length, read_length >= 1, reads >= 1,
            snps >= 0, snps <= length, min_quality <= max_quality,
            is.null(min_read_length) || (min_read_length >= 1 && min_read_length <= read_length),
            novel_snps >= 0, snps + novel_snps <= length, marked_flip >= 0, marked_flip <= 1)
  if (!nzchar(Sys.which(samtools)))
    stop("simulate_reads: the samtools program is needed but was not found")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  set.seed(seed)
  bases <- c("C", "G", "A", "T")

  ref <- sample(bases, length, replace = TRUE)
  alt <- ref
  snp_at <- sort(sample.int(length, snps))
  for (i in snp_at) alt[i] <- sample(setdiff(bases, ref[i]), 1)
  haplotypes <- list(ref, alt)
  # Drawn only when asked for, so that the default output stays as it was.
  if (novel_snps > 0) {
    free <- setdiff(seq_len(length), snp_at)
    novel_at <- sort(free[sample.int(length(free), novel_snps)])
    for (i in novel_at) {
      other <- setdiff(bases, ref[i])
      haplotypes[[1]][i] <- other[sample.int(3L, 1L)]
    }
  }

  marked_states <- function(seq) {
    next_base <- c(seq[-1], "N")
    prev_base <- c("N", seq[-length(seq)])
    in_cpg <- (seq == "C" & next_base == "G") | (seq == "G" & prev_base == "C")
    p <- ifelse(in_cpg, marked_cpg, marked_other)
    (seq %in% c("C", "G")) & (stats::runif(length(seq)) < p)
  }
  marked <- lapply(haplotypes, marked_states)

  code_of <- function(seq, mark) {
    code <- match(seq, bases) - 1L
    code[mark] <- code[mark] + 4L
    code
  }
  truth <- do.call(rbind, lapply(1:2, function(h) data.frame(
    position = seq_len(length) - 1L, haplotype = h, base = haplotypes[[h]],
    marked = as.integer(marked[[h]]),
    code = code_of(haplotypes[[h]], marked[[h]]))))
  truth <- truth[order(truth$position, truth$haplotype), ]

  starts <- sample.int(length - read_length + 1L, reads, replace = TRUE) - 1L
  strand <- sample(0:1, reads, replace = TRUE)
  hap <- sample(1:2, reads, replace = TRUE)
  read_lengths <- rep(as.integer(read_length), reads)
  if (!is.null(min_read_length))
    read_lengths <- as.integer(min_read_length) - 1L +
      sample.int(as.integer(read_length - min_read_length) + 1L, reads, replace = TRUE)
  # File order of a coordinate-sorted BAM: position, then forward before reverse.
  in_order <- order(starts, strand)
  starts <- starts[in_order]
  strand <- strand[in_order]
  hap <- hap[in_order]
  read_lengths <- read_lengths[in_order]
  sequences <- character(reads)
  qualities <- character(reads)
  for (r in seq_len(reads)) {
    n_bases <- read_lengths[r]
    at <- starts[r] + seq_len(n_bases)
    s <- haplotypes[[hap[r]]][at]
    m <- marked[[hap[r]]][at]
    if (marked_flip > 0) {
      hs <- haplotypes[[hap[r]]]
      in_cpg <- (hs == "C" & c(hs[-1], "N") == "G") | (hs == "G" & c("N", hs[-length(hs)]) == "C")
      flip <- stats::runif(n_bases) < marked_flip & in_cpg[at]
      m[flip] <- !m[flip]
    }
    converts <- stats::runif(n_bases) < conversion
    if (strand[r] == 0L) {
      s[s == "C" & !m & converts] <- "T"
    } else {
      s[s == "G" & !m & converts] <- "A"
    }
    q <- min_quality - 1L + sample.int(max_quality - min_quality + 1L, n_bases, replace = TRUE)
    wrong <- stats::runif(n_bases) < 10^(-q / 10)
    for (i in which(wrong)) s[i] <- sample(setdiff(bases, s[i]), 1)
    sequences[r] <- paste(s, collapse = "")
    qualities[r] <- rawToChar(as.raw(q + 33L))
  }
  names <- sprintf("r%04d_h%d_%s", seq_len(reads), hap, ifelse(strand == 0L, "f", "r"))

  write_fasta <- function(file, seq) {
    lines <- substring(paste(seq, collapse = ""),
                       seq(1, length(seq), by = 60),
                       pmin(seq(60, length(seq) + 59, by = 60), length(seq)))
    writeLines(c(paste0(">", seqname), lines), file)
    run(samtools, c("faidx", shQuote(file)))
  }
  run <- function(cmd, args) {
    status <- system2(cmd, args)
    if (status != 0) stop("simulate_reads: '", cmd, " ", paste(args, collapse = " "),
                          "' failed with status ", status)
  }
  files <- list(reference = file.path(out, "reference.fa"),
                alternative = file.path(out, "alternative.fa"),
                bam = file.path(out, "reads.bam"),
                truth = file.path(out, "truth.tsv"),
                reads = file.path(out, "reads.tsv"))
  write_fasta(files$reference, ref)
  write_fasta(files$alternative, alt)

  # Reads are written in the sorted file's order, so reads.tsv lists them
  # in file order; a check below guards this.
  sam <- tempfile(fileext = ".sam")
  on.exit(unlink(sam), add = TRUE)
  writeLines(c("@HD\tVN:1.6\tSO:unsorted",
               sprintf("@SQ\tSN:%s\tLN:%d", seqname, length),
               sprintf("%s\t%d\t%s\t%d\t60\t%dM\t*\t0\t0\t%s\t%s",
                       names, ifelse(strand == 0L, 0L, 16L), seqname,
                       starts + 1L, read_lengths, sequences, qualities)), sam)
  run(samtools, c("sort", "-o", shQuote(files$bam), shQuote(sam)))
  run(samtools, c("index", shQuote(files$bam)))
  sorted_names <- system2(samtools, c("view", shQuote(files$bam)), stdout = TRUE)
  if (!identical(sub("\t.*", "", sorted_names), names))
    stop("simulate_reads: samtools sort changed the order of the reads")

  utils::write.table(truth, files$truth, sep = "\t", quote = FALSE, row.names = FALSE)
  utils::write.table(data.frame(name = names, position = starts, length = read_lengths,
                                strand = strand, haplotype = hap, sequence = sequences),
                     files$reads, sep = "\t", quote = FALSE, row.names = FALSE)
  invisible(files)
}

simulate_reads_main <- function(args) {
  usage <- "Usage: Rscript tools/simulate_reads.R --out DIR [--seed N] [--length N] [--reads N] [--read-length N] [--snps N] [--seqname NAME] [--conversion P] [--marked-cpg P] [--marked-other P] [--min-quality Q] [--max-quality Q] [--min-read-length N] [--novel-snps N] [--marked-flip P]"
  if (length(args) == 0 || any(args %in% c("-h", "--help"))) {
    cat(usage, "\n")
    quit(status = if (length(args)) 0 else 1)
  }
  if (length(args) %% 2 != 0) stop(usage)
  keys <- sub("^--", "", args[c(TRUE, FALSE)])
  values <- args[c(FALSE, TRUE)]
  known <- c("out", "seed", "length", "reads", "read-length", "snps", "seqname",
             "conversion", "marked-cpg", "marked-other", "min-quality", "max-quality",
             "min-read-length", "novel-snps", "marked-flip")
  unknown <- setdiff(keys, known)
  if (length(unknown)) stop("unknown option --", unknown[1], "\n", usage)
  if (!"out" %in% keys) stop("--out DIR is required\n", usage)
  opts <- stats::setNames(as.list(values), gsub("-", "_", keys))
  for (k in setdiff(names(opts), c("out", "seqname"))) {
    opts[[k]] <- as.numeric(opts[[k]])
    if (is.na(opts[[k]])) stop("--", gsub("_", "-", k), " needs a number")
  }
  files <- do.call(simulate_reads, opts)
  cat(sprintf("wrote %s\n", unlist(files)), sep = "")
}

if (sys.nframe() == 0L) simulate_reads_main(commandArgs(trailingOnly = TRUE))

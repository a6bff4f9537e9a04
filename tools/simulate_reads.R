# Simulates bisulfite-like reads of two haplotypes of one sequence.
#
# Usage from the shell:
#   Rscript tools/simulate_reads.R --out DIR [--seed 1] [--length 3000]
#       [--reads 300] [--read-length 100] [--snps 5] [--seqname chr1]
#       [--conversion 0.99] [--marked-cpg 0.75] [--marked-other 0.02]
#       [--min-quality 20] [--max-quality 40] [--min-read-length N]
#       [--novel-snps N] [--marked-flip P] [--paired 1] [--fragment-min N]
#       [--fragment-max N] [--indel-rate P] [--duplicates P] [--low-mapq P]
#       [--asm-regions N] [--asm-width N] [--asm-levels P1,P2]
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
# With `paired`, `indel_rate`, `duplicates` or `low_mapq` the reads are a
# sequencing library instead: paired fragments, 1-bp indels with their
# CIGARs, duplicates flagged 0x400 and mis-mapped low-MAPQ reads (see
# simulate_library() below); the other outputs are as described.
# With `asm_regions`, that many regions of `asm_width` bases (one at a random
# place in each of as many equal slices of the sequence) are methylated
# allele-specifically: at each CpG of a region (its C inside the region; C and
# G alike) every read (fragment) of haplotype h is marked with probability
# asm_levels[h], drawn anew for each read, and `marked_flip` does not apply
# there. Outside the regions both haplotypes carry one marked state at each
# CpG they share (haplotype 1's), so no other CpG differs between them.
# truth.tsv then gives the state asm_levels[h] >= 0.5 at the regions' CpGs,
# and two more files are written:
# - asm.tsv: one row per CpG of both haplotypes: position (0-based, of the C),
#   asm (1 inside a region), level_1 and level_2 (each haplotype's expected
#   level over its reads of both strands, marked_flip included);
# - snps.tsv: one row per position where the haplotypes differ: position
#   (0-based), ref (reference base), haplotype_1, haplotype_2 (their bases),
#   genotype (phased, against the reference and alternative FASTA files:
#   "0|1" where haplotype 2 shows the alternative base; "1|0" at a novel
#   variant of haplotype 1), novel (1 where no FASTA file shows it).
# The same seed always gives the same files.

simulate_reads <- function(out, seed = 1, length = 3000, reads = 300,
                           read_length = 100, snps = 5, seqname = "chr1",
                           conversion = 0.99, marked_cpg = 0.75,
                           marked_other = 0.02, min_quality = 20,
                           max_quality = 40, samtools = "samtools",
                           min_read_length = NULL, novel_snps = 0, marked_flip = 0,
                           paired = FALSE, fragment_min = 150, fragment_max = 350,
                           indel_rate = 0, duplicates = 0, low_mapq = 0,
                           asm_regions = 0, asm_width = 400, asm_levels = c(0.9, 0.1)) {
  stopifnot(length >= read_length, read_length >= 1, reads >= 1,
            snps >= 0, snps <= length, min_quality <= max_quality,
            is.null(min_read_length) || (min_read_length >= 1 && min_read_length <= read_length),
            novel_snps >= 0, snps + novel_snps <= length, marked_flip >= 0, marked_flip <= 1,
            is.logical(paired), fragment_min >= 1, fragment_min <= fragment_max,
            indel_rate >= 0, indel_rate <= 0.5, duplicates >= 0, duplicates <= 1,
            low_mapq >= 0, low_mapq <= 1, asm_regions >= 0, asm_width >= 2,
            asm_regions * asm_width <= length, length(asm_levels) == 2,
            all(asm_levels >= 0 & asm_levels <= 1))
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
  # Drawn only when asked for, so that the default output stays as it was.
  asm <- NULL
  if (asm_regions > 0) {
    asm <- simulator_asm(haplotypes, marked, asm_regions, asm_width, asm_levels, marked_flip)
    marked <- asm$marked
  }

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

  # A library with pairs, indels, duplicates or mis-mapped reads is drawn by
  # its own code, after everything above, so the default output stays as it was.
  if (paired || indel_rate > 0 || duplicates > 0 || low_mapq > 0) {
    files <- simulate_library(out, seqname, ref, alt, haplotypes, marked, truth, samtools,
                              reads, read_length, conversion, min_quality, max_quality,
                              paired, fragment_min, fragment_max, indel_rate, duplicates,
                              low_mapq, marked_flip, asm$rates)
    return(invisible(simulator_write_asm(files, asm, ref, alt, haplotypes)))
  }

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
    if (!is.null(asm)) m <- simulator_asm_marks(m, asm$rates[[hap[r]]][at])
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

  files <- simulator_files(out)
  simulator_write_fasta(files$reference, ref, seqname, samtools)
  simulator_write_fasta(files$alternative, alt, seqname, samtools)

  # Reads are written in the sorted file's order, so reads.tsv lists them
  # in file order; a check below guards this.
  simulator_write_bam(files$bam, seqname, length,
                      sprintf("%s\t%d\t%s\t%d\t60\t%dM\t*\t0\t0\t%s\t%s",
                              names, ifelse(strand == 0L, 0L, 16L), seqname,
                              starts + 1L, read_lengths, sequences, qualities),
                      samtools)
  sorted_names <- system2(samtools, c("view", shQuote(files$bam)), stdout = TRUE)
  if (!identical(sub("\t.*", "", sorted_names), names))
    stop("simulate_reads: samtools sort changed the order of the reads")

  utils::write.table(truth, files$truth, sep = "\t", quote = FALSE, row.names = FALSE)
  utils::write.table(data.frame(name = names, position = starts, length = read_lengths,
                                strand = strand, haplotype = hap, sequence = sequences),
                     files$reads, sep = "\t", quote = FALSE, row.names = FALSE)
  invisible(simulator_write_asm(files, asm, ref, alt, haplotypes))
}

# The allele-specific regions of simulate_reads(): `marked` with haplotype 2
# sharing haplotype 1's states at their common CpGs outside the regions and
# each haplotype's majority state inside them, `rates` (per haplotype and
# base: the per-read marked probability at a region's CpG bases, NA
# elsewhere) and the truth table of the CpGs both haplotypes have.
simulator_asm <- function(haplotypes, marked, regions, width, levels, marked_flip) {
  n <- length(haplotypes[[1]])
  slice <- n %/% regions
  starts <- (seq_len(regions) - 1L) * slice + sample.int(slice - width + 1L, regions,
                                                         replace = TRUE)
  inside <- logical(n)
  for (s in starts) inside[s + seq_len(width) - 1L] <- TRUE
  cpg_c <- lapply(haplotypes, function(h) which(h == "C" & c(h[-1], "N") == "G"))
  cpg_bases <- function(at) sort(c(at, at + 1L))
  shared_c <- intersect(cpg_c[[1]], cpg_c[[2]])
  shared <- cpg_bases(shared_c[!inside[shared_c]])
  marked[[2]][shared] <- marked[[1]][shared]
  rates <- lapply(1:2, function(h) {
    r <- rep(NA_real_, n)
    r[cpg_bases(cpg_c[[h]][inside[cpg_c[[h]]]])] <- levels[h]
    r
  })
  for (h in 1:2) {
    at <- !is.na(rates[[h]])
    marked[[h]][at] <- levels[h] >= 0.5
  }
  expected <- function(h, at) {
    state <- as.numeric(marked[[h]][at])
    ifelse(is.na(rates[[h]][at]), state * (1 - marked_flip) + (1 - state) * marked_flip,
           rates[[h]][at])
  }
  level <- function(h) (expected(h, shared_c) + expected(h, shared_c + 1L)) / 2
  table <- data.frame(position = shared_c - 1L, asm = as.integer(inside[shared_c]),
                      level_1 = level(1), level_2 = level(2))
  list(marked = marked, rates = rates, table = table)
}

# A read's marked states `m` with its bases at an allele-specific CpG drawn
# from their rates (NA: not such a base).
simulator_asm_marks <- function(m, rates) {
  at <- which(!is.na(rates))
  if (length(at)) m[at] <- stats::runif(length(at)) < rates[at]
  m
}

# With allele-specific regions, writes asm.tsv and snps.tsv beside the other
# files and adds them to the list of files.
simulator_write_asm <- function(files, asm, ref, alt, haplotypes) {
  if (is.null(asm)) return(files)
  files$asm <- file.path(dirname(files$truth), "asm.tsv")
  files$snps <- file.path(dirname(files$truth), "snps.tsv")
  utils::write.table(asm$table, files$asm, sep = "\t", quote = FALSE, row.names = FALSE)
  at <- which(haplotypes[[1]] != haplotypes[[2]] | haplotypes[[1]] != ref)
  h1 <- haplotypes[[1]][at]
  h2 <- haplotypes[[2]][at]
  allele <- function(b) ifelse(b == ref[at], "0", "1")
  snps <- data.frame(position = at - 1L, ref = ref[at], haplotype_1 = h1, haplotype_2 = h2,
                     genotype = paste0(allele(h1), "|", allele(h2)),
                     novel = as.integer(alt[at] == ref[at]))
  utils::write.table(snps, files$snps, sep = "\t", quote = FALSE, row.names = FALSE)
  files
}

# The reads of a sequencing library, for simulate_reads() with `paired`,
# `indel_rate`, `duplicates` or `low_mapq`: fragments of fragment_min..
# fragment_max bases (with `paired`; otherwise one read each), each from one
# haplotype and one strand, converted once per fragment (both mates read the
# same molecule), sequencing errors drawn per read. Directional pairs: a
# forward-strand fragment gives read 1 on the left (flag 99) and read 2 on
# the right (147); a reverse-strand one read 2 on the left (163) and read 1
# on the right (83); single reads have flag 0 or 16. Every read base is
# followed, with probability indel_rate, by a 1-bp indel (half deletions,
# half insertions of a random base; never at a read's ends), written in the
# CIGAR. A `duplicates` fraction of the fragments is written again, flagged
# 0x400; `low_mapq` times `reads` extra single reads of random bases at
# random positions have mapping quality 0 to 5 (mis-mapped reads). With
# `marked_flip` each fragment flips the marked state of each C and G of a CG
# with that probability, and `asm_rates` (from simulator_asm()) draws its
# allele-specific states; both mates show the fragment's states. reads.tsv
# then lists the records in the order written (not file order) with the
# extra columns cigar, flag, mapq; truth.tsv is as always.
simulate_library <- function(out, seqname, ref, alt, haplotypes, marked, truth, samtools,
                             reads, read_length, conversion, min_quality, max_quality,
                             paired, fragment_min, fragment_max, indel_rate, duplicates,
                             low_mapq, marked_flip = 0, asm_rates = NULL) {
  bases <- c("C", "G", "A", "T")
  length <- length(ref)
  span_max <- if (paired) fragment_max else read_length
  stopifnot(length >= span_max + 2 * read_length)
  quality_of <- function(n)
    min_quality - 1L + sample.int(max_quality - min_quality + 1L, n, replace = TRUE)
  with_errors <- function(s, q) {
    wrong <- stats::runif(length(s)) < 10^(-q / 10)
    for (i in which(wrong)) s[i] <- sample(setdiff(bases, s[i]), 1)
    s
  }
  # Indel events of one read of n bases: "M", "D" (a reference base skipped
  # before the read base) or "I" (the read base is inserted).
  indel_events <- function(n) {
    u <- stats::runif(n)
    ev <- ifelse(u < indel_rate / 2, "D", ifelse(u < indel_rate, "I", "M"))
    ev[c(1L, n)] <- "M"
    ev
  }
  cigar_of <- function(ev) {
    ops <- unlist(lapply(ev, function(e) if (e == "D") c("D", "M") else e))
    r <- rle(ops)
    paste0(r$lengths, r$values, collapse = "")
  }
  # Reference offsets (from the read's first position) of the non-inserted bases.
  offsets_of <- function(ev) {
    placed <- ev != "I"
    (cumsum(placed) - 1L + cumsum(ev == "D"))[placed]
  }
  # One read of the fragment: bases from reference position `first` (0-based).
  # `converted` covers the fragment's window from reference position `start`.
  make_read <- function(first, ev, hap, strand, converted, start, fragment_marked) {
    off <- offsets_of(ev)
    at <- first + off + 1L
    s <- haplotypes[[hap]][at]
    m <- if (is.null(fragment_marked)) marked[[hap]][at] else fragment_marked[at - start]
    cv <- converted[at - start]
    if (strand == 0L) s[s == "C" & !m & cv] <- "T" else s[s == "G" & !m & cv] <- "A"
    seq <- character(length(ev))
    seq[ev != "I"] <- s
    seq[ev == "I"] <- sample(bases, sum(ev == "I"), replace = TRUE)
    q <- quality_of(length(ev))
    list(pos = first, seq = paste(with_errors(seq, q), collapse = ""),
         qual = rawToChar(as.raw(q + 33L)), cigar = cigar_of(ev), span = max(off) + 1L)
  }

  records <- list()
  add <- function(name, flag, rec, mapq = 60L, mate_pos = -1L, tlen = 0L, strand, hap) {
    records[[length(records) + 1L]] <<- data.frame(
      name = name, flag = flag, position = rec$pos, mapq = mapq, cigar = rec$cigar,
      mate = mate_pos, tlen = tlen, sequence = rec$seq, quality = rec$qual,
      length = rec$span, strand = strand, haplotype = hap, stringsAsFactors = FALSE)
  }
  dup <- logical(reads)
  dup[sample.int(reads, round(duplicates * reads))] <- TRUE
  for (f in seq_len(reads)) {
    strand <- sample(0:1, 1)
    hap <- sample(1:2, 1)
    frag <- if (paired) sample(fragment_min:fragment_max, 1) else read_length
    start <- sample.int(length - frag - 2L * read_length, 1) - 1L
    converted <- stats::runif(frag + 2L * read_length) < conversion
    # The molecule's own marked states (both mates read it), drawn only with
    # per-read methylation so that the default output stays as it was.
    fragment_marked <- NULL
    if (marked_flip > 0 || !is.null(asm_rates)) {
      window <- start + seq_len(frag + 2L * read_length)
      fragment_marked <- marked[[hap]][window]
      if (marked_flip > 0) {
        hs <- haplotypes[[hap]]
        in_cpg <- (hs == "C" & c(hs[-1], "N") == "G") | (hs == "G" & c("N", hs[-length(hs)]) == "C")
        flip <- stats::runif(length(window)) < marked_flip & in_cpg[window]
        fragment_marked[flip] <- !fragment_marked[flip]
      }
      if (!is.null(asm_rates))
        fragment_marked <- simulator_asm_marks(fragment_marked, asm_rates[[hap]][window])
    }
    name <- sprintf("f%05d_h%d_%s", f, hap, if (strand == 0L) "f" else "r")
    copies <- if (dup[f]) 2L else 1L
    left_ev <- indel_events(read_length)
    right_ev <- indel_events(read_length)
    left <- make_read(start, left_ev, hap, strand, converted, start, fragment_marked)
    if (paired) {
      right_span <- max(offsets_of(right_ev)) + 1L
      right_first <- max(start, start + frag - right_span)
      right <- make_read(right_first, right_ev, hap, strand, converted, start, fragment_marked)
      tlen <- max(left$pos + left$span, right$pos + right$span) - left$pos
    }
    for (k in seq_len(copies)) {
      nm <- if (k == 1L) name else paste0(name, "_dup")
      d <- if (k == 1L) 0L else 1024L
      if (!paired) {
        add(nm, d + if (strand == 0L) 0L else 16L, left, strand = strand, hap = hap)
      } else {
        flags <- if (strand == 0L) c(99L, 147L) else c(163L, 83L)
        add(nm, d + flags[1], left, mate_pos = right$pos, tlen = tlen, strand = strand, hap = hap)
        add(nm, d + flags[2], right, mate_pos = left$pos, tlen = -tlen, strand = strand, hap = hap)
      }
    }
  }
  for (k in seq_len(round(low_mapq * reads))) {
    first <- sample.int(length - read_length, 1) - 1L
    q <- quality_of(read_length)
    rec <- list(pos = first, seq = paste(sample(bases, read_length, replace = TRUE), collapse = ""),
                qual = rawToChar(as.raw(q + 33L)), cigar = paste0(read_length, "M"),
                span = read_length)
    add(sprintf("lowmapq%04d", k), sample(c(0L, 16L), 1), rec, mapq = sample(0:5, 1),
        strand = NA_integer_, hap = NA_integer_)
  }
  records <- do.call(rbind, records)

  files <- simulator_files(out)
  simulator_write_fasta(files$reference, ref, seqname, samtools)
  simulator_write_fasta(files$alternative, alt, seqname, samtools)
  simulator_write_bam(files$bam, seqname, length,
                      sprintf("%s\t%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s",
                              records$name, records$flag, seqname, records$position + 1L,
                              records$mapq, records$cigar, ifelse(records$mate >= 0, "=", "*"),
                              records$mate + 1L, records$tlen, records$sequence,
                              records$quality),
                      samtools)
  utils::write.table(truth, files$truth, sep = "\t", quote = FALSE, row.names = FALSE)
  utils::write.table(records[c("name", "position", "length", "strand", "haplotype", "sequence",
                               "cigar", "flag", "mapq")],
                     files$reads, sep = "\t", quote = FALSE, row.names = FALSE)
  files
}

# The files a simulator writes into `out`.
simulator_files <- function(out) {
  list(reference = file.path(out, "reference.fa"),
       alternative = file.path(out, "alternative.fa"),
       bam = file.path(out, "reads.bam"),
       truth = file.path(out, "truth.tsv"),
       reads = file.path(out, "reads.tsv"))
}

simulator_run <- function(cmd, args) {
  status <- system2(cmd, args)
  if (status != 0) stop("simulate_reads: '", cmd, " ", paste(args, collapse = " "),
                        "' failed with status ", status)
}

# SAM record lines of one sequence, sorted by samtools into an indexed BAM
# file.
simulator_write_bam <- function(bam, seqname, length, records, samtools) {
  sam <- tempfile(fileext = ".sam")
  on.exit(unlink(sam), add = TRUE)
  writeLines(c("@HD\tVN:1.6\tSO:unsorted", sprintf("@SQ\tSN:%s\tLN:%d", seqname, length),
               records), sam)
  simulator_run(samtools, c("sort", "-o", shQuote(bam), shQuote(sam)))
  simulator_run(samtools, c("index", shQuote(bam)))
}

simulator_write_fasta <- function(file, seq, seqname, samtools) {
  lines <- substring(paste(seq, collapse = ""),
                     seq(1, length(seq), by = 60),
                     pmin(seq(60, length(seq) + 59, by = 60), length(seq)))
  writeLines(c(paste0(">", seqname), lines), file)
  simulator_run(samtools, c("faidx", shQuote(file)))
}

# `--key value` pairs of a simulator's command line as a list named with
# underscores; prints `usage` for no arguments or --help, and stops for an
# odd count, an option not in `known`, or a missing --out.
simulator_options <- function(args, usage, known) {
  if (length(args) == 0 || any(args %in% c("-h", "--help"))) {
    cat(usage, "\n")
    quit(status = if (length(args)) 0 else 1)
  }
  if (length(args) %% 2 != 0) stop(usage)
  keys <- sub("^--", "", args[c(TRUE, FALSE)])
  values <- args[c(FALSE, TRUE)]
  unknown <- setdiff(keys, known)
  if (length(unknown)) stop("unknown option --", unknown[1], "\n", usage)
  if (!"out" %in% keys) stop("--out DIR is required\n", usage)
  stats::setNames(as.list(values), gsub("-", "_", keys))
}

simulate_reads_main <- function(args) {
  usage <- "Usage: Rscript tools/simulate_reads.R --out DIR [--seed N] [--length N] [--reads N] [--read-length N] [--snps N] [--seqname NAME] [--conversion P] [--marked-cpg P] [--marked-other P] [--min-quality Q] [--max-quality Q] [--min-read-length N] [--novel-snps N] [--marked-flip P] [--paired 0|1] [--fragment-min N] [--fragment-max N] [--indel-rate P] [--duplicates P] [--low-mapq P] [--asm-regions N] [--asm-width N] [--asm-levels P1,P2]"
  known <- c("out", "seed", "length", "reads", "read-length", "snps", "seqname",
             "conversion", "marked-cpg", "marked-other", "min-quality", "max-quality",
             "min-read-length", "novel-snps", "marked-flip", "paired", "fragment-min",
             "fragment-max", "indel-rate", "duplicates", "low-mapq", "asm-regions",
             "asm-width", "asm-levels")
  opts <- simulator_options(args, usage, known)
  for (k in setdiff(names(opts), c("out", "seqname"))) {
    opts[[k]] <- suppressWarnings(as.numeric(strsplit(opts[[k]], ",", fixed = TRUE)[[1]]))
    if (!length(opts[[k]]) || anyNA(opts[[k]])) stop("--", gsub("_", "-", k), " needs a number")
  }
  if (!is.null(opts$paired)) opts$paired <- opts$paired != 0
  files <- do.call(simulate_reads, opts)
  cat(sprintf("wrote %s\n", unlist(files)), sep = "")
}

if (sys.nframe() == 0L) simulate_reads_main(commandArgs(trailingOnly = TRUE))

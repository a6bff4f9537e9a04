# Simulates a small genome of several sequences: each sequence is one run of
# simulate_reads() (tools/simulate_reads.R) with its own seed, and the runs are
# merged into one reference FASTA, one alternative FASTA and one BAM file.
#
# Usage from the shell:
#   Rscript tools/simulate_genome.R --out DIR [--seed 1]
#       [--seqnames chr1,chr2,chr3] [--lengths 3000,2000,2500]
#       [--reads 300,200,250] [--read-length 100]
#
# Usage from R:
#   source("tools/simulate_reads.R"); source("tools/simulate_genome.R")
#   files <- simulate_genome("DIR", seqnames = c("chr1", "chr2"),
#                            lengths = c(2000, 1500), reads = c(200, 150))
#
# What it makes (base R plus the samtools program), in DIR:
# - reference.fa, alternative.fa (+ .fai): the sequences in the order given;
# - reads.bam (+ .bai): all reads, coordinate-sorted, one @SQ line per
#   sequence in the order given;
# - truth.tsv, reads.tsv: the tables of simulate_reads() with a first column
#   seqname.
# Sequence i is simulate_reads(seed = seed + i - 1, length = lengths[i],
# reads = reads[i], seqname = seqnames[i], ...), so the same arguments always
# give the same files.

simulate_genome <- function(out, seed = 1, seqnames = c("chr1", "chr2", "chr3"),
                            lengths = c(3000, 2000, 2500), reads = c(300, 200, 250),
                            samtools = "samtools", ...) {
  stopifnot(length(seqnames) >= 1, !anyDuplicated(seqnames),
            length(lengths) == length(seqnames), length(reads) == length(seqnames))
  if (!exists("simulate_reads", mode = "function"))
    stop("simulate_genome: source tools/simulate_reads.R first")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  parts <- tempfile("genome_parts")
  on.exit(unlink(parts, recursive = TRUE), add = TRUE)
  made <- lapply(seq_along(seqnames), function(i) {
    simulate_reads(file.path(parts, seqnames[i]), seed = seed + i - 1, length = lengths[i],
                   reads = reads[i], seqname = seqnames[i], samtools = samtools, ...)
  })
  run <- function(args) {
    status <- system2(samtools, shQuote(args))
    if (status != 0) stop("simulate_genome: samtools ", paste(args, collapse = " "),
                          " failed with status ", status)
  }
  files <- simulator_files(out)
  for (key in c("reference", "alternative")) {
    writeLines(unlist(lapply(made, function(m) readLines(m[[key]]))), files[[key]])
    run(c("faidx", files[[key]]))
  }
  # merge keeps the @SQ lines in the order of its inputs.
  run(c("merge", "--no-PG", "-f", "-o", files$bam, vapply(made, function(m) m$bam, "")))
  run(c("index", files$bam))
  for (key in c("truth", "reads")) {
    tables <- lapply(seq_along(made), function(i) {
      cbind(seqname = seqnames[i], utils::read.delim(made[[i]][[key]], stringsAsFactors = FALSE))
    })
    utils::write.table(do.call(rbind, tables), files[[key]], sep = "\t", quote = FALSE,
                       row.names = FALSE)
  }
  invisible(files)
}

simulate_genome_main <- function(args) {
  usage <- "Usage: Rscript tools/simulate_genome.R --out DIR [--seed N] [--seqnames A,B,C] [--lengths N,N,N] [--reads N,N,N] [--read-length N]"
  opts <- simulator_options(args, usage,
                            c("out", "seed", "seqnames", "lengths", "reads", "read-length"))
  split <- function(x) strsplit(x, ",", fixed = TRUE)[[1]]
  if (!is.null(opts$seqnames)) opts$seqnames <- split(opts$seqnames)
  for (k in intersect(c("seed", "lengths", "reads", "read_length"), names(opts))) {
    opts[[k]] <- as.numeric(split(opts[[k]]))
    if (anyNA(opts[[k]])) stop("--", gsub("_", "-", k), " needs numbers")
  }
  files <- do.call(simulate_genome, opts)
  cat(sprintf("wrote %s\n", unlist(files)), sep = "")
}

if (sys.nframe() == 0L) {
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "tools"
  source(file.path(here, "simulate_reads.R"))
  simulate_genome_main(commandArgs(trailingOnly = TRUE))
}

# File fixtures for tests that read BAM and FASTA files. They use samtools
# (installed with htslib) and write into a directory the test owns, e.g.
# withr-free: dir <- tempfile(); dir.create(dir); on.exit(unlink(dir, TRUE)).

# "@HD" line plus one "@SQ" line per element of the named integer vector
# `sequences` (names are sequence names, values lengths).
sam_header <- function(sequences) {
  c("@HD\tVN:1.6\tSO:coordinate",
    sprintf("@SQ\tSN:%s\tLN:%d", names(sequences), as.integer(sequences)))
}

# One SAM record line; `pos` is 1-based as in SAM text, `seq`/`qual` may be "*".
sam_record <- function(qname, flag, rname, pos, cigar, seq, qual = "*", mapq = 60) {
  paste(qname, flag, rname, pos, mapq, cigar, "*", 0, 0, seq, qual, sep = "\t")
}

# Writes the SAM lines (header and records, any record order) as a
# coordinate-sorted BAM file `name` in `dir` and indexes it unless `index` is
# FALSE. Returns the BAM path.
write_bam <- function(sam_lines, dir, name = "reads.bam", index = TRUE) {
  sam <- file.path(dir, sub("\\.bam$", ".sam", name))
  bam <- file.path(dir, name)
  writeLines(sam_lines, sam)
  run_samtools(c("sort", "-o", bam, sam))
  if (index) run_samtools(c("index", bam))
  bam
}

# Writes the named character vector `seqs` (names are sequence names) as a
# FASTA file at `path`, `width` bases per line, and builds its ".fai" unless
# `index` is FALSE. Returns `path`.
write_fasta <- function(seqs, path, index = TRUE, width = 60) {
  lines <- unlist(lapply(names(seqs), function(name) {
    bases <- seqs[[name]]
    starts <- seq(1, max(nchar(bases), 1), by = width)
    c(paste0(">", name), substring(bases, starts, pmin(starts + width - 1, nchar(bases))))
  }))
  writeLines(lines, path)
  if (index) run_samtools(c("faidx", path))
  path
}

run_samtools <- function(args) {
  out <- suppressWarnings(system2("samtools", shQuote(args), stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop("samtools ", paste(args, collapse = " "), " failed: ", paste(out, collapse = "\n"))
  invisible(out)
}

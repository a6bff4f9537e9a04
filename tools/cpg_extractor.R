# A per-CpG methylation extractor for directional bisulfite libraries, written
# independently of the package, for judging its read-level CpG counts.
#
#   Rscript tools/cpg_extractor.R BAM REF OUT.tsv [SEQNAME:FIRST-LAST]
#
# Records with any flag bit of 3844 (unmapped, secondary, QC-failed,
# duplicate, supplementary) or mapping quality below 10 are dropped. Each
# record's bases are placed on the reference by its CIGAR (deletions and
# skipped regions have no base, insertions and clips are left out). The
# bisulfite strand of a record is its XG tag when it has one ("CT" original
# top, "GA" original bottom), otherwise the directional convention: read 1
# mapped forward, read 2 mapped reverse and single reads mapped forward are
# top strand, the others bottom. The two mates of a pair count once where
# they overlap (not at all where they disagree). At every CpG of the
# reference (a C followed by a G), top-strand bases at the C count C as
# methylated and T as unmethylated, bottom-strand bases at the G count G as
# methylated and A as unmethylated. Output: seqname, position (0-based, of
# the C), marked, unmarked, level; both strands summed; only CpGs with a
# count. Sourcing the file defines cpg_extract() without running it.

cpg_extract <- function(bam, ref, seqname = NULL, first = NULL, last = NULL,
                        exclude_flags = 3844L, min_mapq = 10L) {
  suppressPackageStartupMessages({
    library(Rsamtools)
    library(GenomicAlignments)
    library(Biostrings)
  })
  fa <- readDNAStringSet(ref)
  names(fa) <- sub(" .*", "", names(fa))
  if (is.null(seqname)) seqname <- names(fa)[1]
  seq <- strsplit(as.character(fa[[seqname]]), "")[[1]]
  if (is.null(first)) first <- 1L
  if (is.null(last)) last <- length(seq)
  which <- GenomicRanges::GRanges(seqname, IRanges::IRanges(first, last))
  param <- ScanBamParam(which = which, what = c("qname", "flag", "pos", "mapq", "cigar", "seq"),
                        tag = "XG")
  b <- scanBam(bam, param = param)[[1]]
  keep <- bitwAnd(b$flag, exclude_flags) == 0L & !is.na(b$mapq) & b$mapq >= min_mapq
  if (!any(keep)) {
    return(data.frame(seqname = character(0), position = integer(0), marked = integer(0),
                      unmarked = integer(0), level = numeric(0)))
  }
  flag <- b$flag[keep]
  xg <- b$tag$XG
  xg <- if (is.null(xg)) rep(NA_character_, length(keep)) else as.character(xg)
  xg <- xg[keep]
  reverse <- bitwAnd(flag, 16L) != 0L
  read2 <- bitwAnd(flag, 128L) != 0L
  top <- ifelse(is.na(xg), reverse == read2, xg == "CT")
  # Bases on the reference: deletions as "-", skipped regions as ".".
  layer <- sequenceLayer(b$seq[keep], b$cigar[keep], from = "query", to = "reference")
  width <- width(layer)
  pos <- rep(b$pos[keep], width) + sequence(width) - 2L      # 0-based
  base <- strsplit(paste(as.character(layer), collapse = ""), "")[[1]]
  record <- rep(seq_along(width), width)
  # Only the bases that count: top strand at a CpG's C, bottom at its G.
  is_c <- seq == "C" | seq == "c"
  is_g <- seq == "G" | seq == "g"
  n <- length(seq)
  cpg_c <- which(is_c[-n] & is_g[-1]) - 1L                    # 0-based C positions
  on_top <- top[record]
  at_c <- on_top & pos %in% cpg_c & base %in% c("C", "T")
  at_g <- !on_top & (pos - 1L) %in% cpg_c & base %in% c("G", "A")
  use <- at_c | at_g
  d <- data.frame(fragment = b$qname[keep][record[use]], position = pos[use],
                  base = base[use], cpg = pos[use] - as.integer(at_g[use]),
                  stringsAsFactors = FALSE)
  # One base per fragment and position: mates that agree count once, mates
  # that disagree not at all.
  key <- paste(d$fragment, d$position)
  n_bases <- tapply(d$base, key, function(x) length(unique(x)))
  d <- d[!duplicated(key) & n_bases[key] == 1L, , drop = FALSE]
  marked <- d$base %in% c("C", "G")
  m <- tapply(marked, d$cpg, sum)
  u <- tapply(!marked, d$cpg, sum)
  out <- data.frame(seqname = seqname, position = as.integer(names(m)),
                    marked = as.integer(m), unmarked = as.integer(u[names(m)]),
                    stringsAsFactors = FALSE)
  out$level <- out$marked / (out$marked + out$unmarked)
  out <- out[order(out$position), , drop = FALSE]
  out <- out[out$position >= first - 1L & out$position <= last - 1L, , drop = FALSE]
  rownames(out) <- NULL
  out
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 3L)
    stop("usage: Rscript tools/cpg_extractor.R BAM REF OUT.tsv [SEQ:FIRST-LAST]")
  region <- list(seqname = NULL, first = NULL, last = NULL)
  if (length(args) >= 4L) {
    m <- regmatches(args[4], regexec("^(.+):([0-9]+)-([0-9]+)$", args[4]))[[1]]
    region <- list(seqname = m[2], first = as.integer(m[3]), last = as.integer(m[4]))
  }
  out <- cpg_extract(args[1], args[2], region$seqname, region$first, region$last)
  utils::write.table(out, args[3], sep = "\t", quote = FALSE, row.names = FALSE)
}

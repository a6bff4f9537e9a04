# The regions of a genome fit: the sequences of the inputs, and regions given
# as data frames or GRanges, checked.

# Sequence names and lengths of the BAM header, in header order.
bam_sequences <- function(bam) {
  header <- Rsamtools::scanBamHeader(data_path(bam), what = "targets")[[1]]$targets
  stats::setNames(as.numeric(header), names(header))
}

# The regions to fit as a data frame seqname/start/end (0-based, half-open),
# in the order of the BAM header and by start.
genome_regions <- function(bam, ref, regions) {
  seqs <- bam_sequences(bam)
  known <- names(fasta_sequences(ref))
  if (is.null(regions)) {
    keep <- names(seqs) %in% known
    if (!any(keep))
      arg_error("ref", "shares no sequence name with the header of `bam`")
    return(data.frame(seqname = names(seqs)[keep], start = 0, end = unname(seqs[keep]),
                      stringsAsFactors = FALSE))
  }
  regions <- regions_as_data_frame(regions)
  if (!nrow(regions)) arg_error("regions", "must have at least one row")
  for (i in seq_len(nrow(regions))) {
    name <- regions$seqname[i]
    if (!name %in% names(seqs))
      arg_error("regions", sprintf(paste("row %d names '%s', which is not a sequence of the",
                                         "header of `bam`"), i, name))
    if (!name %in% known)
      arg_error("regions", sprintf("row %d names '%s', which is not a sequence of `ref`", i, name))
  }
  check_regions_within(regions, list(lengths = seqs, where = named(rep("the header of `bam`",
                                                                       length(seqs)), names(seqs))),
                       "regions", rows = TRUE)
  regions <- regions[order(match(regions$seqname, names(seqs)), regions$start), , drop = FALSE]
  rownames(regions) <- NULL
  same <- regions$seqname[-1] == regions$seqname[-nrow(regions)]
  overlap <- which(same & regions$start[-1] < regions$end[-nrow(regions)])
  if (length(overlap))
    arg_error("regions", sprintf("has overlapping regions on '%s' (%s and %s)",
                                 regions$seqname[overlap[1]],
                                 region_string(regions$seqname[overlap[1]],
                                               regions$start[overlap[1]],
                                               regions$end[overlap[1]]),
                                 region_string(regions$seqname[overlap[1] + 1],
                                               regions$start[overlap[1] + 1],
                                               regions$end[overlap[1] + 1])))
  regions
}

# A data frame seqname/start/end (0-based, half-open) or a GRanges (1-based,
# closed) as a checked data frame seqname/start/end (0-based, half-open).
regions_as_data_frame <- function(regions, arg = "regions") {
  if (is_granges(regions)) regions <- granges_frame(regions, arg)
  if (is.character(regions)) regions <- region_strings_frame(regions, arg)
  if (!is.data.frame(regions) || !all(c("seqname", "start", "end") %in% names(regions)))
    arg_error(arg, paste("must be a data frame with columns seqname, start and end",
                         "(0-based, half-open) or a GRanges"))
  seqname <- as.character(regions$seqname)
  if (anyNA(seqname) || any(!nzchar(seqname)))
    arg_error(arg, "has a missing or empty seqname")
  for (col in c("start", "end")) {
    v <- regions[[col]]
    if (!is.numeric(v) || anyNA(v) || any(v < 0) || any(v != round(v)) ||
        any(v > .Machine$integer.max))
      arg_error(arg, sprintf("column %s must hold non-negative whole numbers", col))
  }
  bad <- which(regions$start >= regions$end)
  if (length(bad))
    arg_error(arg, sprintf("row %d has a start (%s) that is not before its end (%s)", bad[1],
                           format(regions$start[bad[1]]), format(regions$end[bad[1]])))
  data.frame(seqname = seqname, start = as.numeric(regions$start),
             end = as.numeric(regions$end), stringsAsFactors = FALSE)
}

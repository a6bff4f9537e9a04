# Regions as users write and read them, and their checks against the
# sequences of the input files.
#
# A region string is "seq:first-last", 1-based and closed, as samtools and
# GRanges("chr1:1-3000") read it; commas in the numbers are allowed. Every
# region that this package prints or puts in a message is written so. Inside,
# regions are 0-based and half-open: "chr1:1-3000" is seqname "chr1",
# start 0, end 3000.

region_pattern <- "^(.+):([0-9][0-9,]*)-([0-9][0-9,]*)$"

# The region string of 0-based, half-open bounds (vectorised).
region_string <- function(seqname, start, end) {
  sprintf("%s:%s-%s", seqname, format_count(as.numeric(start) + 1), format_count(end))
}

format_count <- function(x) formatC(as.numeric(x), format = "f", digits = 0, big.mark = "")

# TRUE for a single string written as a region ("seq:first-last").
is_region_string <- function(x) {
  is.character(x) && length(x) == 1L && !is.na(x) && grepl(region_pattern, x)
}

# One region string as list(seqname, start, end), 0-based and half-open.
parse_region_string <- function(x, arg) {
  m <- regmatches(x, regexec(region_pattern, x))[[1]]
  if (length(m) != 4L)
    arg_error(arg, sprintf(paste("must be a region such as \"chr1:1-3000\" (1-based, closed),",
                                 "not '%s'"), x))
  first <- as.numeric(gsub(",", "", m[3]))
  last <- as.numeric(gsub(",", "", m[4]))
  if (first < 1)
    arg_error(arg, sprintf(paste0("is the region '%s', which starts at 0: regions are 1-based and ",
                                  "closed, the first base of a sequence is 1 (%s:1-%s)"),
                           x, m[2], format_count(last)))
  if (last < first)
    arg_error(arg, sprintf("is the region '%s', which is empty (it ends before it starts)", x))
  if (last > .Machine$integer.max)
    arg_error(arg, sprintf("is the region '%s', which ends past %d", x, .Machine$integer.max))
  list(seqname = m[2], start = as.integer(first - 1), end = as.integer(last))
}

# Region strings (a character vector) as a data frame seqname/start/end.
region_strings_frame <- function(x, arg) {
  rows <- lapply(x, parse_region_string, arg = arg)
  data.frame(seqname = vapply(rows, `[[`, "", "seqname"),
             start = vapply(rows, `[[`, 0L, "start"), end = vapply(rows, `[[`, 0L, "end"),
             stringsAsFactors = FALSE)
}

# Every range of a GRanges is 1-based and closed: a start below 1 is a
# 0-based start given by mistake.
check_granges_starts <- function(gr, arg) {
  starts <- BiocGenerics::start(gr)
  bad <- which(starts < 1L)
  if (!length(bad)) return(invisible(gr))
  i <- bad[1]
  which_range <- if (length(gr) > 1L) sprintf(" (range %d)", i) else ""
  shown <- sprintf("%s:%d-%d", as.character(GenomicRanges::seqnames(gr))[i], starts[i],
                   BiocGenerics::end(gr)[i])
  arg_error(arg, sprintf(paste0("is a GRanges that starts at %d%s (%s): GRanges are 1-based and ",
                                "closed, the first base of a sequence is 1"),
                         starts[i], which_range, shown))
}

# "a", "a and b", "a, b and c".
join_and <- function(x) {
  if (length(x) < 2L) return(paste(x, collapse = ""))
  paste(paste(x[-length(x)], collapse = ", "), "and", x[length(x)])
}

# --- sequence lengths of the inputs -------------------------------------------

header_cache <- new.env(parent = emptyenv())

# Sequence lengths by name from the header of a BAM file, read here (BGZF is
# gzip that R's gzfile() reads). NULL where the header cannot be read: the
# library then reports what is wrong with the file.
bam_header_lengths <- function(bam) {
  info <- file.info(bam)
  key <- paste(normalizePath(bam, mustWork = FALSE), info$size, as.numeric(info$mtime))
  if (!is.null(header_cache[[key]])) return(header_cache[[key]])
  lengths <- tryCatch(read_bam_header_lengths(bam), error = function(e) NULL,
                      warning = function(w) NULL)
  if (!is.null(lengths)) assign(key, lengths, envir = header_cache)
  lengths
}

read_bam_header_lengths <- function(bam) {
  con <- gzfile(bam, "rb")
  on.exit(close(con))
  int32 <- function() readBin(con, "integer", 1L, size = 4L, endian = "little")
  if (!identical(readBin(con, "raw", 4L), charToRaw("BAM\001"))) return(NULL)
  l_text <- int32()
  if (length(l_text) != 1L || l_text < 0L || l_text > 2^28) return(NULL)
  while (l_text > 0L) {
    n <- min(l_text, 1048576L)
    if (length(readBin(con, "raw", n)) != n) return(NULL)
    l_text <- l_text - n
  }
  n_ref <- int32()
  if (length(n_ref) != 1L || n_ref < 0L || n_ref > 1e7) return(NULL)
  names <- character(n_ref)
  lengths <- numeric(n_ref)
  for (i in seq_len(n_ref)) {
    l_name <- int32()
    if (length(l_name) != 1L || l_name < 1L || l_name > 65536L) return(NULL)
    name <- readBin(con, "raw", l_name)
    len <- int32()
    if (length(name) != l_name || length(len) != 1L) return(NULL)
    names[i] <- rawToChar(name[-l_name])
    lengths[i] <- len
  }
  named(lengths, names)
}

# Sequence lengths of a FASTA file from its ".fai"; the library builds a
# missing index (it does so on first use anyway). NULL where there is none.
fasta_index_lengths <- function(fasta, arg, seqname) {
  lengths <- fasta_lengths(fasta, arg)
  if (!is.null(lengths)) return(lengths)
  tryCatch(.Call(r_Tova_read_fasta, fasta, seqname, 0L, 1L),
           error = function(e) NULL)
  fasta_lengths(fasta, arg)
}

# Lengths of the sequences `seqnames` as the reference, the alternative and
# the BAM header give them, which must agree: an alternative or a BAM file of
# another genome would be read at the wrong places without a word. Returns
# the lengths by name (NA where no file says), and where each comes from.
input_sequence_lengths <- function(seqnames, bam = NULL, ref = NULL, alt = NULL) {
  seqnames <- unique(as.character(seqnames))
  sources <- list()
  if (!is.null(ref) && nzchar(ref))
    sources$ref <- list(lengths = fasta_index_lengths(ref, "ref", seqnames[1]), path = ref,
                        what = "`ref`")
  if (!is.null(alt) && nzchar(alt))
    sources$alt <- list(lengths = fasta_index_lengths(alt, "alt", seqnames[1]), path = alt,
                        what = "`alt`")
  if (!is.null(bam))
    sources$bam <- list(lengths = bam_header_lengths(bam), path = bam,
                        what = "the header of `bam`")
  out <- named(rep(NA_real_, length(seqnames)), seqnames)
  where <- named(rep(NA_character_, length(seqnames)), seqnames)
  for (name in seqnames) {
    known <- vapply(sources, function(s) {
      len <- s$lengths[name]
      if (length(len) == 1L && !is.na(len)) unname(len) else NA_real_
    }, 0)
    given <- known[!is.na(known)]
    if (!length(given)) next
    describe <- function(keys) {
      vapply(keys, function(k) {
        sprintf("%s bases in %s ('%s')", format_count(given[[k]]), sources[[k]]$what,
                sources[[k]]$path)
      }, "")
    }
    fasta <- given[names(given) != "bam"]
    header <- given[names(given) == "bam"]
    # A reference shorter than the sequence the reads were aligned to is an
    # excerpt of it (the first bases, as FASTA files of a region are cut):
    # positions stay the same, and regions must end within it. Any other
    # difference means files of different genomes.
    excerpt <- length(fasta) && length(unique(fasta)) == 1L && length(header) &&
      header[[1]] > fasta[[1]]
    if (length(unique(given)) > 1L && !excerpt) {
      stop(sprintf(paste0("the input files disagree on the length of sequence '%s': %s; the ",
                          "reference, the alternative and the BAM file must come from one ",
                          "genome"), name, paste(describe(names(given)), collapse = ", ")),
           call. = FALSE)
    }
    if (excerpt) {
      warning(sprintf(paste0("sequence '%s' is shorter in the FASTA files than in the header ",
                             "of `bam` (%s): the FASTA files are read as its first %s ",
                             "bases"), name, paste(describe(names(given)), collapse = ", "),
                      format_count(fasta[[1]])), call. = FALSE)
      given <- fasta
    }
    out[[name]] <- given[[1]]
    where[[name]] <- join_and(vapply(sources[names(given)], `[[`, "", "what"))
  }
  list(lengths = out, where = where)
}

# Stops when a region ends past the end of its sequence. `regions` has
# columns seqname, start and end (0-based, half-open); `arg` names what the
# caller gave: "end" for a number, else the argument that held the regions
# (with `rows`, the row is named too).
check_regions_within <- function(regions, seq_lengths, arg, rows = FALSE) {
  len <- seq_lengths$lengths[as.character(regions$seqname)]
  bad <- which(!is.na(len) & regions$end > len)
  if (!length(bad)) return(invisible(regions))
  i <- bad[1]
  name <- as.character(regions$seqname[i])
  where <- sprintf("sequence '%s' (%s bases in %s)", name, format_count(len[[i]]),
                   seq_lengths$where[[name]])
  if (identical(arg, "end"))
    arg_error(arg, sprintf("(%s) lies past the end of %s", format_count(regions$end[i]), where))
  arg_error(arg, sprintf("%s(%s) ends past the end of %s",
                         if (rows) sprintf("row %d ", i) else "",
                         region_string(name, regions$start[i], regions$end[i]), where))
}

# The argument that gave a region's end, for messages: `end` where it was a
# number, else the argument that held the whole region.
region_end_arg <- function(region, arg = "seqname") {
  if (isTRUE(region$whole)) arg else "end"
}

# Checks one region of as_region() against the sequence lengths of the
# inputs; returns the region.
check_region_in_inputs <- function(region, bam = NULL, ref = NULL, alt = NULL,
                                   arg = "seqname") {
  lengths <- input_sequence_lengths(region$seqname, bam, ref, alt)
  check_regions_within(as.data.frame(region[c("seqname", "start", "end")],
                                     stringsAsFactors = FALSE),
                       lengths, region_end_arg(region, arg))
  region
}

# x with names n. Base R only: these checks run before any fit, also in a
# process that cannot load further namespaces (a process limit).
named <- function(x, n) {
  names(x) <- n
  x
}

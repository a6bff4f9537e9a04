# Per-CpG counts of a genome fit: the rows of cpg_table() built from
# methylation rows, summed where a CpG is split between chunks or tiles, and
# read back from a run directory.

cpg_columns <- c("seqname", "position", "marked", "unmarked", "level", "call_marked",
                 "call_unmarked", "call_level", "chain_marked", "chain_unmarked",
                 "chain_level", "strands")
cpg_classes <- c("character", "integer", "integer", "integer", "numeric", "integer", "integer",
                 "numeric", "integer", "integer", "numeric", "character")

# cpg.tsv.gz holds the counts of cpg_columns and the strands; the levels
# follow from the counts. Runs of format version 2 wrote all of cpg_columns.
cpg_file_columns <- c("seqname", "position", "marked", "unmarked", "call_marked",
                      "call_unmarked", "chain_marked", "chain_unmarked", "strands")
cpg_file_classes <- c("character", "integer", "integer", "integer", "integer", "integer",
                      "integer", "integer", "character")

empty_cpg_rows <- function() read_rows(character(0), cpg_columns, cpg_classes)

# Rows of one CpG (same seqname and position, adjacent or not) summed into
# one, at the place of its first row: counts added, levels recomputed,
# strands joined.
sum_cpg_rows <- function(t) {
  if (is.null(t) || !nrow(t)) return(empty_cpg_rows())
  key <- paste(t$seqname, t$position)
  first <- !duplicated(key)
  site <- match(key, key[first])
  sums <- rowsum(as.matrix(t[site_count_columns]), site, reorder = FALSE)
  plus <- as.logical(rowsum(as.integer(grepl("+", t$strands, fixed = TRUE)), site,
                            reorder = FALSE))
  minus <- as.logical(rowsum(as.integer(grepl("-", t$strands, fixed = TRUE)), site,
                             reorder = FALSE))
  out <- site_frame(list(seqname = as.character(t$seqname[first]),
                         position = as.integer(t$position[first])),
                    level_columns(sums), level_columns(sums, "call_"),
                    level_columns(sums, "chain_"),
                    list(strands = paste0(ifelse(plus, "+", ""), ifelse(minus, "-", ""))))
  rownames(out) <- NULL
  out
}

# Whether `x` names a genome run directory or is what read_genome_fit()
# returns.
is_genome_source <- function(x) {
  (is.character(x) && length(x) == 1L && !is.na(x) &&
     file.exists(file.path(x, "manifest.json"))) ||
    (is.list(x) && !inherits(x, "tova_fit") && inherits(x$cpg, "data.frame"))
}

# The CpG rows of a genome source, optionally of a region only.
genome_cpg_rows <- function(x, region = NULL, arg = "fit") {
  if (is.character(x)) {
    manifest <- read_manifest(x)
    if (is.null(region)) {
      t <- manifest$tiles
      ends <- tapply(t$end, t$seqname, max)
      seqs <- unique(as.character(t$seqname))
      region <- data.frame(seqname = seqs, start = 0, end = as.numeric(ends[seqs]),
                           stringsAsFactors = FALSE)
    }
    return(read_genome_fit(x, region)$cpg)
  }
  rows <- x$cpg
  if (!is.null(region)) {
    r <- regions_as_data_frame(region, "region")
    inside <- rep(FALSE, nrow(rows))
    for (i in seq_len(nrow(r)))
      inside <- inside | (rows$seqname == r$seqname[i] & rows$position >= r$start[i] &
                            rows$position < r$end[i])
    rows <- rows[inside, , drop = FALSE]
    rownames(rows) <- NULL
  }
  rows
}

# The CpG rows of a finished run directory over `region` (a data frame of
# 0-based half-open intervals): from its CpG file, summing the rows a tile
# boundary splits; for a run written before that file, an error.
query_cpg_rows <- function(out_dir, files, region, version = genome_format_version) {
  if (!file.exists(files$cpg) || !file.exists(paste0(files$cpg, ".tbi")))
    arg_error("out_dir", sprintf(paste("holds a genome fit without per-CpG counts (no '%s');",
                                       "run fit_genome() again to write them"),
                                 basename(files$cpg)))
  rows <- if (version >= 3L) query_rows(files$cpg, region, cpg_file_columns, cpg_file_classes)
          else query_rows(files$cpg, region, cpg_columns, cpg_classes)
  # Overlapping regions return a row more than once. The two rows of a CpG
  # split by a tile boundary differ (one has strand "+", the other "-").
  sum_cpg_rows(rows[!duplicated(rows), , drop = FALSE])
}

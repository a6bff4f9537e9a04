# The plan of a genome fit: its options and its tiles.

genome_options <- function(...) {
  extra <- list(...)
  known <- c("reads_per_chunk", "keep_tiles")
  if (length(extra) && (is.null(names(extra)) || any(!nzchar(names(extra))) ||
                        any(!names(extra) %in% known))) {
    bad <- if (is.null(names(extra))) "(unnamed)" else {
      n <- names(extra)
      n[!nzchar(n)] <- "(unnamed)"
      setdiff(n, known)
    }
    stop(sprintf("fit_genome(): unknown argument %s (known: %s)", paste(bad, collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  rpc <- if (is.null(extra$reads_per_chunk)) 100L else extra$reads_per_chunk
  keep <- if (is.null(extra$keep_tiles)) FALSE else check_flag(extra$keep_tiles, "keep_tiles")
  list(reads_per_chunk = check_whole(rpc, "reads_per_chunk", min = 2), keep_tiles = keep)
}

# Settings a tile fits with: the caller's, without the per-fit progress bar
# (the progress bar of a genome fit counts tiles).
tile_settings <- function(settings) {
  settings$verbose <- FALSE
  settings
}

# Every region cut into ceiling(width / tile_width) tiles of equal width.
genome_tiles <- function(regions, tile_width) {
  rows <- lapply(seq_len(nrow(regions)), function(i) {
    w <- regions$end[i] - regions$start[i]
    n <- ceiling(w / tile_width)
    cuts <- regions$start[i] + floor(seq(0, n) * w / n)
    data.frame(seqname = regions$seqname[i], start = cuts[-(n + 1)], end = cuts[-1],
               stringsAsFactors = FALSE)
  })
  tiles <- do.call(rbind, rows)
  data.frame(tile = seq_len(nrow(tiles)), seqname = tiles$seqname,
             start = as.integer(tiles$start), end = as.integer(tiles$end),
             stringsAsFactors = FALSE)
}

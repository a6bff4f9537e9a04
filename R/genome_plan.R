# The plan of a genome fit: its checked arguments, its tiles, the out_dir
# made ready, and the identity the files will depend on.

# Everything a genome fit needs to know before it looks at out_dir's
# contents, checked in the order of the arguments.
plan_genome <- function(bam, ref, alt, out_dir, regions, settings, BPPARAM, tile_width, threads,
                        ...) {
  bam <- normalized_path(as_bam_path(bam))
  ref <- normalized_path(as_fasta_path(ref, "ref"))
  alt <- as_alt_path(alt)
  if (nzchar(alt)) alt <- normalized_path(alt)
  out_dir <- check_string(out_dir, "out_dir")
  settings <- validate_settings(settings)
  threads <- check_threads(threads)
  tile_width <- check_whole(tile_width, "tile_width", min = 1)
  options <- genome_options(...)
  if (!methods::is(BPPARAM, "BiocParallelParam"))
    arg_error("BPPARAM", "must be a BiocParallel back-end, for example BiocParallel::SerialParam()")
  regions <- genome_regions(bam, ref, regions)
  input_sequence_lengths(regions$seqname, bam, ref, alt)
  tiles <- genome_tiles(regions, tile_width)
  out_dir <- prepare_out_dir(out_dir)
  identity <- genome_identity(bam, ref, alt, settings, regions, tile_width,
                              options$reads_per_chunk, options$chunk_plan, options$depth_span)
  list(bam = bam, ref = ref, alt = alt, out_dir = out_dir, settings = settings,
       threads = threads, options = options, tiles = tiles, identity = identity)
}

# Creates out_dir and its tiles/ folder when missing and returns its full
# path; an error naming the path and the reason when it cannot be made or
# written.
prepare_out_dir <- function(out_dir) {
  if (file.exists(out_dir) && !dir.exists(out_dir))
    arg_error("out_dir", sprintf("names a file, not a directory: '%s'", out_dir))
  tiles <- file.path(out_dir, "tiles")
  if (!dir.exists(tiles)) {
    why <- NULL
    made <- withCallingHandlers(dir.create(tiles, recursive = TRUE), warning = function(w) {
      why <<- system_reason(conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    if (!made || !dir.exists(tiles))
      arg_error("out_dir", sprintf("cannot be created: '%s' (%s)", out_dir,
                                   if (is.null(why)) "reason unknown" else why))
  }
  if (file.access(tiles, 2L) != 0L)
    arg_error("out_dir", sprintf("cannot be written: '%s' (permission denied)", out_dir))
  normalizePath(out_dir)
}

genome_options <- function(...) {
  extra <- list(...)
  known <- c("chunk_plan", "reads_per_chunk", "depth_span", "keep_tiles", "bedgraph")
  if (length(extra) && (is.null(names(extra)) || any(!nzchar(names(extra))) ||
                        any(!names(extra) %in% known))) {
    bad <- if (is.null(names(extra))) {
      "(unnamed)"
    } else {
      n <- names(extra)
      n[!nzchar(n)] <- "(unnamed)"
      setdiff(n, known)
    }
    stop(sprintf("fit_genome(): unknown argument %s (known: %s)", paste(bad, collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  plan <- if (is.null(extra$chunk_plan)) "cost" else extra$chunk_plan
  if (!is.character(plan) || length(plan) != 1L || !plan %in% c("cost", "reads"))
    arg_error("chunk_plan", "must be \"cost\" or \"reads\"")
  rpc <- if (is.null(extra$reads_per_chunk)) 100L else extra$reads_per_chunk
  span <- if (is.null(extra$depth_span)) 0 else check_depth_span(extra$depth_span)
  keep <- if (is.null(extra$keep_tiles)) FALSE else check_flag(extra$keep_tiles, "keep_tiles")
  bedgraph <- if (is.null(extra$bedgraph)) FALSE else check_flag(extra$bedgraph, "bedgraph")
  list(chunk_plan = plan, reads_per_chunk = check_whole(rpc, "reads_per_chunk", min = 2),
       depth_span = span, keep_tiles = keep, bedgraph = bedgraph, kinds = run_part_kinds(bedgraph))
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

# The record of a genome fit: the manifest (what the files depend on, the
# state of every tile) and the summaries the tiles leave when they finish.

genome_format_version <- 3L

# What the manifest and the tile summaries in out_dir say about a run of the
# plan: the base seed (recorded, or drawn now for a first run), the files,
# the summaries of the tiles already done, and whether the run is finished
# already. Refuses an out_dir made with other inputs, settings or tiles, and
# records the run as "running".
resume_genome <- function(plan) {
  out_dir <- plan$out_dir
  tiles <- plan$tiles
  identity <- plan$identity
  manifest_path <- file.path(out_dir, "manifest.json")
  old <- if (file.exists(manifest_path)) read_manifest(out_dir) else NULL
  if (!is.null(old)) {
    check_identity(old, identity, out_dir)
    seed <- as.integer(old$seed)
  } else {
    seed <- sample.int(.Machine$integer.max, 1L)
  }

  key <- tile_key(identity, seed)
  kinds <- plan$options$kinds
  files <- genome_files(out_dir)[c(kinds, "manifest")]
  # A finished run asked for its bedGraph afterwards derives it from the
  # methylation file rather than fitting again.
  if (!is.null(old) && identical(old$state, "complete") && "bedgraph" %in% kinds &&
      !merged_files_exist(files, "bedgraph") &&
      merged_files_exist(files, setdiff(kinds, "bedgraph")))
    genome_bedgraph(out_dir)
  if (!is.null(old) && identical(old$state, "complete") && merged_files_exist(files, kinds)) {
    summaries <- lapply(tiles$tile, function(i) {
      tryCatch(read_tile_summary(out_dir, i), error = function(e) NULL)
    })
    if (all(vapply(summaries, function(s) identical(s$key, key), logical(1))))
      return(list(seed = seed, key = key, files = files, summaries = summaries, finished = TRUE))
  }

  done <- tile_is_done(out_dir, tiles$tile, key, kinds)
  summaries <- vector("list", nrow(tiles))
  summaries[done] <- lapply(tiles$tile[done], function(i) read_tile_summary(out_dir, i))
  summaries[damaged_tiles(out_dir, tiles, summaries)] <- list(NULL)
  write_manifest(out_dir, identity, seed, tiles, summaries, state = "running", kinds = kinds)
  list(seed = seed, key = key, files = files, summaries = summaries, finished = FALSE)
}

# What a tile's summary must carry to count for this run: the identity of
# the run and its base seed, on which the tile's results depend.
tile_key <- function(identity, seed) {
  text_hash(sprintf("%s %s", identity$key, format(as.integer(seed))))
}

# What the files of an out_dir depend on; `key` is a hash of all of it.
genome_identity <- function(bam, ref, alt, settings, regions, tile_width, reads_per_chunk,
                            chunk_plan, depth_span = 0) {
  input <- function(path) {
    if (!nzchar(path)) return(list(path = "", size = 0, mtime = ""))
    info <- file.info(path)
    list(path = path, size = info$size,
         mtime = format(info$mtime, "%Y-%m-%dT%H:%M:%OS3Z", tz = "UTC"))
  }
  identity <- list(format_version = genome_format_version,
                   package_version = as.character(utils::packageVersion("Tova")),
                   settings_hash = settings_hash(settings),
                   settings = settings_summary(settings),
                   inputs = list(bam = input(bam), ref = input(ref), alt = input(alt)),
                   regions = regions, tile_width = tile_width,
                   reads_per_chunk = reads_per_chunk, chunk_plan = chunk_plan)
  # Chunk widths that follow the depth change the plan; without them the
  # identity is what it was before that option, so such runs still resume.
  if (identical(chunk_plan, "cost") && depth_span > 0) identity$depth_span <- depth_span
  identity$key <- text_hash(jsonlite::toJSON(identity, digits = NA, auto_unbox = TRUE))
  identity
}

# Hash of every setting that the results depend on (all but verbose).
settings_hash <- function(settings) {
  s <- unclass(settings)
  s$verbose <- NULL
  text_hash(jsonlite::toJSON(s, digits = NA))
}

# The settings as the manifest shows them: the read models by their size.
settings_summary <- function(settings) {
  s <- unclass(settings)
  s$verbose <- NULL
  for (key in c("fwd_model", "rev_model"))
    s[[key]] <- sprintf("%d matrices of %d x %d", length(s[[key]]), nrow(s[[key]][[1]]),
                        ncol(s[[key]][[1]]))
  s
}

text_hash <- function(text) {
  f <- tempfile()
  on.exit(unlink(f))
  write_lines_checked(as.character(text), f, use_bytes = TRUE)
  unname(tools::md5sum(f))
}

check_identity <- function(old, identity, out_dir) {
  where <- sprintf("`out_dir` ('%s') holds a genome fit", out_dir)
  fix <- "; use another out_dir, or the same inputs and settings as that fit"
  if (!identical(as.integer(old$format_version), genome_format_version))
    stop(sprintf("%s in another format (version %s)%s", where, format(old$format_version), fix),
         call. = FALSE)
  if (!identical(old$package_version, identity$package_version))
    stop(sprintf("%s made by Tova %s, not %s%s", where, old$package_version,
                 identity$package_version, fix), call. = FALSE)
  if (!identical(old$settings_hash, identity$settings_hash))
    stop(sprintf("%s with other settings%s", where, fix), call. = FALSE)
  for (name in c("bam", "ref", "alt")) {
    a <- old$inputs[[name]]
    b <- identity$inputs[[name]]
    if (!identical(a$path, b$path) || !isTRUE(all.equal(as.numeric(a$size), b$size)) ||
        !identical(a$mtime, b$mtime))
      stop(sprintf("%s of another `%s` ('%s', %s bytes, modified %s)%s", where, name, a$path,
                   format(a$size), a$mtime, fix), call. = FALSE)
  }
  same_regions <- isTRUE(all.equal(as.data.frame(old$regions), identity$regions,
                                   check.attributes = FALSE))
  if (!same_regions || !identical(as.numeric(old$tile_width), as.numeric(identity$tile_width)) ||
      !identical(as.numeric(old$reads_per_chunk), as.numeric(identity$reads_per_chunk)) ||
      !identical(old$chunk_plan, identity$chunk_plan) ||
      !identical(as.numeric(old$depth_span), as.numeric(identity$depth_span)))
    stop(sprintf("%s of other regions, tile_width, chunk_plan or reads_per_chunk%s", where, fix),
         call. = FALSE)
  invisible(TRUE)
}

read_manifest <- function(out_dir) {
  path <- file.path(out_dir, "manifest.json")
  m <- tryCatch(jsonlite::fromJSON(path, simplifyVector = TRUE), error = function(e) e)
  if (inherits(m, "error") || !is.list(m) || !identical(m$format, "tova_genome_fit"))
    stop(sprintf("'%s' is not the manifest of a genome fit", path), call. = FALSE)
  m
}

write_manifest <- function(out_dir, identity, seed, tiles, summaries, state,
                           merge_seconds = NULL, kinds = merged_kinds) {
  s <- identity
  s$key <- NULL
  overview <- tile_overview(tiles, summaries)
  overview$error <- vapply(summaries, function(x) {
    if (is.null(x) || is.null(x$error)) NA_character_ else as.character(x$error)
  }, "")
  overview$warnings <- lapply(summaries, function(x) as.character(unlist(x$warnings)))
  files <- genome_files(out_dir)
  manifest <- c(list(format = "tova_genome_fit"), s,
                list(key = identity$key, seed = seed, state = state,
                     merge_seconds = merge_seconds,
                     updated = format(Sys.time(), "%Y-%m-%dT%H:%M:%SZ", tz = "UTC"),
                     outputs = lapply(files[kinds], basename),
                     methylation_columns = methylation_columns(summaries),
                     tiles = overview))
  write_json_atomic(manifest, file.path(out_dir, "manifest.json"))
}

write_json_atomic <- function(x, path) {
  tmp <- partial_name(path)
  done <- FALSE
  on.exit(if (!done) unlink(tmp))
  json <- jsonlite::toJSON(x, auto_unbox = TRUE, digits = NA, pretty = TRUE, null = "null",
                           na = "null")
  write_lines_checked(json, tmp, path, use_bytes = TRUE)
  rename_output(tmp, path)
  done <- TRUE
}

tile_overview <- function(tiles, summaries) {
  num <- function(key, default = NA_real_) {
    vapply(summaries, function(x) {
      v <- if (is.null(x)) NULL else x[[key]]
      if (is.null(v) || !length(v)) default else as.numeric(v)
    }, numeric(1))
  }
  data.frame(tile = tiles$tile, seqname = tiles$seqname, start = tiles$start, end = tiles$end,
             state = vapply(summaries, function(x) if (is.null(x)) "pending" else x$state, ""),
             chunks = num("chunks", 0), reads = num("reads", 0), chains = num("chains", 0),
             genotype_rows = num("genotype_rows", 0),
             methylation_rows = num("methylation_rows", 0),
             seconds = num("seconds"), fit_seconds = num("fit_seconds"),
             warnings = vapply(summaries, function(x) length(unlist(x$warnings)), integer(1)),
             stringsAsFactors = FALSE)
}

tile_summary_file <- function(out_dir, tile) paste0(tile_stem(out_dir, tile), ".json")

read_tile_summary <- function(out_dir, tile) {
  jsonlite::fromJSON(tile_summary_file(out_dir, tile), simplifyVector = TRUE)
}

write_tile_summary <- function(out_dir, summary) {
  write_json_atomic(summary, tile_summary_file(out_dir, summary$tile))
}

# A tile is done when its summary (written last) belongs to this run and all
# its parts `kinds` are in place.
tile_is_done <- function(out_dir, tiles, key, kinds = part_kinds) {
  vapply(tiles, function(tile) {
    f <- tile_summary_file(out_dir, tile)
    if (!file.exists(f) || !all(file.exists(unlist(tile_files(out_dir, tile, kinds)))))
      return(FALSE)
    s <- tryCatch(read_tile_summary(out_dir, tile), error = function(e) NULL)
    is.list(s) && identical(s$key, key) && identical(s$state, "done")
  }, logical(1))
}

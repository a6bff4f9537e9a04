# Checks of the tiles' parts against what their summaries record: each
# part's size, MD5 checksum and row count. A tile whose parts do not match is
# fitted again.

# What a tile's summary records of its written parts: rows, bytes and MD5 of
# each.
part_records <- function(parts, rows) {
  stats::setNames(lapply(names(parts), function(kind) {
    list(rows = rows[[kind]], bytes = file.size(parts[[kind]]),
         md5 = unname(tools::md5sum(parts[[kind]])))
  }), names(parts))
}

# Why the parts of a done tile do not match its summary, or NULL when they
# do. `deep` also reads every part and counts its rows.
tile_part_problem <- function(out_dir, tile, summary, deep = FALSE) {
  records <- summary$parts
  if (is.null(records)) return("its summary records no checksums of its parts")
  parts <- tile_files(out_dir, tile, intersect(part_kinds, names(records)))
  for (kind in names(parts)) {
    path <- parts[[kind]]
    rec <- records[[kind]]
    name <- basename(path)
    if (!file.exists(path)) return(sprintf("its part '%s' is missing", name))
    if (is.null(rec$md5)) return(sprintf("its summary records no checksum of '%s'", name))
    if (!identical(as.numeric(file.size(path)), as.numeric(rec$bytes)))
      return(sprintf("its part '%s' has %s bytes, not the %s its summary records", name,
                     format(file.size(path)), format(rec$bytes)))
    if (!identical(unname(tools::md5sum(path)), as.character(rec$md5)))
      return(sprintf("its part '%s' does not match the checksum its summary records", name))
    if (deep) {
      rows <- count_part_rows(path)
      if (is.character(rows)) return(sprintf("its part '%s' cannot be read (%s)", name, rows))
      if (!identical(as.numeric(rows), as.numeric(rec$rows)))
        return(sprintf("its part '%s' holds %s rows, not the %s its summary records", name,
                       format(rows), format(rec$rows)))
    }
  }
  NULL
}

# Lines of a compressed part, or the reason it cannot be read.
count_part_rows <- function(path, block = 100000L) {
  tryCatch({
    con <- gzfile(path, "rb")
    on.exit(close(con))
    n <- 0
    repeat {
      lines <- readLines(con, n = block)
      if (!length(lines)) break
      n <- n + length(lines)
    }
    n
  }, warning = function(w) conditionMessage(w), error = function(e) conditionMessage(e))
}

# Indices of the done tiles among `summaries` whose parts do not match,
# named by the reason, each announced with a message.
damaged_tiles <- function(out_dir, tiles, summaries, deep = FALSE) {
  bad <- integer(0)
  for (k in seq_along(summaries)) {
    s <- summaries[[k]]
    if (!identical(s$state, "done")) next
    why <- tile_part_problem(out_dir, tiles$tile[k], s, deep)
    if (is.null(why)) next
    message(sprintf("fit_genome(): tile %d (%s): %s; fitting it again", tiles$tile[k],
                    region_string(tiles$seqname[k], tiles$start[k], tiles$end[k]), why))
    bad <- c(bad, k)
  }
  bad
}

# Fits the tiles with damaged parts again and returns the summaries with
# theirs replaced.
refit_damaged_tiles <- function(plan, state, summaries, BPPARAM, deep = FALSE) {
  bad <- damaged_tiles(plan$out_dir, plan$tiles, summaries, deep)
  if (!length(bad)) return(summaries)
  unlink(vapply(plan$tiles$tile[bad], function(i) tile_summary_file(plan$out_dir, i), ""))
  state$summaries <- summaries
  state$summaries[bad] <- list(NULL)
  run_genome_tiles(plan, state, BPPARAM)
}

# Files of a genome fit: the per-tile parts written by the tasks, their merge
# into the indexed genome files, and reading a region back.

genome_files <- function(out_dir) {
  list(chains = file.path(out_dir, "chains.bed.gz"),
       genotypes = file.path(out_dir, "genotypes.tsv.gz"),
       methylation = file.path(out_dir, "methylation.tsv.gz"),
       bedgraph = file.path(out_dir, "methylation.bedGraph.gz"),
       manifest = file.path(out_dir, "manifest.json"))
}

part_kinds <- c("chains", "genotypes", "methylation", "bedgraph")

chain_columns <- c("seqname", "start", "end", "chain", "strand", "reads")
chain_classes <- c("character", "integer", "integer", "character", "character", "integer")
genotype_columns <- c("seqname", "position", "chain", "code", "reads")
genotype_classes <- c("character", "integer", "character", "integer", "integer")

tile_stem <- function(out_dir, tile) file.path(out_dir, "tiles", sprintf("tile_%06d", tile))

# The four bgzip-compressed parts of a tile (rows only, no header).
tile_files <- function(out_dir, tile) {
  stem <- tile_stem(out_dir, tile)
  stats::setNames(as.list(paste0(stem, ".", part_kinds, ".bgz")), part_kinds)
}

tile_summary_file <- function(out_dir, tile) paste0(tile_stem(out_dir, tile), ".json")

read_tile_summary <- function(out_dir, tile) {
  jsonlite::fromJSON(tile_summary_file(out_dir, tile), simplifyVector = TRUE)
}

write_tile_summary <- function(out_dir, summary) {
  write_json_atomic(summary, tile_summary_file(out_dir, summary$tile))
}

# A tile is done when its summary (written last) belongs to this run and all
# its parts are in place.
tile_is_done <- function(out_dir, tiles, key) {
  vapply(tiles, function(tile) {
    f <- tile_summary_file(out_dir, tile)
    if (!file.exists(f) || !all(file.exists(unlist(tile_files(out_dir, tile))))) return(FALSE)
    s <- tryCatch(read_tile_summary(out_dir, tile), error = function(e) NULL)
    is.list(s) && identical(s$key, key) && identical(s$state, "done")
  }, logical(1))
}

# The per-chunk elements of a fit restricted to the chunks `idx`.
fit_subset <- function(fit, idx) {
  n <- fit$number_of_chunks
  chunks <- attr(fit, "chunks")[idx, , drop = FALSE]
  rownames(chunks) <- NULL
  out <- lapply(names(fit), function(key) {
    v <- fit[[key]]
    if (key == "offset") min(chunks$start)
    else if (key == "number_of_chunks") length(idx)
    else if (length(v) == n && (is.list(v) || is.atomic(v))) v[idx]
    else v
  })
  names(out) <- names(fit)
  attrs <- attributes(fit)
  attrs$names <- NULL
  attributes(out) <- c(list(names = names(fit)), attrs)
  attr(out, "chunks") <- chunks
  out
}

# Writes the tables of a tile's fit as its four parts and returns the tile's
# counts. Tables are built a few chunks at a time, so memory follows the
# chunks, not the tile; chains are sorted by start over the whole tile.
write_tile_outputs <- function(fit, tile, out_dir, chunks_per_batch = 50L) {
  unlink(tile_summary_file(out_dir, tile$tile))
  parts <- tile_files(out_dir, tile$tile)
  plain <- lapply(parts, function(p) paste0(p, ".txt.partial"))
  cons <- list()
  on.exit({
    for (con in cons) close(con)
    unlink(unlist(plain))
  })
  for (kind in part_kinds) cons[[kind]] <- file(plain[[kind]], open = "w")
  # Columns (a data frame or a list of equal-length vectors) as tab-separated
  # lines; numbers as as.character() writes them, NA as "NA".
  put <- function(columns, con) {
    columns <- unname(as.list(columns))
    if (length(columns[[1]])) writeLines(do.call(paste, c(columns, sep = "\t")), con)
  }
  n <- fit$number_of_chunks
  batches <- split(seq_len(n), ceiling(seq_len(n) / chunks_per_batch))
  chains <- list()
  counted <- 0
  genotype_rows <- 0
  meth <- NULL
  methylation_rows <- 0
  for (b in batches) {
    sub <- fit_subset(fit, b)
    planned <- attr(sub, "chunks")
    ct <- chains_table(sub)
    per_chunk <- tabulate(ct$chunk, nbins = length(b))
    base <- counted + c(0, cumsum(per_chunk))[seq_along(b)]
    local <- base[ct$chunk] + ct$chain
    ids <- sprintf("%d_%.0f", tile$tile, local)
    chains[[length(chains) + 1L]] <- data.frame(
      seqname = ct$seqname, start = ct$start, end = ct$end + 1L, chain = ids,
      strand = ct$strand, reads = ct$reads, local = local, stringsAsFactors = FALSE)
    gt <- genotype_table(sub)
    owned <- which(gt$position >= planned$start[gt$chunk] & gt$position < planned$end[gt$chunk])
    rows <- owned[order(gt$chunk[owned], gt$position[owned], gt$chain[owned])]
    # Chains of chains_table() and genotype_table() are numbered alike
    # (chunk, then chain), so a row's chain is ids[base[chunk] - counted + chain].
    if (length(rows)) {
      writeLines(sprintf("%s\t%d\t%s\t%d\t%d", gt$seqname[rows], gt$position[rows],
                         ids[base[gt$chunk[rows]] - counted + gt$chain[rows]],
                         as.integer(gt$code[rows]), as.integer(gt$reads[rows])),
                 cons$genotypes)
    }
    genotype_rows <- genotype_rows + length(rows)
    mt <- methylation_table(sub)
    meth <- mt[0, , drop = FALSE]
    put(mt, cons$methylation)
    if (nrow(mt)) {
      writeLines(sprintf("%s\t%d\t%d\t%s", mt$seqname, mt$position, mt$position + 1L,
                         as.character(round(mt$level, 4))), cons$bedgraph)
    }
    methylation_rows <- methylation_rows + nrow(mt)
    counted <- counted + sum(per_chunk)
  }
  chains <- do.call(rbind, chains)
  chains <- chains[order(chains$start, chains$end, chains$local), , drop = FALSE]
  put(chains[chain_columns], cons$chains)
  for (con in cons) close(con)
  cons <- list()
  for (kind in part_kinds) {
    tmp <- paste0(parts[[kind]], ".partial")
    Rsamtools::bgzip(plain[[kind]], dest = tmp, overwrite = TRUE)
    if (!file.rename(tmp, parts[[kind]]))
      stop(sprintf("could not rename '%s'", tmp), call. = FALSE)
  }
  list(chunks = n, reads = sum(lengths(fit$haplotypes)), chains = counted,
       genotype_rows = genotype_rows, methylation_rows = methylation_rows,
       min_chain_start = if (nrow(chains)) min(chains$start) else NULL,
       methylation_columns = list(name = names(meth),
                                  class = vapply(meth, function(x) class(x)[1], "")))
}

methylation_columns <- function(summaries) {
  for (s in summaries) if (!is.null(s$methylation_columns)) return(s$methylation_columns)
  NULL
}

# Merges the parts of all tiles (all done) into the indexed genome files.
merge_genome_outputs <- function(out_dir, tiles, summaries) {
  files <- genome_files(out_dir)
  mcols <- methylation_columns(summaries)
  header <- function(columns) paste0("#", paste(columns, collapse = "\t"))
  parts <- lapply(tiles$tile, function(i) tile_files(out_dir, i))
  concatenate_parts(files$genotypes, header(genotype_columns),
                    vapply(parts, function(p) p$genotypes, ""),
                    index = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE))
  m_names <- as.character(unlist(mcols$name))
  position_column <- match(c("seqname", "position"), m_names)
  concatenate_parts(files$methylation, header(m_names),
                    vapply(parts, function(p) p$methylation, ""),
                    index = list(seq = position_column[1], start = position_column[2],
                                 end = position_column[2], zeroBased = TRUE))
  concatenate_parts(files$bedgraph, NULL, vapply(parts, function(p) p$bedgraph, ""),
                    index = list(format = "bed"))
  merge_chain_parts(files$chains, header(chain_columns), tiles, summaries,
                    vapply(parts, function(p) p$chains, ""))
  invisible(files)
}

# bgzip files are series of independent blocks, so parts written in order
# concatenate byte for byte into one valid file.
concatenate_parts <- function(dest, header, parts, index) {
  tmp <- paste0(dest, ".partial")
  unlink(c(tmp, paste0(tmp, ".tbi")))
  if (!file.create(tmp)) stop(sprintf("could not create '%s'", tmp), call. = FALSE)
  if (!is.null(header)) {
    h <- tempfile(fileext = ".txt")
    on.exit(unlink(c(h, paste0(h, ".bgz"))), add = TRUE)
    writeLines(header, h)
    append_file(tmp, Rsamtools::bgzip(h, dest = paste0(h, ".bgz"), overwrite = TRUE))
  }
  for (p in parts) append_file(tmp, p)
  finish_indexed(tmp, dest, index)
}

append_file <- function(dest, src) {
  if (!isTRUE(file.append(dest, src)))
    stop(sprintf("could not append '%s' to '%s'", src, dest), call. = FALSE)
}

finish_indexed <- function(tmp, dest, index) {
  do.call(Rsamtools::indexTabix, c(list(file = tmp), index))
  for (suffix in c(".tbi", "")) {
    if (!file.rename(paste0(tmp, suffix), paste0(dest, suffix)))
      stop(sprintf("could not rename '%s'", paste0(tmp, suffix)), call. = FALSE)
  }
}

# Chains are written sorted by (start, end, tile, chain number). A tile's
# chains may start before the tile (reads crossing its start), so the chains
# of earlier tiles that start at or after the earliest chain of any later tile
# of the sequence wait in `carry` until that tile is read.
merge_chain_parts <- function(dest, header, tiles, summaries, parts) {
  plain <- paste0(dest, ".txt.partial")
  con <- file(plain, "w")
  on.exit({
    if (!is.null(con)) close(con)
    unlink(plain)
  })
  writeLines(header, con)
  first <- vapply(summaries, function(s) {
    v <- s$min_chain_start
    if (is.null(v) || !length(v) || is.na(v)) Inf else as.numeric(v)
  }, numeric(1))
  later_first <- rep(Inf, nrow(tiles))
  for (k in rev(seq_len(nrow(tiles) - 1L))) {
    if (tiles$seqname[k + 1L] == tiles$seqname[k])
      later_first[k] <- min(first[k + 1L], later_first[k + 1L])
  }
  carry <- NULL
  for (k in seq_len(nrow(tiles))) {
    rows <- if (as.numeric(summaries[[k]]$chains) > 0) {
      read_rows(readLines(parts[k]), chain_columns, chain_classes)
    } else NULL
    if (!is.null(rows)) {
      rows$tile <- tiles$tile[k]
      rows$local <- as.numeric(sub("^[0-9]+_", "", rows$chain))
    }
    all <- rbind(carry, rows)
    if (is.null(all) || !nrow(all)) next
    all <- all[order(all$start, all$end, all$tile, all$local), , drop = FALSE]
    out <- all$start < later_first[k]
    utils::write.table(all[out, chain_columns, drop = FALSE], con, sep = "\t", quote = FALSE,
                       row.names = FALSE, col.names = FALSE)
    carry <- all[!out, , drop = FALSE]
  }
  close(con)
  con <- NULL
  tmp <- paste0(dest, ".partial")
  unlink(c(tmp, paste0(tmp, ".tbi")))
  Rsamtools::bgzip(plain, dest = tmp, overwrite = TRUE)
  finish_indexed(tmp, dest, list(format = "bed"))
}

read_rows <- function(lines, columns, classes) {
  if (!length(lines)) {
    empty <- lapply(classes, function(cl) methods::new(cl))
    return(stats::setNames(as.data.frame(empty, stringsAsFactors = FALSE), columns))
  }
  utils::read.delim(text = lines, header = FALSE, col.names = columns, colClasses = classes,
                    quote = "", comment.char = "", na.strings = "NA", stringsAsFactors = FALSE)
}

#' Read the tables of a region from a genome fit
#'
#' Queries the tabix-indexed files that \code{\link{fit_genome}} wrote and
#' returns the rows of the region as data frames shaped like those of
#' \code{\link{chains_table}}, \code{\link{genotype_table}} and
#' \code{\link{methylation_table}}: positions are 0-based and chain
#' \code{start} and \code{end} both inclusive, as there. In place of
#' \code{chunk} the tables have \code{tile}, the tile the chain was fitted
#' in, and \code{chain} is the genome-wide chain id (\code{"<tile>_<k>"}).
#' Genotype rows cover the positions of a chain inside its chunk's interval
#' (each position comes from the one chunk that owns it).
#'
#' @param out_dir Directory of a finished genome fit.
#' @param region A data frame with columns \code{seqname}, \code{start} and
#'   \code{end} (0-based, half-open) or a \code{GRanges} (1-based, closed),
#'   one or more rows.
#' @return A list of three data frames: \code{chains} (every chain that
#'   overlaps the region; columns \code{tile}, \code{chain}, \code{seqname},
#'   \code{start}, \code{end}, \code{strand}, \code{reads}),
#'   \code{genotypes} (every row at a position of the region; \code{tile},
#'   \code{chain}, \code{seqname}, \code{position}, \code{code},
#'   \code{genotype}, \code{strand}, \code{reads}) and \code{methylation}
#'   (the columns of \code{methylation_table()}).
#' @examples
#' # See fit_genome().
#' @export
read_genome_fit <- function(out_dir, region) {
  need_packages(c("Rsamtools", "jsonlite", "GenomicRanges", "IRanges"), "read_genome_fit()")
  out_dir <- check_string(out_dir, "out_dir")
  if (!dir.exists(out_dir) || !file.exists(file.path(out_dir, "manifest.json")))
    arg_error("out_dir", sprintf("holds no genome fit (no manifest.json in '%s')", out_dir))
  manifest <- read_manifest(out_dir)
  if (!identical(manifest$state, "complete"))
    arg_error("out_dir", sprintf("holds a genome fit that is not finished (state '%s'); run fit_genome() again to finish it",
                                 manifest$state))
  region <- regions_as_data_frame(region, "region")
  fitted <- unique(as.character(manifest$tiles$seqname))
  unknown <- setdiff(region$seqname, fitted)
  if (length(unknown))
    arg_error("region", sprintf("names '%s', which the genome fit does not hold (it has %s)",
                                unknown[1], paste(utils::head(fitted, 5), collapse = ", ")))
  files <- genome_files(out_dir)
  m <- manifest$methylation_columns
  m_names <- as.character(unlist(m$name))
  m_classes <- as.character(unlist(m$class))
  m_classes[!m_classes %in% c("integer", "numeric", "character", "logical")] <- "character"

  chains <- query_rows(files$chains, region, chain_columns, chain_classes)
  chains <- chains[!duplicated(chains$chain), , drop = FALSE]
  genotypes <- query_rows(files$genotypes, region, genotype_columns, genotype_classes)
  genotypes <- genotypes[!duplicated(genotypes[c("chain", "position")]), , drop = FALSE]
  methylation <- query_rows(files$methylation, region, m_names, m_classes)
  methylation <- methylation[!duplicated(methylation[c("seqname", "position", "strand")]), ,
                             drop = FALSE]
  rownames(methylation) <- NULL

  tile_of <- function(chain) as.integer(sub("_.*$", "", chain))
  list(
    chains = data.frame(tile = tile_of(chains$chain), chain = chains$chain,
                        seqname = chains$seqname, start = chains$start, end = chains$end - 1L,
                        strand = chains$strand, reads = chains$reads, stringsAsFactors = FALSE),
    genotypes = data.frame(tile = tile_of(genotypes$chain), chain = genotypes$chain,
                           seqname = genotypes$seqname, position = genotypes$position,
                           code = genotypes$code, genotype = genotype_label(genotypes$code),
                           strand = chains$strand[match(genotypes$chain, chains$chain)],
                           reads = genotypes$reads, stringsAsFactors = FALSE),
    methylation = methylation)
}

# The rows of an indexed file that overlap the regions, in file order.
query_rows <- function(path, region, columns, classes) {
  tf <- Rsamtools::TabixFile(path)
  present <- region$seqname %in% Rsamtools::seqnamesTabix(tf)
  lines <- character(0)
  if (any(present)) {
    r <- region[present, , drop = FALSE]
    gr <- GenomicRanges::GRanges(r$seqname, IRanges::IRanges(r$start + 1, r$end))
    lines <- unlist(Rsamtools::scanTabix(tf, param = gr), use.names = FALSE)
  }
  read_rows(lines, columns, classes)
}

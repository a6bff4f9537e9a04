# Files of a genome fit: their names and columns, and the parts each tile
# task writes.

genome_files <- function(out_dir) {
  list(chains = file.path(out_dir, "chains.bed.gz"),
       genotypes = file.path(out_dir, "genotypes.tsv.gz"),
       methylation = file.path(out_dir, "methylation.tsv.gz"),
       bedgraph = file.path(out_dir, "methylation.bedGraph.gz"),
       cpg = file.path(out_dir, "cpg.tsv.gz"),
       manifest = file.path(out_dir, "manifest.json"))
}

part_kinds <- c("chains", "genotypes", "methylation", "bedgraph", "cpg")

# The merged files of a finished run.
merged_kinds <- part_kinds

# Whether the merged files and their indexes are all in place.
merged_files_exist <- function(files) {
  merged <- unlist(files[merged_kinds])
  all(file.exists(c(merged, paste0(merged, ".tbi"))))
}

# chains.bed.gz is BED6 (name = chain id, score = reads capped at 1000, the
# largest score BED allows) with the reads after it. Runs of format version 1
# wrote the columns of chain_columns_v1.
chain_columns <- c("seqname", "start", "end", "chain", "score", "strand", "reads")
chain_classes <- c("character", "integer", "integer", "character", "integer", "character",
                   "integer")
chain_columns_v1 <- c("seqname", "start", "end", "chain", "strand", "reads")
chain_classes_v1 <- c("character", "integer", "integer", "character", "character", "integer")
genotype_columns <- c("seqname", "position", "chain", "code", "reads")
genotype_classes <- c("character", "integer", "character", "integer", "integer")

tile_stem <- function(out_dir, tile) file.path(out_dir, "tiles", sprintf("tile_%06d", tile))

# The bgzip-compressed parts of a tile (rows only, no header).
tile_files <- function(out_dir, tile) {
  stem <- tile_stem(out_dir, tile)
  stats::setNames(as.list(paste0(stem, ".", part_kinds, ".bgz")), part_kinds)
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

# Writes the tables of a tile's fit as its parts and returns the tile's
# counts. Tables are built a few chunks at a time, so memory follows the
# chunks, not the tile; chains are sorted by start over the whole tile.
write_tile_outputs <- function(fit, tile, out_dir, chunks_per_batch = 50L) {
  unlink(tile_summary_file(out_dir, tile$tile))
  parts <- tile_files(out_dir, tile$tile)
  # Temporary names unique to this call, so two writers of one tile never
  # share a file; errors name the part.
  plain <- lapply(parts, function(p) partial_name(paste0(p, ".txt")))
  compressed <- lapply(parts, partial_name)
  cons <- list()
  finished <- FALSE
  on.exit({
    for (con in cons) try(close(con), silent = TRUE)
    unlink(unlist(plain))
    if (!finished) unlink(unlist(compressed))
  })
  for (kind in part_kinds) cons[[kind]] <- open_output(plain[[kind]], parts[[kind]])
  put <- function(lines, kind) put_lines(lines, cons[[kind]], parts[[kind]])
  n <- fit$number_of_chunks
  batches <- split(seq_len(n), ceiling(seq_len(n) / chunks_per_batch))
  chains <- list()
  counted <- 0
  genotype_rows <- 0
  meth <- NULL
  methylation_rows <- 0
  # The last CpG of a batch waits for the next batch, whose first chunk may
  # hold the G of the same CpG.
  cpg_pending <- NULL
  cpg_rows <- 0
  put_cpg <- function(t) {
    put(tsv_lines(t[cpg_columns]), "cpg")
    cpg_rows <<- cpg_rows + nrow(t)
  }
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
      score = bed_score(ct$reads), strand = ct$strand, reads = ct$reads, local = local,
      stringsAsFactors = FALSE)
    gt <- genotype_table(sub)
    owned <- which(gt$position >= planned$start[gt$chunk] & gt$position < planned$end[gt$chunk])
    rows <- owned[order(gt$chunk[owned], gt$position[owned], gt$chain[owned])]
    # Chains of chains_table() and genotype_table() are numbered alike
    # (chunk, then chain), so a row's chain is ids[base[chunk] - counted + chain].
    put(tsv_lines(list(gt$seqname[rows], as.integer(gt$position[rows]),
                       ids[base[gt$chunk[rows]] - counted + gt$chain[rows]],
                       as.integer(gt$code[rows]), as.integer(gt$reads[rows]))), "genotypes")
    genotype_rows <- genotype_rows + length(rows)
    mt <- methylation_table(sub)
    meth <- mt[0, , drop = FALSE]
    put(tsv_lines(mt), "methylation")
    put(bedgraph_lines(mt$seqname, mt$position, mt$position + 1L, mt$level), "bedgraph")
    methylation_rows <- methylation_rows + nrow(mt)
    cpg <- sum_cpg_rows(rbind(cpg_pending, cpg_from_methylation(mt)))
    last <- nrow(cpg)
    if (last > 1L) put_cpg(cpg[-last, , drop = FALSE])
    cpg_pending <- if (last) cpg[last, , drop = FALSE] else NULL
    counted <- counted + sum(per_chunk)
  }
  chains <- do.call(rbind, chains)
  chains <- chains[order(chains$start, chains$end, chains$local), , drop = FALSE]
  put(tsv_lines(chains[chain_columns]), "chains")
  if (!is.null(cpg_pending)) put_cpg(cpg_pending)
  for (kind in part_kinds) {
    con <- cons[[kind]]
    cons[[kind]] <- NULL
    close_output(con, parts[[kind]])
  }
  for (kind in part_kinds) {
    bgzip_checked(plain[[kind]], compressed[[kind]], parts[[kind]])
    rename_output(compressed[[kind]], parts[[kind]])
  }
  finished <- TRUE
  rows <- list(chains = nrow(chains), genotypes = genotype_rows, methylation = methylation_rows,
               bedgraph = methylation_rows, cpg = cpg_rows)
  list(chunks = n, reads = sum(lengths(fit$haplotypes)), chains = counted,
       genotype_rows = genotype_rows, methylation_rows = methylation_rows, cpg_rows = cpg_rows,
       parts = part_records(parts, rows),
       min_chain_start = if (nrow(chains)) min(chains$start) else NULL,
       methylation_columns = list(name = names(meth),
                                  class = vapply(meth, function(x) class(x)[1], "")))
}

methylation_columns <- function(summaries) {
  for (s in summaries) if (!is.null(s$methylation_columns)) return(s$methylation_columns)
  NULL
}

read_rows <- function(lines, columns, classes) {
  if (!length(lines)) {
    empty <- lapply(classes, function(cl) methods::new(cl))
    return(stats::setNames(as.data.frame(empty, stringsAsFactors = FALSE), columns))
  }
  utils::read.delim(text = lines, header = FALSE, col.names = columns, colClasses = classes,
                    quote = "", comment.char = "", na.strings = "NA", stringsAsFactors = FALSE)
}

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

# The parts a run writes: all, or all but the bedGraph, which
# genome_bedgraph() derives from the methylation file.
run_part_kinds <- function(bedgraph) {
  if (isTRUE(bedgraph)) part_kinds else setdiff(part_kinds, "bedgraph")
}

# Whether the merged files `kinds` and their indexes are all in place.
merged_files_exist <- function(files, kinds = merged_kinds) {
  merged <- unlist(files[kinds])
  all(file.exists(c(merged, paste0(merged, ".tbi"))))
}

# Where tabix finds the interval of a part's lines: the sequence, start and
# end columns and whether starts are 0-based (tabix -0). The parts record
# their index entries with it while they are written; chains, which the
# merge sorts again, have none.
part_layout <- list(genotypes = c(1L, 2L, 3L, 1L), methylation = c(1L, 2L, 2L, 1L),
                    bedgraph = c(1L, 2L, 3L, 1L), cpg = c(1L, 2L, 2L, 1L))

# The index entries file beside a part.
entries_file <- function(part) paste0(part, ".ix")

# chains.bed.gz is BED6 (name = chain id, score = reads capped at 1000, the
# largest score BED allows) with the reads after it. Runs of format version 1
# wrote the columns of chain_columns_v1.
chain_columns <- c("seqname", "start", "end", "chain", "score", "strand", "reads")
chain_classes <- c("character", "integer", "integer", "character", "integer", "character",
                   "integer")
chain_columns_v1 <- c("seqname", "start", "end", "chain", "strand", "reads")
chain_classes_v1 <- c("character", "integer", "integer", "character", "character", "integer")
# genotypes.tsv.gz holds one line per chain: the positions [start, end) of
# its span inside its chunk's interval, its genotype codes there as one digit
# per position, and its reads per position run-length coded ("reads:length"
# runs joined by commas, NA where the chunk's result does not say). Runs of
# format version 1 and 2 wrote one line per chain and position
# (genotype_columns_v2).
genotype_columns <- c("seqname", "start", "end", "chain", "codes", "reads")
genotype_classes <- c("character", "integer", "integer", "character", "character", "character")
genotype_columns_v2 <- c("seqname", "position", "chain", "code", "reads")
genotype_classes_v2 <- c("character", "integer", "character", "integer", "integer")

# methylation.tsv.gz holds one line per C (position and strand) with its
# counts, as methylation extractors write them, then the counts of the
# chains' calls; levels and the base follow from these. Runs of format
# version 1 and 2 wrote all columns of methylation_table().
methylation_file_columns <- c("seqname", "position", "strand", "marked", "unmarked", "context",
                              "call_marked", "call_unmarked", "chain_marked", "chain_unmarked")
methylation_file_classes <- c("character", "integer", "character", "integer", "integer",
                              "character", "integer", "integer", "integer", "integer")

# The compression level of each part: higher where it costs little time for
# much smaller files (the levels of the bedGraph compress very well at 8).
part_compression <- list(chains = -1L, genotypes = -1L, methylation = 7L, bedgraph = 8L,
                         cpg = -1L)

tile_stem <- function(out_dir, tile) file.path(out_dir, "tiles", sprintf("tile_%06d", tile))

# The bgzip-compressed parts `kinds` of a tile (rows only, no header).
tile_files <- function(out_dir, tile, kinds = part_kinds) {
  stem <- tile_stem(out_dir, tile)
  stats::setNames(as.list(paste0(stem, ".", kinds, ".bgz")), kinds)
}

# Every file a tile's parts may leave: the parts and their entries.
tile_part_paths <- function(out_dir, tile) {
  parts <- unlist(tile_files(out_dir, tile))
  c(parts, entries_file(parts))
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
# chunks, not the tile, and appended to the parts as BGZF by the library;
# chains are sorted by start over the whole tile. The bedGraph is written
# only with `bedgraph`.
write_tile_outputs <- function(fit, tile, out_dir, chunks_per_batch = 50L, bedgraph = TRUE) {
  unlink(tile_summary_file(out_dir, tile$tile))
  kinds <- run_part_kinds(bedgraph)
  parts <- tile_files(out_dir, tile$tile, kinds)
  # Temporary names unique to this call, so two writers of one tile never
  # share a file; errors name the part.
  compressed <- lapply(parts, partial_name)
  indexed <- intersect(kinds, names(part_layout))
  entries <- lapply(parts[indexed], function(p) partial_name(entries_file(p)))
  index_of <- function(kind) {
    if (kind %in% indexed) list(entries = entries[[kind]], layout = part_layout[[kind]])
  }
  finished <- FALSE
  on.exit(if (!finished) unlink(c(unlist(compressed), unlist(entries))))
  # Rows are appended as BGZF blocks; a part without rows is written at the
  # end, with only the end block.
  put <- function(columns, kind) {
    if (!kind %in% kinds) return(invisible(NULL))
    columns <- unname(as.list(columns))
    if (length(columns[[1]]) || !file.exists(compressed[[kind]]))
      .Call(r_Tova_write_tile_columns, compressed[[kind]], parts[[kind]], columns,
            part_compression[[kind]], index_of(kind))
  }
  n <- fit$number_of_chunks
  batches <- split(seq_len(n), ceiling(seq_len(n) / chunks_per_batch))
  chains <- list()
  counted <- 0
  genotype_rows <- 0
  genotype_lines <- 0
  meth <- NULL
  methylation_rows <- 0
  # The last CpG of a batch waits for the next batch, whose first chunk may
  # hold the G of the same CpG.
  cpg_pending <- NULL
  cpg_rows <- 0
  put_cpg <- function(t) {
    t$seqname <- rep(tile$seqname, length(t$position))
    put(t[cpg_file_columns], "cpg")
    cpg_rows <<- cpg_rows + length(t$position)
  }
  for (b in batches) {
    sub <- fit_subset(fit, b)
    planned <- attr(sub, "chunks")
    ct <- tile_chain_rows(sub)
    per_chunk <- tabulate(ct$chunk, nbins = length(b))
    base <- counted + c(0, cumsum(per_chunk))[seq_along(b)]
    local <- base[ct$chunk] + ct$chain
    ids <- sprintf("%d_%.0f", tile$tile, local)
    chains[[length(chains) + 1L]] <- data.frame(
      seqname = rep(tile$seqname, length(ids)), start = ct$start, end = ct$end + 1L, chain = ids,
      score = bed_score(ct$reads), strand = ct$strand, reads = ct$reads, local = local,
      stringsAsFactors = FALSE)
    # Chains of chains_table() are numbered by chunk, then in result order.
    results <- list(start = as.integer(planned$start), end = as.integer(planned$end),
                    chunks_start = as.integer(sub$chunks_start),
                    chunks_end = as.integer(sub$chunks_end), chain_start = sub$chain_start,
                    genotypes = sub$genotypes, read_id = sub$read_id,
                    haplotypes = sub$haplotypes, strands = sub$strands,
                    base_counts = sub[["base_counts"]],
                    ids = unname(split(ids, factor(ct$chunk, levels = seq_along(b)))))
    if (sum(per_chunk)) {
      written <- .Call(r_Tova_write_tile_genotypes, compressed$genotypes, parts$genotypes,
                       tile$seqname, results, index_of("genotypes"))
      genotype_lines <- genotype_lines + written[1]
      genotype_rows <- genotype_rows + written[2]
    }
    m <- tile_methylation(sub, results, tile$seqname)
    mt <- m$table
    meth <- mt[0, , drop = FALSE]
    put(mt[methylation_file_columns], "methylation")
    if (bedgraph) put(bedgraph_columns(mt$seqname, mt$position, mt$level), "bedgraph")
    methylation_rows <- methylation_rows + nrow(mt)
    cpg <- m$cpg
    if (!is.null(cpg_pending)) {
      if (length(cpg$position) && cpg$position[1] == cpg_pending$position) {
        cpg <- join_first_cpg(cpg_pending, cpg)
      } else {
        put_cpg(cpg_pending)
      }
    }
    last <- length(cpg$position)
    if (last > 1L) put_cpg(lapply(cpg, `[`, -last))
    cpg_pending <- if (last) lapply(cpg, `[`, last) else NULL
    counted <- counted + sum(per_chunk)
  }
  chains <- do.call(rbind, chains)
  chains <- chains[order(chains$start, chains$end, chains$local), , drop = FALSE]
  put(chains[chain_columns], "chains")
  if (!is.null(cpg_pending)) put_cpg(cpg_pending)
  for (kind in kinds) {
    if (!file.exists(compressed[[kind]])) put(list(character(0)), kind)
    check_bgzf_end(compressed[[kind]], parts[[kind]])
    if (kind %in% indexed) rename_output(entries[[kind]], entries_file(parts[[kind]]))
    rename_output(compressed[[kind]], parts[[kind]])
  }
  finished <- TRUE
  rows <- list(chains = nrow(chains), genotypes = genotype_lines, methylation = methylation_rows,
               bedgraph = methylation_rows, cpg = cpg_rows)[kinds]
  list(chunks = n, reads = sum(lengths(fit$haplotypes)), chains = counted,
       genotype_rows = genotype_rows, methylation_rows = methylation_rows, cpg_rows = cpg_rows,
       parts = part_records(parts, rows),
       min_chain_start = if (nrow(chains)) min(chains$start) else NULL,
       methylation_columns = list(name = names(meth),
                                  class = vapply(meth, function(x) class(x)[1], "")))
}

# The columns of a bedGraph line per C: sequence, position, position + 1 and
# the level rounded to four decimals.
bedgraph_columns <- function(seqname, position, level) {
  list(seqname, position, position + 1L, round(level, 4))
}

# The columns of chains_table() that a tile's files need, for the chunks
# `sub`: chunk, chain, start, end, strand and reads.
tile_chain_rows <- function(sub) {
  k <- lengths(sub$chain_start)
  per_chunk <- function(f) {
    c(integer(0), unlist(lapply(seq_along(k), function(i) if (k[i]) f(i)), use.names = FALSE))
  }
  reads <- per_chunk(function(i) {
    h <- sub$haplotypes[[i]]
    tabulate(match(h, sort(unique(h))), nbins = k[i])
  })
  list(chunk = rep(seq_along(k), k), chain = sequence(k),
       start = c(integer(0), unlist(sub$chain_start, use.names = FALSE)),
       end = c(integer(0), unlist(sub$chain_end, use.names = FALSE)),
       strand = strand_symbol(per_chunk(function(i) chain_strands(sub, i))), reads = reads)
}

# methylation_table() of the chunks `sub` of a tile on `seqname` (`table`)
# and their CpG rows (`cpg`: the counts of cpg_table() and the strands, a
# CpG that two chunks share summed), built by the library from their results
# (the list `results` of write_tile_outputs()).
tile_methylation <- function(sub, results, seqname) {
  ref <- fit_reference(sub, NULL)
  r <- .Call(r_Tova_tile_methylation, if (is.null(ref)) "" else ref, seqname, results)
  table <- data.frame(
    seqname = rep(seqname, length(r$position)), position = r$position,
    base = c("C", "G")[r$strand + 1L], marked = r$marked, unmarked = r$unmarked,
    level = level_of(r$marked, r$unmarked), strand = strand_symbol(r$strand),
    context = r$context, call_marked = r$call_marked, call_unmarked = r$call_unmarked,
    call_level = level_of(r$call_marked, r$call_unmarked), chain_marked = r$chain_marked,
    chain_unmarked = r$chain_unmarked, chain_level = level_of(r$chain_marked, r$chain_unmarked),
    stringsAsFactors = FALSE)
  list(table = table, cpg = r$cpg)
}

# The CpG rows `cpg` with the row `pending` (of the same CpG as their first
# row, from the chunk before) added to their first row.
join_first_cpg <- function(pending, cpg) {
  for (k in site_count_columns) cpg[[k]][1] <- cpg[[k]][1] + pending[[k]]
  both <- paste0(pending$strands, cpg$strands[1])
  cpg$strands[1] <- paste0(if (grepl("+", both, fixed = TRUE)) "+" else "",
                           if (grepl("-", both, fixed = TRUE)) "-" else "")
  cpg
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

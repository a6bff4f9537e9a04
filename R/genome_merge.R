# The merge of the tiles' parts into the indexed genome files.

# Merges the parts `kinds` of all tiles (all done) into the indexed genome
# files.
merge_genome_outputs <- function(out_dir, tiles, summaries, kinds = merged_kinds) {
  files <- genome_files(out_dir)
  header <- function(columns) paste0("#", paste(columns, collapse = "\t"))
  parts <- lapply(tiles$tile, function(i) tile_files(out_dir, i))
  of_kind <- function(kind) vapply(parts, function(p) p[[kind]], "")
  if ("genotypes" %in% kinds)
    concatenate_parts(files$genotypes, header(genotype_columns), of_kind("genotypes"),
                      index = list(seq = 1L, start = 2L, end = 3L, zeroBased = TRUE),
                      layout = part_layout$genotypes)
  if ("methylation" %in% kinds)
    concatenate_parts(files$methylation, header(methylation_file_columns),
                      of_kind("methylation"),
                      index = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE),
                      layout = part_layout$methylation)
  if ("cpg" %in% kinds)
    concatenate_parts(files$cpg, header(cpg_file_columns), of_kind("cpg"),
                      index = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE),
                      layout = part_layout$cpg)
  if ("bedgraph" %in% kinds)
    concatenate_parts(files$bedgraph, NULL, of_kind("bedgraph"), index = list(format = "bed"),
                      layout = part_layout$bedgraph)
  if ("chains" %in% kinds)
    merge_chain_parts(files$chains, header(chain_columns), tiles, summaries, of_kind("chains"))
  invisible(files)
}

# bgzip files are series of independent blocks, so parts written in order
# concatenate block by block into one valid file: the library copies the
# blocks (without the parts' end blocks), checking every write and the final
# size. When every part has its index entries (see write_tile_outputs()) the
# library builds the tabix index from them, shifted to where each part lands,
# without decompressing anything; parts written without entries (by earlier
# versions) are indexed by tabix (`index`: arguments of
# Rsamtools::indexTabix()) reading the merged file.
concatenate_parts <- function(dest, header, parts, index, layout = NULL) {
  tmp <- partial_name(dest)
  done <- FALSE
  on.exit(if (!done) unlink(c(tmp, paste0(tmp, ".tbi"))), add = TRUE)
  entries <- if (!is.null(layout) && length(parts)) entries_file(parts)
  usable <- !is.null(entries) && all(file.exists(entries)) &&
    all(.Call(r_Tova_tabix_entries_usable, entries, parts))
  header_text <- if (is.null(header)) "" else paste0(paste(header, collapse = "\n"), "\n")
  tryCatch(.Call(r_Tova_merge_bgzf_parts, tmp, dest, header_text, parts,
                 if (usable) entries, layout, paste0(tmp, ".tbi")),
           error = function(e) {
             # A part that is not BGZF or that cannot be indexed may be
             # damaged: the caller then checks the parts.
             if (startsWith(conditionMessage(e), "cannot index ")) index_failure(e)
             stop(simpleError(conditionMessage(e)))
           })
  if (usable) {
    rename_indexed(tmp, dest)
  } else {
    finish_indexed(tmp, dest, index)
  }
  done <- TRUE
}

# A failed index build is told apart from other failures: it may come from a
# damaged part, and the caller then checks the parts.
index_failure <- function(e) {
  stop(structure(class = c("tova_index_error", "error", "condition"),
                 list(message = conditionMessage(e), call = NULL)))
}

# Gives the complete bgzip file `tmp` and its index their final names.
rename_indexed <- function(tmp, dest) {
  rename_output(paste0(tmp, ".tbi"), paste0(dest, ".tbi"))
  tryCatch(rename_output(tmp, dest), error = function(e) {
    unlink(paste0(dest, ".tbi"))
    stop(e)
  })
}

# Indexes the complete bgzip file `tmp` and gives it and its index their final
# names.
finish_indexed <- function(tmp, dest, index) {
  tryCatch(index_checked(tmp, index, dest), error = index_failure)
  rename_indexed(tmp, dest)
}

# Chains are written sorted by (start, end, tile, chain number). A tile's
# chains may start before the tile (reads crossing its start), so the chains
# of earlier tiles that start at or after the earliest chain of any later tile
# of the sequence wait in `carry` until that tile is read. The sorted rows go
# to one BGZF part with its index entries, which is then merged as the other
# files are.
merge_chain_parts <- function(dest, header, tiles, summaries, parts) {
  part <- partial_name(dest)
  on.exit(unlink(c(part, entries_file(part))))
  index <- list(entries = entries_file(part), layout = chain_layout)
  put <- function(rows) {
    .Call(r_Tova_write_tile_columns, part, dest, unname(as.list(rows)), -1L, index)
  }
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
    } else {
      NULL
    }
    if (!is.null(rows)) {
      rows$tile <- tiles$tile[k]
      rows$local <- as.numeric(sub("^[0-9]+_", "", rows$chain))
    }
    all <- rbind(carry, rows)
    if (is.null(all) || !nrow(all)) next
    all <- all[order(all$start, all$end, all$tile, all$local), , drop = FALSE]
    out <- all$start < later_first[k]
    if (any(out)) put(all[out, chain_columns, drop = FALSE])
    carry <- all[!out, , drop = FALSE]
  }
  if (!file.exists(part)) put(list(character(0)))
  concatenate_parts(dest, header, part, index = list(format = "bed"), layout = chain_layout)
}

# chains.bed.gz as tabix reads BED: sequence, start and end in columns 1 to
# 3, starts 0-based.
chain_layout <- c(1L, 2L, 3L, 1L)

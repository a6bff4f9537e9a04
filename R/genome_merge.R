# The merge of the tiles' parts into the indexed genome files.

# Merges the parts of all tiles (all done) into the indexed genome files.
merge_genome_outputs <- function(out_dir, tiles, summaries) {
  files <- genome_files(out_dir)
  header <- function(columns) paste0("#", paste(columns, collapse = "\t"))
  parts <- lapply(tiles$tile, function(i) tile_files(out_dir, i))
  concatenate_parts(files$genotypes, header(genotype_columns),
                    vapply(parts, function(p) p$genotypes, ""),
                    index = list(seq = 1L, start = 2L, end = 3L, zeroBased = TRUE))
  concatenate_parts(files$methylation, header(methylation_file_columns),
                    vapply(parts, function(p) p$methylation, ""),
                    index = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE))
  concatenate_parts(files$cpg, header(cpg_file_columns), vapply(parts, function(p) p$cpg, ""),
                    index = list(seq = 1L, start = 2L, end = 2L, zeroBased = TRUE))
  concatenate_parts(files$bedgraph, NULL, vapply(parts, function(p) p$bedgraph, ""),
                    index = list(format = "bed"))
  merge_chain_parts(files$chains, header(chain_columns), tiles, summaries,
                    vapply(parts, function(p) p$chains, ""))
  invisible(files)
}

# bgzip files are series of independent blocks, so parts written in order
# concatenate byte for byte into one valid file.
concatenate_parts <- function(dest, header, parts, index) {
  tmp <- partial_name(dest)
  done <- FALSE
  con <- NULL
  on.exit({
    if (!is.null(con)) try(close(con), silent = TRUE)
    if (!done) unlink(c(tmp, paste0(tmp, ".tbi")))
  }, add = TRUE)
  if (!is.null(header)) {
    h <- tempfile(fileext = ".txt")
    on.exit(unlink(c(h, paste0(h, ".bgz"))), add = TRUE)
    write_lines_checked(header, h, dest)
    bgzip_checked(h, paste0(h, ".bgz"), dest)
    parts <- c(paste0(h, ".bgz"), parts)
  }
  con <- open_output(tmp, dest, mode = "wb")
  for (p in parts) copy_into(con, p, dest)
  closing <- con
  con <- NULL
  close_output(closing, dest)
  # A write that ran out of room may not be reported: the size tells.
  expected <- sum(file.size(parts))
  if (!identical(as.numeric(file.size(tmp)), as.numeric(expected)))
    output_error(dest, sprintf("'%s' holds %s of the %s bytes of its parts (is the disk full?)",
                               tmp, format(file.size(tmp)), format(expected)))
  check_bgzf_end(tmp, dest)
  finish_indexed(tmp, dest, index)
  done <- TRUE
}

# Copies the file `src` to the end of the connection `con`, a few MiB at a
# time.
copy_into <- function(con, src, dest, block = 4194304L) {
  input <- checked(dest, file(src, open = "rb"))
  on.exit(close(input))
  repeat {
    bytes <- readBin(input, "raw", block)
    if (!length(bytes)) break
    checked(dest, writeBin(bytes, con))
  }
  invisible(NULL)
}

# Indexes the complete bgzip file `tmp` and gives it and its index their final
# names.
finish_indexed <- function(tmp, dest, index) {
  # A failed index build is told apart from other failures: it may come from
  # a damaged part, and the caller then checks the parts.
  tryCatch(index_checked(tmp, index, dest), error = function(e) {
    stop(structure(class = c("tova_index_error", "error", "condition"),
                   list(message = conditionMessage(e), call = NULL)))
  })
  rename_output(paste0(tmp, ".tbi"), paste0(dest, ".tbi"))
  tryCatch(rename_output(tmp, dest), error = function(e) {
    unlink(paste0(dest, ".tbi"))
    stop(e)
  })
}

# Chains are written sorted by (start, end, tile, chain number). A tile's
# chains may start before the tile (reads crossing its start), so the chains
# of earlier tiles that start at or after the earliest chain of any later tile
# of the sequence wait in `carry` until that tile is read.
merge_chain_parts <- function(dest, header, tiles, summaries, parts) {
  plain <- partial_name(paste0(dest, ".txt"))
  tmp <- partial_name(dest)
  done <- FALSE
  con <- open_output(plain, dest)
  on.exit({
    if (!is.null(con)) try(close(con), silent = TRUE)
    unlink(plain)
    if (!done) unlink(c(tmp, paste0(tmp, ".tbi")))
  })
  put_lines(header, con, dest)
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
    put_lines(tsv_lines(all[out, chain_columns, drop = FALSE]), con, dest)
    carry <- all[!out, , drop = FALSE]
  }
  closing <- con
  con <- NULL
  close_output(closing, dest)
  bgzip_checked(plain, tmp, dest)
  finish_indexed(tmp, dest, list(format = "bed"))
  done <- TRUE
}

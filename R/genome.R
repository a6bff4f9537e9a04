#' Fit a whole genome into indexed files
#'
#' Cuts the genome (or the given \code{regions}) into tiles of about
#' \code{tile_width} bases and fits every tile as one BiocParallel task:
#' the task plans the tile's chunks with \code{\link{plan_chunks}}, fits them
#' with \code{\link{fit_chunks}} on \code{threads} threads, writes the tile's
#' tables to files in \code{out_dir/tiles} and returns a small summary. When
#' every tile is done the tile files are merged, in genome order, into one
#' bgzip-compressed, tabix-indexed file per table. No R process ever holds
#' more than one tile.
#'
#' @section Tiles and chunks:
#' Without \code{regions}, every sequence of the BAM header that the
#' reference FASTA also holds is fitted whole, in the order of the BAM header.
#' Each region is cut into \code{ceiling(width / tile_width)} tiles of equal
#' width (give or take a base). Chunks and tiles are fitted independently, as
#' with \code{fit_chunks()}: a read that crosses a chunk or tile boundary is
#' fitted in both, a chain never crosses a tile, and every position is
#' reported once, from the chunk whose interval \code{[start, end)} holds it.
#'
#' @section Output files:
#' In \code{out_dir}, each with its tabix index (\code{.tbi}); header lines
#' start with \code{#}. Positions are 0-based; BED and bedGraph intervals are
#' half-open (\code{end} exclusive), as those formats define them.
#' \describe{
#'   \item{\code{chains.bed.gz}}{BED6 plus one column, one line per chain,
#'     sorted by start: \code{seqname}, \code{start} (first position),
#'     \code{end} (last position + 1), \code{chain} (the BED name),
#'     \code{score} (the chain's reads, capped at 1000, the largest score BED
#'     allows), \code{strand} (\code{+} or \code{-}), then \code{reads}.
#'     BED readers take it as BED6; with rtracklayer,
#'     \code{rtracklayer::import(path, format = "bed", extraCols = c(reads =
#'     "integer"))} keeps the reads. The chain id is \code{<tile>_<k>}: the
#'     tile's number and the chain's row in \code{chains_table()} of that
#'     tile's fit, unique in the genome. (Runs made before this layout wrote
#'     \code{strand} and \code{reads} in columns 5 and 6;
#'     \code{\link{read_genome_fit}} reads both.)}
#'   \item{\code{genotypes.tsv.gz}}{One line per chain, for the positions
#'     of its span inside its chunk's interval, sorted by start and chain:
#'     \code{seqname}, \code{start}, \code{end} (last position + 1),
#'     \code{chain}, \code{codes} (the genotype codes 0 to 5 of the
#'     positions, one digit each), \code{reads} (the chain's reads at each
#'     position, run-length coded as \code{reads:length} runs joined by
#'     commas; 0 means not covered, not a call). \code{\link{read_genome_fit}}
#'     expands it to one row per chain and position.}
#'   \item{\code{methylation.tsv.gz}}{One line per C with informative calls
#'     (position and strand), as methylation extractors write them:
#'     \code{seqname}, \code{position}, \code{strand}, \code{marked},
#'     \code{unmarked}, \code{context}, then \code{call_marked},
#'     \code{call_unmarked}, \code{chain_marked}, \code{chain_unmarked};
#'     \code{\link{read_genome_fit}} adds the base and the levels, giving the
#'     columns of \code{\link{methylation_table}}.}
#'   \item{\code{methylation.bedGraph.gz}}{Only with \code{bedgraph = TRUE}
#'     (or written later by \code{\link{genome_bedgraph}}): the methylation
#'     level as a bedGraph: \code{seqname}, \code{position},
#'     \code{position + 1}, \code{level} (rounded to 4 digits), no track
#'     line.}
#'   \item{\code{cpg.tsv.gz}}{The counts of \code{\link{cpg_table}} (its
#'     columns without the levels, which follow from them), one
#'     line per CpG, both strands merged: \code{position} is the 0-based
#'     position of the C (the G is at \code{position + 1}), as in the other
#'     files; \code{\link{as_bsseq}} gives the 1-based position of the C. A
#'     CpG whose C is the last base of a tile and whose G is the first of the
#'     next has one line from each tile (strands \code{"+"} and
#'     \code{"-"}), next to each other; \code{\link{read_genome_fit}},
#'     \code{cpg_table()} and \code{as_bsseq()} sum them into one.}
#'   \item{\code{manifest.json}}{What was fitted: the package version, a hash
#'     of the settings and their scalar values, the base seed, the input files
#'     (path, size, modification time), the tiles with their state
#'     (\code{"done"}, \code{"failed"}, \code{"pending"}), summaries, errors
#'     and warnings, and the output files.}
#' }
#' \code{\link{read_genome_fit}} reads the tables of a region back.
#'
#' @section Resuming and failures:
#' A tile writes its files under temporary names and renames them when they
#' are complete; its summary (\code{tiles/tile_NNNNNN.json}) comes last and
#' records the rows, size and MD5 checksum of each part. A
#' run on an \code{out_dir} that holds a manifest fits only the tiles whose
#' files are missing (killed or failed runs) or do not match their summary
#' (a message names each such tile), and then merges; the merged files
#' are identical to those of an uninterrupted run. The parts are checked
#' again before the merge, and when an index cannot be built the rows of
#' every part are counted; a tile whose parts do not match is fitted again.
#'
#' One run at a time: a run holds the lock \code{out_dir/fit_genome.lock}
#' (its host, process id and start time) until it ends, also on an error or
#' an interrupt. A second run on the same \code{out_dir} stops with a message
#' that names the holder. A lock whose process is gone (on this host) is
#' taken over with a message; one from another host is never taken over:
#' remove it by hand when no run uses the directory.
#'
#' A worker process that dies (killed, or out of memory) ends the run with an
#' error that names the tiles it left unfinished; a rerun resumes them. The
#' other workers of the run are stopped first. Workers on the run's host stop
#' when the run's R process is gone (a small shell loop in each worker looks
#' once a second), and a task whose run has ended writes nothing more. A
#' run on a finished \code{out_dir} does nothing (with \code{bedgraph =
#' TRUE} it writes a missing bedGraph with \code{\link{genome_bedgraph}}).
#' Other settings (apart from \code{verbose}, \code{keep_tiles} and
#' \code{bedgraph}), another package version, changed input files (size
#' or modification time), or another tile plan than the manifest records are an
#' error: use a new \code{out_dir}. A tile that fails does not stop the
#' others; \code{fit_genome()} ends with an error that names the failed tiles,
#' keeps the finished ones and merges nothing, and a rerun fits only the
#' failed tiles. Warnings of the fits (for example the hard limit on reads)
#' are kept in the manifest and raised once at the end.
#'
#' @section Reproducibility:
#' The first run draws a base seed from R's generator (so \code{set.seed()}
#' before it makes the run reproducible) and records it in the manifest;
#' reruns use the recorded seed. Tile \code{i} is fitted after
#' \code{set.seed(seed + i - 1)} (Mersenne-Twister) in its task, so its
#' results do not depend on the worker, the back-end or the order of the
#' tasks: \code{SerialParam()}, \code{SnowParam()},
#' \code{MulticoreParam()} and \code{BatchtoolsParam()} give identical files.
#'
#' @inheritParams fit_chunks
#' @param out_dir Directory for the results; created when missing. One that
#'   cannot be created or written is an error that names it and the reason.
#' @param regions \code{NULL} (every sequence), a data frame with columns
#'   \code{seqname}, \code{start} and \code{end} (0-based, half-open), a
#'   \code{GRanges} or region strings such as \code{"chr1:1-3000"} (both
#'   1-based, closed, as Bioconductor counts). Regions must not overlap.
#' @param BPPARAM A BiocParallel back-end; one tile is one task. With
#'   \code{settings$verbose} and \code{SerialParam()}, whose tiles run in
#'   this R process, a message names each tile and its number of chunks and
#'   the tile's fit draws its own bar over the chunks. With any other back-end
#'   (\code{MulticoreParam()}, \code{SnowParam()}, \code{BatchtoolsParam()})
#'   one bar on standard error follows the whole run: each tile's fit reports
#'   its chunks done to a small file in \code{out_dir/progress} (removed when
#'   the run ends), and a process forked from this one reads them. The bar
#'   shows the share of bases in fitted chunks, the tiles finished and the
#'   chunks done of those planned so far (\code{+} while some tiles have not
#'   planned their chunks yet); on a terminal it is redrawn in place, in a log
#'   a line is written at every tenth. A worker on another host that does not
#'   share \code{out_dir} counts its tile once it has finished. Without
#'   \code{fork} (Windows) BiocParallel's own bar (one step per tile) is
#'   turned on instead.
#' @param tile_width Wanted width of a tile in bases.
#' @param threads Threads of each task's fit.
#' @param ... \code{chunk_plan}: how each tile is cut into chunks,
#'   \code{"cost"} (the default: \code{plan_chunks(mode = "cost")} with at
#'   most \code{reads_per_chunk} reads a chunk) or \code{"reads"}
#'   (\code{plan_chunks()} with about \code{reads_per_chunk} reads a chunk).
#'   \code{reads_per_chunk}: default 100. \code{depth_span}: for the cost
#'   plan, chunks that widen with the depth (\code{plan_chunks()}'s
#'   \code{depth_span}; default 0, off). \code{keep_tiles}: keep
#'   the tiles' parts after the merge (default \code{FALSE}: they are
#'   deleted, which halves the disk a finished fit takes; the small tile
#'   summaries stay). \code{bedgraph}: also write
#'   \code{methylation.bedGraph.gz} (default \code{FALSE}: it is as large
#'   as the methylation file it follows from; \code{\link{genome_bedgraph}}
#'   derives the same file from a finished run).
#' @return Invisibly, a list of class \code{tova_genome_fit}: \code{out_dir},
#'   \code{files} (paths of the merged files and the manifest), and
#'   \code{tiles}, a data frame with one row per tile (\code{tile},
#'   \code{seqname}, \code{start}, \code{end}, \code{state}, \code{chunks},
#'   \code{reads}, \code{chains}, \code{genotype_rows},
#'   \code{methylation_rows}, \code{seconds} (the whole task),
#'   \code{fit_seconds} (planning and fitting), \code{warnings}).
#' @examples
#' \donttest{
#' if (requireNamespace("BiocParallel", quietly = TRUE) &&
#'     requireNamespace("Rsamtools", quietly = TRUE) &&
#'     requireNamespace("jsonlite", quietly = TRUE)) {
#'   files <- tova_example()
#'   out <- file.path(tempdir(), "tova_genome")
#'   fit_genome(files[["bam"]], files[["ref"]], files[["alt"]], out,
#'              BPPARAM = BiocParallel::SerialParam(), tile_width = 1000)
#'   region <- data.frame(seqname = "chr1", start = 1000, end = 1100)
#'   str(read_genome_fit(out, region))
#' }
#' }
#' @export
fit_genome <- function(bam, ref, alt, out_dir, regions = NULL, settings = tova_settings(),
                       BPPARAM = BiocParallel::bpparam(), tile_width = 1e6, threads = 1, ...) {
  need_package(c("BiocParallel", "Rsamtools", "jsonlite"), "fit_genome")
  plan <- plan_genome(bam, ref, alt, out_dir, regions, settings, BPPARAM, tile_width, threads,
                      ...)
  lock <- lock_out_dir(plan$out_dir)
  on.exit(unlock_out_dir(lock), add = TRUE)
  plan$lock <- lock
  remove_partial_files(plan$out_dir)
  unlink(progress_dir(plan$out_dir), recursive = TRUE)
  state <- resume_genome(plan)
  if (state$finished)
    return(invisible(genome_result(plan$out_dir, state$files, plan$tiles, state$summaries)))
  summaries <- run_genome_tiles(plan, state, BPPARAM)
  invisible(finish_genome(plan, state, summaries, BPPARAM))
}

# Files under temporary names that a killed run left behind; only the
# holder of the lock calls this, so none of them is being written.
remove_partial_files <- function(out_dir) {
  dirs <- c(out_dir, file.path(out_dir, "tiles"))
  left <- unlist(lapply(dirs, function(d) {
    list.files(d, pattern = "[.]partial([.]tbi|[.]ix)?$", all.files = TRUE, full.names = TRUE)
  }))
  unlink(left)
  invisible(left)
}

# Merges the files of a run whose tiles all finished, records it as
# complete, removes the parts (unless kept) and raises the tiles' warnings
# once. A run with failed tiles is recorded as incomplete and ends in an error
# that names them.
finish_genome <- function(plan, state, summaries, BPPARAM, attempt = 1L) {
  out_dir <- plan$out_dir
  tiles <- plan$tiles
  # Parts are checked against their summaries before the merge; a damaged
  # one is fitted again, once.
  summaries <- refit_damaged_tiles(plan, state, summaries, BPPARAM, deep = FALSE)
  states <- vapply(summaries, function(s) s$state, "")
  failed <- which(states != "done")
  if (length(failed)) {
    write_manifest(out_dir, plan$identity, state$seed, tiles, summaries, state = "incomplete",
                   kinds = plan$options$kinds)
    first <- summaries[[failed[1]]]
    lost <- failed[vapply(summaries[failed], function(s) isTRUE(s$lost_worker), logical(1))]
    if (length(lost)) {
      shown <- vapply(summaries[utils::head(lost, 10)], function(s) {
        sprintf("%d (%s)", s$tile, region_string(s$seqname, s$start, s$end))
      }, "")
      stop(sprintf(paste0("fit_genome(): a worker was lost (its process ended: killed, or out of ",
                          "memory?); %d of %d tiles were not finished: tile%s %s%s.\n",
                          "The %d finished tiles are kept in '%s'; run fit_genome() again to ",
                          "resume the others."),
                   length(failed), nrow(tiles), if (length(lost) > 1) "s" else "",
                   paste(shown, collapse = ", "), if (length(lost) > 10) ", ..." else "",
                   nrow(tiles) - length(failed), out_dir), call. = FALSE)
    }
    stop(sprintf(paste0("fit_genome(): %d of %d tiles failed; the first is tile %d (%s): ",
                        "%s\n",
                        "The %d finished tiles are kept in '%s'; run fit_genome() again to fit ",
                        "only the failed ones."),
                 length(failed), nrow(tiles), first$tile,
                 region_string(first$seqname, first$start, first$end), first$error,
                 nrow(tiles) - length(failed), out_dir), call. = FALSE)
  }
  started <- proc.time()[["elapsed"]]
  merged <- tryCatch(merge_genome_outputs(out_dir, tiles, summaries, plan$options$kinds),
                     tova_index_error = function(e) e)
  if (inherits(merged, "tova_index_error")) {
    # Parts whose checksums match but whose rows cannot be indexed: the rows
    # of every part are counted, and the tiles that do not match are fitted
    # again before a second merge.
    again <- if (attempt == 1L) refit_damaged_tiles(plan, state, summaries, BPPARAM, deep = TRUE)
    if (is.null(again) || identical(again, summaries)) stop(merged)
    return(finish_genome(plan, state, again, BPPARAM, attempt + 1L))
  }
  merge_seconds <- proc.time()[["elapsed"]] - started
  write_manifest(out_dir, plan$identity, state$seed, tiles, summaries, state = "complete",
                 merge_seconds = round(merge_seconds, 3), kinds = plan$options$kinds)
  if (!plan$options$keep_tiles)
    unlink(unlist(lapply(tiles$tile, function(i) tile_part_paths(out_dir, i))))

  notes <- unlist(lapply(summaries, function(s) {
    if (length(s$warnings)) sprintf("tile %d (%s): %s", s$tile,
                                    region_string(s$seqname, s$start, s$end), unlist(s$warnings))
  }))
  if (length(notes)) {
    warning(sprintf("fit_genome(): %d warning%s from the tiles (all in manifest.json); first: %s",
                    length(notes), if (length(notes) > 1) "s" else "", notes[1]), call. = FALSE)
  }
  genome_result(out_dir, state$files, tiles, summaries)
}

genome_result <- function(out_dir, files, tiles, summaries) {
  structure(list(out_dir = out_dir, files = files, tiles = tile_overview(tiles, summaries)),
            class = "tova_genome_fit")
}

#' @export
print.tova_genome_fit <- function(x, ...) {
  t <- x$tiles
  cat(sprintf("Tova genome fit in %s\n", x$out_dir))
  cat(sprintf("  tiles:  %d on %d sequences (%d done)\n", nrow(t), length(unique(t$seqname)),
              sum(t$state == "done")))
  cat(sprintf("  chunks: %d, reads: %d (a read crossing a boundary counts in each chunk)\n",
              sum(t$chunks), sum(t$reads)))
  cat(sprintf("  chains: %d, methylation positions: %d\n", sum(t$chains),
              sum(t$methylation_rows)))
  invisible(x)
}

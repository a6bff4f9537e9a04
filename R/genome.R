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
#'   \item{\code{chains.bed.gz}}{One line per chain, sorted by start:
#'     \code{seqname}, \code{start} (first position), \code{end} (last
#'     position + 1), \code{chain}, \code{strand} (\code{+} or \code{-}),
#'     \code{reads}. The chain id is \code{<tile>_<k>}: the tile's number
#'     and the chain's row in \code{chains_table()} of that tile's fit, unique
#'     in the genome.}
#'   \item{\code{genotypes.tsv.gz}}{One line per chain and position of its
#'     span inside its chunk's interval, sorted by position and chain:
#'     \code{seqname}, \code{position}, \code{chain}, \code{code} (genotype
#'     code 0 to 5), \code{reads} (the chain's reads at the position; 0 means
#'     not covered, not a call).}
#'   \item{\code{methylation.tsv.gz}}{The columns of
#'     \code{\link{methylation_table}}, one line per position.}
#'   \item{\code{methylation.bedGraph.gz}}{The methylation level as a
#'     bedGraph: \code{seqname}, \code{position}, \code{position + 1},
#'     \code{level} (rounded to 4 digits), no track line.}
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
#' are complete; its summary (\code{tiles/tile_NNNNNN.json}) comes last. A
#' run on an \code{out_dir} that holds a manifest fits only the tiles whose
#' files are missing (killed or failed runs) and then merges; the merged files
#' are identical to those of an uninterrupted run. A run on a finished
#' \code{out_dir} does nothing. Other settings (apart from
#' \code{verbose}), another package version, changed input files (size or
#' modification time), or another tile plan than the manifest records are an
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
#'   \code{settings$verbose} its progress bar is turned on.
#' @param tile_width Wanted width of a tile in bases.
#' @param threads Threads of each task's fit.
#' @param ... \code{reads_per_chunk}: wanted number of reads per chunk,
#'   passed to \code{plan_chunks()} (default 100). \code{keep_tiles}: keep
#'   the tiles' parts after the merge (default \code{FALSE}: they are
#'   deleted, which halves the disk a finished fit takes; the small tile
#'   summaries stay).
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
  state <- resume_genome(plan)
  if (state$finished)
    return(invisible(genome_result(plan$out_dir, state$files, plan$tiles, state$summaries)))
  summaries <- run_genome_tiles(plan, state, BPPARAM)
  invisible(finish_genome(plan, state, summaries))
}

# Merges the files of a run whose tiles all finished, records it as
# complete, removes the parts (unless kept) and raises the tiles' warnings
# once. A run with failed tiles is recorded as incomplete and ends in an error
# that names them.
finish_genome <- function(plan, state, summaries) {
  out_dir <- plan$out_dir
  tiles <- plan$tiles
  states <- vapply(summaries, function(s) s$state, "")
  failed <- which(states != "done")
  if (length(failed)) {
    write_manifest(out_dir, plan$identity, state$seed, tiles, summaries, state = "incomplete")
    first <- summaries[[failed[1]]]
    stop(sprintf(paste0("fit_genome(): %d of %d tiles failed; the first is tile %d (%s): ",
                        "%s\n",
                        "The %d finished tiles are kept in '%s'; run fit_genome() again to fit ",
                        "only the failed ones."),
                 length(failed), nrow(tiles), first$tile,
                 region_string(first$seqname, first$start, first$end), first$error, nrow(tiles) - length(failed), out_dir), call. = FALSE)
  }
  merge_seconds <- system.time(merge_genome_outputs(out_dir, tiles, summaries))[["elapsed"]]
  write_manifest(out_dir, plan$identity, state$seed, tiles, summaries, state = "complete",
                 merge_seconds = round(merge_seconds, 3))
  if (!plan$options$keep_tiles)
    unlink(unlist(lapply(tiles$tile, function(i) tile_files(out_dir, i))))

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

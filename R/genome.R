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
#' @param out_dir Directory for the results; created when missing.
#' @param regions \code{NULL} (every sequence), a data frame with columns
#'   \code{seqname}, \code{start} and \code{end} (0-based, half-open), or a
#'   \code{GRanges} (1-based, closed, as Bioconductor counts). Regions must
#'   not overlap.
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
  need_packages(c("BiocParallel", "Rsamtools", "jsonlite"), "fit_genome()")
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
  tiles <- genome_tiles(regions, tile_width)

  if (file.exists(out_dir) && !dir.exists(out_dir))
    arg_error("out_dir", sprintf("names a file, not a directory: '%s'", out_dir))
  dir.create(file.path(out_dir, "tiles"), recursive = TRUE, showWarnings = FALSE)
  out_dir <- normalizePath(out_dir)
  identity <- genome_identity(bam, ref, alt, settings, regions, tile_width,
                              options$reads_per_chunk)
  manifest_path <- file.path(out_dir, "manifest.json")
  old <- if (file.exists(manifest_path)) read_manifest(out_dir) else NULL
  if (!is.null(old)) {
    check_identity(old, identity, out_dir)
    seed <- as.integer(old$seed)
  } else {
    seed <- sample.int(.Machine$integer.max, 1L)
  }

  files <- genome_files(out_dir)
  if (!is.null(old) && identical(old$state, "complete") && merged_files_exist(files)) {
    summaries <- lapply(tiles$tile, function(i) {
      tryCatch(read_tile_summary(out_dir, i), error = function(e) NULL)
    })
    if (all(vapply(summaries, function(s) identical(s$key, identity$key), logical(1))))
      return(invisible(genome_result(out_dir, files, tiles, summaries)))
  }

  done <- tile_is_done(out_dir, tiles$tile, identity$key)
  summaries <- vector("list", nrow(tiles))
  summaries[done] <- lapply(tiles$tile[done], function(i) read_tile_summary(out_dir, i))
  write_manifest(out_dir, identity, seed, tiles, summaries, state = "running")

  todo <- which(!done)
  if (length(todo)) {
    job <- list(bam = bam, ref = ref, alt = alt, out_dir = out_dir,
                settings = tile_settings(settings), threads = threads,
                reads_per_chunk = options$reads_per_chunk, seed = seed, key = identity$key)
    if (settings$verbose && !BiocParallel::bpprogressbar(BPPARAM)) {
      BiocParallel::bpprogressbar(BPPARAM) <- TRUE
      on.exit(BiocParallel::bpprogressbar(BPPARAM) <- FALSE, add = TRUE)
    }
    tasks <- lapply(todo, function(k) as.list(tiles[k, , drop = FALSE]))
    # BiocParallel sends FUN to the workers without its environment, so the
    # task (with the package namespace as its environment) travels as an
    # argument.
    run_task <- function(tile, job, task) {
      if (!requireNamespace("Tova", quietly = TRUE))
        stop("the worker cannot load the Tova package; its library paths are ",
             paste(.libPaths(), collapse = ", "), call. = FALSE)
      task(tile, job)
    }
    environment(run_task) <- globalenv()
    ran <- tryCatch(BiocParallel::bplapply(tasks, run_task, job = job, task = genome_tile_task,
                                           BPPARAM = BPPARAM),
                    error = function(e) e)
    # When a worker itself fails (it died, or cannot load the package),
    # bplapply() stops; the results of the other tasks are in the error.
    returned <- if (!inherits(ran, "error")) ran else if (inherits(ran, "bplist_error")) {
      BiocParallel::bpresult(ran)
    } else NULL
    for (j in seq_along(todo)) {
      k <- todo[j]
      r <- if (length(returned) >= j) returned[[j]] else NULL
      summaries[[k]] <- if (tile_is_done(out_dir, tiles$tile[k], identity$key)) {
        read_tile_summary(out_dir, tiles$tile[k])
      } else if (is.list(r) && identical(r$state, "failed")) {
        r
      } else {
        why <- if (inherits(r, "condition")) conditionMessage(r)
               else if (inherits(ran, "error")) conditionMessage(ran)
               else "the task returned no result"
        failed_summary(tiles[k, , drop = FALSE], why)
      }
    }
  }

  states <- vapply(summaries, function(s) s$state, "")
  failed <- which(states != "done")
  if (length(failed)) {
    write_manifest(out_dir, identity, seed, tiles, summaries, state = "incomplete")
    first <- summaries[[failed[1]]]
    stop(sprintf(paste0("fit_genome(): %d of %d tiles failed; the first is tile %d (%s:%d-%d): %s\n",
                        "The %d finished tiles are kept in '%s'; run fit_genome() again to fit ",
                        "only the failed ones."),
                 length(failed), nrow(tiles), first$tile, first$seqname, first$start, first$end,
                 first$error, nrow(tiles) - length(failed), out_dir), call. = FALSE)
  }
  merge_seconds <- system.time(merge_genome_outputs(out_dir, tiles, summaries))[["elapsed"]]
  write_manifest(out_dir, identity, seed, tiles, summaries, state = "complete",
                 merge_seconds = round(merge_seconds, 3))
  if (!options$keep_tiles)
    unlink(unlist(lapply(tiles$tile, function(i) tile_files(out_dir, i))))

  notes <- unlist(lapply(summaries, function(s) {
    if (length(s$warnings)) sprintf("tile %d (%s:%d-%d): %s", s$tile, s$seqname, s$start, s$end,
                                    unlist(s$warnings))
  }))
  if (length(notes)) {
    warning(sprintf("fit_genome(): %d warning%s from the tiles (all in manifest.json); first: %s",
                    length(notes), if (length(notes) > 1) "s" else "", notes[1]), call. = FALSE)
  }
  invisible(genome_result(out_dir, files, tiles, summaries))
}

genome_result <- function(out_dir, files, tiles, summaries) {
  structure(list(out_dir = out_dir, files = files, tiles = tile_overview(tiles, summaries)),
            class = "tova_genome_fit")
}

merged_files_exist <- function(files) {
  merged <- unlist(files[c("chains", "genotypes", "methylation", "bedgraph")])
  all(file.exists(c(merged, paste0(merged, ".tbi"))))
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

need_packages <- function(packages, what) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing))
    stop(sprintf("%s needs the package%s %s; install %s (Debian: %s)", what,
                 if (length(missing) > 1) "s" else "", paste(missing, collapse = ", "),
                 if (length(missing) > 1) "them" else "it",
                 paste(debian_package(missing), collapse = " ")), call. = FALSE)
}

debian_package <- function(packages) {
  bioc <- c("BiocParallel", "Rsamtools", "GenomicRanges")
  ifelse(packages %in% bioc, paste0("r-bioc-", tolower(packages)),
         paste0("r-cran-", tolower(packages)))
}

genome_options <- function(...) {
  extra <- list(...)
  known <- c("reads_per_chunk", "keep_tiles")
  if (length(extra) && (is.null(names(extra)) || any(!nzchar(names(extra))) ||
                        any(!names(extra) %in% known))) {
    bad <- if (is.null(names(extra))) "(unnamed)" else {
      n <- names(extra)
      n[!nzchar(n)] <- "(unnamed)"
      setdiff(n, known)
    }
    stop(sprintf("fit_genome(): unknown argument %s (known: %s)", paste(bad, collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  rpc <- if (is.null(extra$reads_per_chunk)) 100L else extra$reads_per_chunk
  keep <- if (is.null(extra$keep_tiles)) FALSE else check_flag(extra$keep_tiles, "keep_tiles")
  list(reads_per_chunk = check_whole(rpc, "reads_per_chunk", min = 2), keep_tiles = keep)
}

# Settings a tile fits with: the caller's, without the per-fit progress bar
# (the progress bar of a genome fit counts tiles).
tile_settings <- function(settings) {
  settings$verbose <- FALSE
  settings
}

# Sequence names and lengths of the BAM header, in header order.
bam_sequences <- function(bam) {
  header <- Rsamtools::scanBamHeader(data_path(bam), what = "targets")[[1]]$targets
  stats::setNames(as.numeric(header), names(header))
}

# Sequence names and lengths of a FASTA index; builds the index when missing.
fasta_sequences <- function(fasta) {
  fai <- index_path(fasta, ".fai")
  if (!file.exists(fai)) Rsamtools::indexFa(fasta)
  t <- utils::read.delim(fai, header = FALSE, colClasses = c("character", "numeric"),
                         col.names = c("name", "length", "offset", "bases", "bytes"))
  stats::setNames(t$length, t$name)
}

# The regions to fit as a data frame seqname/start/end (0-based, half-open),
# in the order of the BAM header and by start.
genome_regions <- function(bam, ref, regions) {
  seqs <- bam_sequences(bam)
  known <- names(fasta_sequences(ref))
  if (is.null(regions)) {
    keep <- names(seqs) %in% known
    if (!any(keep))
      arg_error("ref", "shares no sequence name with the header of `bam`")
    return(data.frame(seqname = names(seqs)[keep], start = 0, end = unname(seqs[keep]),
                      stringsAsFactors = FALSE))
  }
  regions <- regions_as_data_frame(regions)
  if (!nrow(regions)) arg_error("regions", "must have at least one row")
  for (i in seq_len(nrow(regions))) {
    name <- regions$seqname[i]
    if (!name %in% names(seqs))
      arg_error("regions", sprintf("row %d names '%s', which is not a sequence of the header of `bam`", i, name))
    if (!name %in% known)
      arg_error("regions", sprintf("row %d names '%s', which is not a sequence of `ref`", i, name))
    if (regions$end[i] > seqs[[name]])
      arg_error("regions", sprintf("row %d ends at %s, past the end of '%s' (%s)", i,
                                   format(regions$end[i]), name, format(seqs[[name]])))
  }
  regions <- regions[order(match(regions$seqname, names(seqs)), regions$start), , drop = FALSE]
  rownames(regions) <- NULL
  same <- regions$seqname[-1] == regions$seqname[-nrow(regions)]
  overlap <- which(same & regions$start[-1] < regions$end[-nrow(regions)])
  if (length(overlap))
    arg_error("regions", sprintf("has overlapping regions on '%s' (%s-%s and %s-%s)",
                                 regions$seqname[overlap[1]],
                                 format(regions$start[overlap[1]]), format(regions$end[overlap[1]]),
                                 format(regions$start[overlap[1] + 1]),
                                 format(regions$end[overlap[1] + 1])))
  regions
}

# A data frame seqname/start/end (0-based, half-open) or a GRanges (1-based,
# closed) as a checked data frame seqname/start/end (0-based, half-open).
regions_as_data_frame <- function(regions, arg = "regions") {
  if (is_granges(regions)) regions <- granges_frame(regions)
  if (!is.data.frame(regions) || !all(c("seqname", "start", "end") %in% names(regions)))
    arg_error(arg, "must be a data frame with columns seqname, start and end (0-based, half-open) or a GRanges")
  seqname <- as.character(regions$seqname)
  if (anyNA(seqname) || any(!nzchar(seqname)))
    arg_error(arg, "has a missing or empty seqname")
  for (col in c("start", "end")) {
    v <- regions[[col]]
    if (!is.numeric(v) || anyNA(v) || any(v < 0) || any(v != round(v)) ||
        any(v > .Machine$integer.max))
      arg_error(arg, sprintf("column %s must hold non-negative whole numbers", col))
  }
  bad <- which(regions$start >= regions$end)
  if (length(bad))
    arg_error(arg, sprintf("row %d has a start (%s) that is not before its end (%s)", bad[1],
                           format(regions$start[bad[1]]), format(regions$end[bad[1]])))
  data.frame(seqname = seqname, start = as.numeric(regions$start),
             end = as.numeric(regions$end), stringsAsFactors = FALSE)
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

genome_tile_seed <- function(seed, tile) {
  as.integer((as.numeric(seed) - 1 + tile - 1) %% .Machine$integer.max + 1)
}

# Evaluates expr after set.seed(seed) with R's default generators and puts
# the caller's generator and its state back afterwards.
with_tile_seed <- function(seed, expr) {
  env <- globalenv()
  kinds <- RNGkind()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (had_seed) assign(".Random.seed", saved, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

# One tile, run in a BiocParallel task: plan, fit, write the tile's files and
# its summary. Failures are returned as a summary with state "failed".
genome_tile_task <- function(tile, job) {
  started <- proc.time()[["elapsed"]]
  warnings <- character(0)
  outcome <- tryCatch(withCallingHandlers({
    fit <- with_tile_seed(genome_tile_seed(job$seed, tile$tile), {
      chunks <- plan_chunks(job$bam, tile$seqname, tile$start, tile$end,
                            reads_per_chunk = job$reads_per_chunk, settings = job$settings)
      alt <- if (nzchar(job$alt)) job$alt else NULL
      fit_chunks(job$bam, job$ref, alt, chunks, settings = job$settings,
                 threads = job$threads)
    })
    check_tile_complete(fit)
    fitted <- proc.time()[["elapsed"]]
    c(write_tile_outputs(fit, tile, job$out_dir),
      list(fit_seconds = round(fitted - started, 3)))
  }, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  seconds <- round(proc.time()[["elapsed"]] - started, 3)
  if (inherits(outcome, "error")) {
    out <- failed_summary(tile, conditionMessage(outcome))
    out$seconds <- seconds
    out$warnings <- warnings
    return(out)
  }
  summary <- c(list(tile = tile$tile, seqname = tile$seqname, start = tile$start,
                    end = tile$end, state = "done", key = job$key),
               outcome, list(seconds = seconds, warnings = warnings, error = NULL))
  write_tile_summary(job$out_dir, summary)
  summary
}

# A partial fit (stopped by an interrupt that someone handled) must not be
# written as a complete tile.
check_tile_complete <- function(fit) {
  if (!is.null(attr(fit, "interrupted")))
    stop("the fit was interrupted; the tile is not written", call. = FALSE)
  invisible(fit)
}

failed_summary <- function(tile, message) {
  list(tile = tile$tile, seqname = tile$seqname, start = tile$start, end = tile$end,
       state = "failed", error = message, seconds = NA_real_, warnings = character(0))
}

# --- manifest ----------------------------------------------------------------

genome_format_version <- 1L

# What the files of an out_dir depend on; `key` is a hash of all of it.
genome_identity <- function(bam, ref, alt, settings, regions, tile_width, reads_per_chunk) {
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
                   reads_per_chunk = reads_per_chunk)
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
  writeLines(as.character(text), f, useBytes = TRUE)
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
      !identical(as.numeric(old$reads_per_chunk), as.numeric(identity$reads_per_chunk)))
    stop(sprintf("%s of other regions, tile_width or reads_per_chunk%s", where, fix), call. = FALSE)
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
                           merge_seconds = NULL) {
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
                     outputs = lapply(files[c("chains", "genotypes", "methylation", "bedgraph")],
                                      basename),
                     methylation_columns = methylation_columns(summaries),
                     tiles = overview))
  write_json_atomic(manifest, file.path(out_dir, "manifest.json"))
}

write_json_atomic <- function(x, path) {
  tmp <- paste0(path, ".partial")
  jsonlite::write_json(x, tmp, auto_unbox = TRUE, digits = NA, pretty = TRUE, null = "null",
                       na = "null")
  if (!file.rename(tmp, path)) stop(sprintf("could not write '%s'", path), call. = FALSE)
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

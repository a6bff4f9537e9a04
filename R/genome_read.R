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
#'   \code{end} (0-based, half-open), a \code{GRanges} or region strings such
#'   as \code{"chr1:1001-1100"} (both 1-based, closed), one or more.
#'   An end past \eqn{2^{29}} (the largest a tabix index can query) is an
#'   error; ends past the fitted sequence return what the fit holds.
#' @return A list of three data frames: \code{chains} (every chain that
#'   overlaps the region; columns \code{tile}, \code{chain}, \code{seqname},
#'   \code{start}, \code{end}, \code{strand}, \code{reads}),
#'   \code{genotypes} (every row at a position of the region; \code{tile},
#'   \code{chain}, \code{seqname}, \code{position}, \code{code},
#'   \code{genotype}, \code{strand}, \code{reads}) and \code{methylation}
#'   (the columns of \code{methylation_table()}) and \code{cpg} (the columns
#'   of \code{cpg_table()}: one row per CpG whose C lies in the region, both
#'   strands summed, \code{position} 0-based at the C). A run directory
#'   written before the CpG file existed gives an error asking to run
#'   \code{fit_genome()} again.
#' @examples
#' # See fit_genome().
#' @export
read_genome_fit <- function(out_dir, region) {
  need_package(c("Rsamtools", "jsonlite", "GenomicRanges", "IRanges"), "read_genome_fit")
  out_dir <- check_string(out_dir, "out_dir")
  manifest <- finished_manifest(out_dir)
  region <- regions_as_data_frame(region, "region")
  fitted <- unique(as.character(manifest$tiles$seqname))
  unknown <- setdiff(region$seqname, fitted)
  if (length(unknown))
    arg_error("region", sprintf("names '%s', which the genome fit does not hold (it has %s)",
                                unknown[1], paste(utils::head(fitted, 5), collapse = ", ")))
  # Tabix indexes address positions below 2^29 only.
  far <- which(region$end > tabix_max_end)
  if (length(far)) {
    i <- far[1]
    held <- max(manifest$tiles$end[manifest$tiles$seqname == region$seqname[i]])
    arg_error("region", sprintf(paste("row %d ends at %s, past the largest end a tabix index",
                                      "can query (%s); the genome fit holds '%s' up to %s"),
                                i, format(region$end[i], scientific = FALSE),
                                format(tabix_max_end), region$seqname[i], format(held)))
  }
  files <- genome_files(out_dir)
  version <- as.integer(manifest$format_version)

  # Runs of format version 1 wrote chains without the BED score.
  v1 <- identical(version, 1L)
  chains <- query_rows(files$chains, region, if (v1) chain_columns_v1 else chain_columns,
                       if (v1) chain_classes_v1 else chain_classes)
  chains <- chains[!duplicated(chains$chain), , drop = FALSE]
  if (version >= 3L) {
    genotypes <- query_genotypes(files$genotypes, region)
    methylation <- query_methylation(files$methylation, region)
  } else {
    genotypes <- query_rows(files$genotypes, region, genotype_columns_v2, genotype_classes_v2)
    genotypes <- genotypes[!duplicated(genotypes[c("chain", "position")]), , drop = FALSE]
    m <- manifest$methylation_columns
    m_classes <- as.character(unlist(m$class))
    m_classes[!m_classes %in% c("integer", "numeric", "character", "logical")] <- "character"
    methylation <- query_rows(files$methylation, region, as.character(unlist(m$name)),
                              m_classes)
    methylation <- methylation[!duplicated(methylation[c("seqname", "position", "strand")]), ,
                               drop = FALSE]
  }
  rownames(methylation) <- NULL
  cpg <- query_cpg_rows(out_dir, files, region, version)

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
    methylation = methylation, cpg = cpg)
}

tabix_max_end <- 2^29

# The rows of an indexed file that overlap the regions, in file order.
query_rows <- function(path, region, columns, classes) {
  read_rows(unlist(query_lines(path, region)$lines, use.names = FALSE), columns, classes)
}

# The lines of an indexed file that overlap each region whose sequence the
# file holds: `lines`, one vector per such region, and those `region` rows.
query_lines <- function(path, region) {
  tf <- Rsamtools::TabixFile(path)
  r <- region[region$seqname %in% Rsamtools::seqnamesTabix(tf), , drop = FALSE]
  if (!nrow(r)) return(list(lines = list(), region = r))
  gr <- GenomicRanges::GRanges(r$seqname, IRanges::IRanges(r$start + 1, r$end))
  list(lines = unname(Rsamtools::scanTabix(tf, param = gr)), region = r)
}

# The genotype rows of the regions from the per-chain lines, as the file of
# one line per chain and position gave them: per region the positions inside
# it in file order (tile, position, chain), then the first row of each chain
# and position.
query_genotypes <- function(path, region) {
  q <- query_lines(path, region)
  pieces <- lapply(seq_along(q$lines), function(i) {
    g <- expand_genotypes(read_rows(q$lines[[i]], genotype_columns, genotype_classes))
    inside <- g$position >= q$region$start[i] & g$position < q$region$end[i]
    g <- lapply(g, `[`, inside)
    o <- order(as.integer(sub("_.*$", "", g$chain)), g$position,
               as.numeric(sub("^[0-9]+_", "", g$chain)))
    lapply(g, `[`, o)
  })
  empty <- list(seqname = character(0), position = integer(0), chain = character(0),
                code = integer(0), reads = integer(0))
  g <- lapply(stats::setNames(names(empty), names(empty)), function(k) {
    c(empty[[k]], unlist(lapply(pieces, `[[`, k), use.names = FALSE))
  })
  g <- as.data.frame(g, stringsAsFactors = FALSE)
  g[!duplicated(g[c("chain", "position")]), , drop = FALSE]
}

# One row per chain and position of the per-chain genotype lines `t`.
expand_genotypes <- function(t) {
  len <- t$end - t$start
  list(seqname = rep(t$seqname, len), position = rep(t$start, len) + sequence(len) - 1L,
       chain = rep(t$chain, len),
       code = as.integer(unlist(strsplit(t$codes, "", fixed = TRUE), use.names = FALSE)),
       reads = expand_read_runs(t$reads))
}

# The reads per position of run-coded read counts (see the genotypes file):
# runs "<reads>:<length>", or "<length>" and "-<length>" for one read more or
# fewer than the run before. Every line starts with an explicit run.
expand_read_runs <- function(reads) {
  runs <- unlist(strsplit(reads, ",", fixed = TRUE), use.names = FALSE)
  explicit <- grepl(":", runs, fixed = TRUE)
  down <- !explicit & startsWith(runs, "-")
  step <- ifelse(explicit, 0L, ifelse(down, -1L, 1L))
  steps <- cumsum(step)
  anchor <- cumsum(explicit)
  value <- as.integer(sub(":.*$", "", runs[explicit]))[anchor] +
    (steps - steps[explicit][anchor])
  run_length <- as.integer(sub("^.*:", "", sub("^-", "", runs)))
  rep(value, run_length)
}

# The methylation rows of the regions from the per-C lines, with the levels
# as the text files of earlier versions held them (15 significant digits),
# so that a run reads the same in every version.
query_methylation <- function(path, region) {
  t <- query_rows(path, region, methylation_file_columns, methylation_file_classes)
  t <- t[!duplicated(t[c("seqname", "position", "strand")]), , drop = FALSE]
  level <- function(m, u) as.numeric(as.character(level_of(m, u)))
  data.frame(seqname = t$seqname, position = t$position,
             base = c("C", "G")[(t$strand == "-") + 1L], marked = t$marked,
             unmarked = t$unmarked, level = level(t$marked, t$unmarked), strand = t$strand,
             context = t$context, call_marked = t$call_marked, call_unmarked = t$call_unmarked,
             call_level = level(t$call_marked, t$call_unmarked), chain_marked = t$chain_marked,
             chain_unmarked = t$chain_unmarked,
             chain_level = level(t$chain_marked, t$chain_unmarked), stringsAsFactors = FALSE)
}

# The manifest of the finished genome fit in `out_dir`; an error on `out_dir`
# when it holds no fit or one that is not finished.
finished_manifest <- function(out_dir) {
  if (!dir.exists(out_dir) || !file.exists(file.path(out_dir, "manifest.json")))
    arg_error("out_dir", sprintf("holds no genome fit (no manifest.json in '%s')", out_dir))
  manifest <- read_manifest(out_dir)
  if (!identical(manifest$state, "complete"))
    arg_error("out_dir", sprintf(paste("holds a genome fit that is not finished (state '%s');",
                                       "run fit_genome() again to finish it"),
                                 manifest$state))
  manifest
}

# Per-site methylation from the chains' calls: read counts and chain votes,
# the sequence context from the reference, both strands of a CpG merged, and
# the files the established extractors write.

# One row per chunk, chain and position of the chunk's own interval that a
# read of the chain covers: chunk, chain (1-based rank), position, strand
# (0/1), code (the chain's genotype code there) and reads (the chain's reads
# there). Ordered by chunk, position, strand and chain.
chain_calls <- function(fit) {
  empty <- data.frame(chunk = integer(0), chain = integer(0), position = integer(0),
                      strand = integer(0), code = integer(0), reads = integer(0))
  rows <- lapply(seq_len(fit$number_of_chunks), function(i) {
    owned <- owned_positions(fit, i)
    if (!length(owned$positions)) return(NULL)
    h <- fit$haplotypes[[i]]
    rank <- match(h, sort(unique(h)))
    g <- fit$genotypes[[i]]
    flat <- as.integer(unlist(g))
    base_index <- cumsum(c(0L, lengths(g)))[seq_along(g)]
    position <- rep(owned$positions, lengths(owned$reads))
    read_rank <- rank[unlist(owned$reads) + 1L]
    if (!length(read_rank)) return(NULL)
    # One numeric key per (chain, position) pair; exact in double precision.
    key <- position_key(read_rank, position)
    keys <- unique(key)
    reads <- tabulate(match(key, keys), nbins = length(keys))
    chain <- as.integer(keys %/% position_key_span)
    position <- as.integer(keys - chain * position_key_span)
    code <- flat[base_index[chain] + position - fit$chain_start[[i]][chain] + 1L]
    strand <- chain_strands(fit, i)[chain]
    o <- order(position, strand, chain)
    list(chunk = rep(i, length(o)), chain = chain[o], position = position[o],
         strand = strand[o], code = code[o], reads = reads[o])
  })
  rows <- Filter(Negate(is.null), rows)
  if (!length(rows)) return(empty)
  # Columns joined directly: rbind() of many data frames is slow.
  as.data.frame(lapply(stats::setNames(names(empty), names(empty)),
                       function(k) unlist(lapply(rows, `[[`, k), use.names = FALSE)))
}

# Base codes of a reference stretch; integer(0) where it cannot be read. The
# path was checked already, so the library is called directly, once per chunk.
reference_stretch <- function(ref, seqname, from, width) {
  tryCatch(.Call(r_Tova_read_fasta, ref, seqname, as.integer(from), as.integer(width)),
           error = function(e) integer(0))
}

# The chain calls that tell the two states of a C apart (C on a forward chain,
# G on a reverse one), with `marked` in place of the code.
informative_calls <- function(fit, calls = chain_calls(fit)) {
  marked <- (calls$strand == 0L & calls$code == 4L) | (calls$strand == 1L & calls$code == 5L)
  unmarked <- (calls$strand == 0L & calls$code == 0L) | (calls$strand == 1L & calls$code == 1L)
  keep <- marked | unmarked
  out <- calls[keep, c("chunk", "chain", "position", "strand", "reads"), drop = FALSE]
  out$marked <- marked[keep]
  rownames(out) <- NULL
  out
}

# Reference base codes at the positions of each chunk's rows (0 where unknown),
# reading the reference once per chunk over the range its rows need.
reference_codes <- function(fit, ref, chunk, position) {
  out <- integer(length(position))
  if (is.null(ref)) return(out)
  chunks <- attr(fit, "chunks")
  for (i in unique(chunk)) {
    at <- which(chunk == i)
    from <- min(position[at])
    codes <- reference_stretch(ref, chunks$seqname[i], from, max(position[at]) - from + 1L)
    k <- position[at] - from + 1L
    ok <- k <= length(codes)
    out[at[ok]] <- codes[k[ok]]
  }
  out
}

# Per chunk, position and strand: marked and unmarked reads (by their own
# base, see row_read_counts()), reads counted with their chain's call, and
# chains.
strand_counts <- function(calls, fit) {
  if (!nrow(calls))
    return(data.frame(chunk = integer(0), position = integer(0), strand = integer(0),
                      marked = integer(0), unmarked = integer(0), call_marked = integer(0),
                      call_unmarked = integer(0), chain_marked = integer(0),
                      chain_unmarked = integer(0)))
  own <- row_read_counts(fit, calls)
  key <- strand_position_key(calls$chunk, calls$position, calls$strand)
  first <- !duplicated(key)
  sums <- rowsum(cbind(marked = own$marked, unmarked = own$unmarked,
                       call_marked = calls$reads * calls$marked,
                       call_unmarked = calls$reads * !calls$marked,
                       chain_marked = as.integer(calls$marked),
                       chain_unmarked = as.integer(!calls$marked)),
                 match(key, key[first]), reorder = FALSE)
  data.frame(chunk = calls$chunk[first], position = calls$position[first],
             strand = calls$strand[first], marked = as.integer(sums[, 1]),
             unmarked = as.integer(sums[, 2]), call_marked = as.integer(sums[, 3]),
             call_unmarked = as.integer(sums[, 4]), chain_marked = as.integer(sums[, 5]),
             chain_unmarked = as.integer(sums[, 6]))
}

# The reference path of a fit (NULL when unknown): the `ref` argument if
# given, otherwise the file the fit read.
fit_reference <- function(fit, ref) {
  if (!is.null(ref)) return(as_fasta_path(ref, "ref"))
  path <- attr(fit, "files")$ref
  if (is.null(path) || !file.exists(path)) return(NULL)
  path
}

# Sequence context ("CpG", "CHG", "CHH") of a C on the forward strand
# (strand 0) or of the C of the reverse strand opposite a G (strand 1), from
# the reference codes `codes` that start at position `from`; NA where a
# neighbour needed is no base or lies outside the sequence.
sequence_context <- function(position, strand, codes, from) {
  at <- function(p) {
    k <- p - from + 1L
    out <- rep(0L, length(p))
    ok <- k >= 1L & k <= length(codes)
    out[ok] <- codes[k[ok]]
    out
  }
  step <- ifelse(strand == 0L, 1L, -1L)
  n1 <- at(position + step)
  n2 <- at(position + 2L * step)
  # On the reverse strand the neighbours are read complemented: its C is the
  # reference's C (code 1), its G the reference's G (code 2) read backwards.
  c_code <- ifelse(strand == 0L, 2L, 1L)       # the base that makes a CpG / CHG
  h_codes <- function(x, s) ifelse(s == 0L, x %in% c(1L, 3L, 4L), x %in% c(2L, 3L, 4L))
  out <- rep(NA_character_, length(position))
  out[n1 == c_code] <- "CpG"
  h1 <- h_codes(n1, strand)
  out[h1 & n2 == c_code] <- "CHG"
  out[h1 & h_codes(n2, strand)] <- "CHH"
  out
}

# Contexts of the rows of one sequence, reading the reference once over the
# range the rows need.
contexts_on <- function(ref, seqname, position, strand) {
  if (is.null(ref) || !length(position)) return(rep(NA_character_, length(position)))
  from <- max(0L, min(position) - 2L)
  width <- max(position) + 3L - from
  codes <- reference_stretch(ref, seqname, from, width)
  sequence_context(position, strand, codes, from)
}

# Strand counts with seqname and context, per chunk (each chunk's reference
# stretch read once).
strand_table <- function(fit, ref = NULL) {
  ref <- fit_reference(fit, ref)
  counts <- strand_counts(informative_calls(fit), fit)
  chunks <- attr(fit, "chunks")
  counts$seqname <- chunks$seqname[counts$chunk]
  counts$context <- rep(NA_character_, nrow(counts))
  for (i in unique(counts$chunk)) {
    at <- which(counts$chunk == i)
    counts$context[at] <- contexts_on(ref, chunks$seqname[i], counts$position[at],
                                      counts$strand[at])
  }
  counts
}

level_of <- function(m, u) as.numeric(m) / (as.numeric(m) + as.numeric(u))

# The per-strand counts that the site tables sum.
site_count_columns <- c("marked", "unmarked", "call_marked", "call_unmarked", "chain_marked",
                        "chain_unmarked")

# Sums of per-row counts by site. `key` names each row's site (rows of a site
# need not be adjacent), `counts` is a matrix with one column per count (any
# counts, named), `strand` each row's strand (0 forward, 1 reverse). Sites
# come in the order of their first row: `first` marks that row, `site` gives
# every row's site, `sums` the summed counts (one row per site, the columns
# of `counts`), `forward` and `reverse` whether a site has rows of that
# strand.
sum_by_site <- function(key, counts, strand) {
  first <- !duplicated(key)
  site <- match(key, key[first])
  list(first = first, site = site, sums = rowsum(counts, site, reorder = FALSE),
       forward = as.logical(rowsum(as.integer(strand == 0L), site, reorder = FALSE)),
       reverse = as.logical(rowsum(as.integer(strand == 1L), site, reorder = FALSE)))
}

# The columns <prefix>marked, <prefix>unmarked and <prefix>level of a table,
# from the columns of that name in `sums`.
level_columns <- function(sums, prefix = "") {
  m <- sums[, paste0(prefix, "marked")]
  u <- sums[, paste0(prefix, "unmarked")]
  stats::setNames(list(as.integer(m), as.integer(u), level_of(m, u)),
                  paste0(prefix, c("marked", "unmarked", "level")))
}

# A site table from lists of named columns, in the order given.
site_frame <- function(...) {
  do.call(data.frame, c(unlist(list(...), recursive = FALSE), stringsAsFactors = FALSE))
}


#' Methylation per position and per CpG
#'
#' \code{methylation_table()}: one row per position and strand that a read
#' on a chain with an informative call covers, over each chunk's own interval
#' \code{[start, end)} (so reads crossing chunk boundaries are counted once):
#' \code{seqname}, \code{position} (0-based), \code{base} (\code{"C"} for
#' forward chains, \code{"G"} for reverse chains), \code{marked},
#' \code{unmarked}, \code{level} = marked / (marked + unmarked),
#' \code{strand} of the cytosine (\code{"+"} for base C, \code{"-"} for base
#' G), its \code{context} in the reference on that strand (\code{"CpG"},
#' \code{"CHG"}, \code{"CHH"}; \code{NA} where a neighbour is not a base or
#' the reference is unknown), and two further pairs of counts. A position
#' where chains of both strands have calls (as at a heterozygous C/G site)
#' has one row per strand, each with its own context.
#'
#' The counts come in three families, named alike:
#' \describe{
#'   \item{\code{marked}, \code{unmarked}, \code{level}}{the reads, each by
#'     its own base, as a per-CpG extractor counts them: on a forward chain a
#'     read showing C is marked and one showing T unmarked; on a reverse
#'     chain G is marked and A unmarked (reads showing another base, or no
#'     base, count for neither). This needs the fit's per-chain base counts
#'     (settings key \code{base_counts}, on in \code{\link{tova_settings}});
#'     for a fit made without them these columns equal the \code{call_}
#'     columns.}
#'   \item{\code{call_marked}, \code{call_unmarked}, \code{call_level}}{the
#'     reads again, each given the call of its chain: all reads of chains
#'     called marked C (forward) or marked G (reverse), and of chains called
#'     unmarked.}
#'   \item{\code{chain_marked}, \code{chain_unmarked}, \code{chain_level}}{the
#'     chain votes: each chain once with its call at the position.}
#' }
#' Only chain calls of these strand-base pairs make a row, because only
#' they tell the two states apart: on the forward strand a marked and an
#' unmarked G read alike, on the reverse strand a marked and an unmarked C.
#'
#' A chain joins the reads of one copy of one strand, so its call pools their
#' evidence; the chain level is the fraction of chains that are methylated,
#' which counts a one-read chain like a chain of many reads. The read level
#' follows the reads themselves and is the one the files use by default.
#'
#' \code{cpg_table()}: one row per CpG of the reference with informative
#' calls, the two strands merged: \code{seqname}, \code{position} (0-based,
#' of the C on the forward strand; the G is at \code{position + 1}), the
#' summed counts of the three families and their levels, and \code{strands}
#' (\code{"+"}, \code{"-"} or \code{"+-"}: which strands have calls).
#' Positions where chains of both strands have calls (for example at a C/G
#' variant) are left out.
#'
#' \code{cpg_table()} also takes a genome fit: the directory that
#' \code{\link{fit_genome}} wrote (its file \code{cpg.tsv.gz}; all of it,
#' or the CpGs whose C lies in \code{region}) or what
#' \code{\link{read_genome_fit}} returned (its \code{cpg} rows, optionally
#' restricted to \code{region}). The rows are those of \code{cpg_table()}
#' on a fit of the same chunks, in genome order.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}};
#'   for \code{cpg_table()} also a genome run directory or the result of
#'   \code{\link{read_genome_fit}}.
#' @param ref The reference FASTA (path or \code{FaFile}) for the contexts;
#'   by default the one the fit read.
#' @param region For a genome fit, the region whose CpGs to return, as
#'   \code{\link{read_genome_fit}} takes it; \code{NULL} for all.
#' @return A data frame, ordered by sequence, position and strand.
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' head(methylation_table(fit))
#' head(cpg_table(fit))
#' @export
methylation_table <- function(fit, ref = NULL) {
  check_fit(fit)
  s <- strand_table(fit, ref)
  out <- data.frame(seqname = s$seqname, position = as.integer(s$position),
                    base = c("C", "G")[s$strand + 1L], marked = s$marked,
                    unmarked = s$unmarked, level = level_of(s$marked, s$unmarked),
                    strand = strand_symbol(s$strand), context = as.character(s$context),
                    call_marked = s$call_marked, call_unmarked = s$call_unmarked,
                    call_level = level_of(s$call_marked, s$call_unmarked),
                    chain_marked = s$chain_marked, chain_unmarked = s$chain_unmarked,
                    chain_level = level_of(s$chain_marked, s$chain_unmarked),
                    stringsAsFactors = FALSE)
  out <- out[order(out$seqname, out$position, out$strand == "-"), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname methylation_table
#' @export
cpg_table <- function(fit, ref = NULL, region = NULL) {
  if (is_genome_source(fit)) return(genome_cpg_rows(fit, region))
  if (!is.null(region))
    arg_error("region", "is for a genome fit only (a run directory or read_genome_fit())")
  check_fit(fit)
  s <- strand_table(fit, ref)
  # Positions where both strands have calls are left out.
  both <- position_key(s$chunk, s$position)
  both <- both %in% both[duplicated(both)]
  s <- s[!both & !is.na(s$context) & s$context == "CpG", , drop = FALSE]
  s$cpg <- s$position - s$strand
  out <- data.frame(seqname = character(0), position = integer(0), marked = integer(0),
                    unmarked = integer(0), level = numeric(0), call_marked = integer(0),
                    call_unmarked = integer(0), call_level = numeric(0),
                    chain_marked = integer(0), chain_unmarked = integer(0),
                    chain_level = numeric(0), strands = character(0),
                    stringsAsFactors = FALSE)
  if (nrow(s)) {
    s <- s[order(s$seqname, s$cpg, s$strand), , drop = FALSE]
    sites <- sum_by_site(position_key(match(s$seqname, unique(s$seqname)), s$cpg),
                         as.matrix(s[site_count_columns]), s$strand)
    first <- sites$first
    out <- site_frame(list(seqname = s$seqname[first], position = as.integer(s$cpg[first])),
                      level_columns(sites$sums), level_columns(sites$sums, "call_"),
                      level_columns(sites$sums, "chain_"),
                      list(strands = paste0(ifelse(sites$forward, "+", ""),
                                            ifelse(sites$reverse, "-", ""))))
  }
  rownames(out) <- NULL
  out
}

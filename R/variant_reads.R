# The reads' own bases at variant sites with the error probability of each:
# the chunks' reads are read again from the BAM file, laid out as the fit laid
# them out, and matched to the fit read by read.

# The laid-out reads of chunk i (fetch_reads(layout = TRUE)); NULL when they
# cannot be read or are not the reads the fit grouped (another count).
chunk_reads_again <- function(fit, i, settings) {
  bam <- attr(fit, "files")$bam
  chunks <- attr(fit, "chunks")
  if (is.null(bam) || !nzchar(bam) || !file.exists(bam)) return(NULL)
  reads <- tryCatch(.Call(r_Tova_fetch_laid_out_reads, bam, chunks$seqname[i],
                          as.integer(chunks$start[i]), as.integer(chunks$end[i]),
                          unclass(settings)),
                    error = function(e) NULL)
  if (is.null(reads) || length(reads$reads) != length(fit$haplotypes[[i]])) return(NULL)
  reads
}

# One row per read covering each of the given positions of chunk i: position,
# chain (renumbered order), base (code 0 to 4, 0 no base) and error (the
# base's error probability). NULL when the reads read again are not the fit's:
# another count, other reads covering a position, or other base counts of a
# chain there.
chunk_site_bases <- function(fit, i, positions, settings) {
  reads <- chunk_reads_again(fit, i, settings)
  if (is.null(reads)) return(NULL)
  k <- positions - fit$chunks_start[i] + 1L
  if (any(k < 1L | k > length(fit$read_id[[i]]))) return(NULL)
  covering <- fit$read_id[[i]][k]
  id <- as.integer(unlist(covering))
  position <- rep(positions, lengths(covering))
  start <- as.integer(reads$positions)[id + 1L]
  offset <- position - start
  if (any(offset < 0L | offset >= as.integer(reads$lengths)[id + 1L])) return(NULL)
  flat <- cumsum(c(0L, lengths(reads$reads)))[id + 1L] + offset + 1L
  h <- fit$haplotypes[[i]]
  out <- data.frame(position = position, chain = match(h, sort(unique(h)))[id + 1L],
                    base = as.integer(unlist(reads$reads, use.names = FALSE))[flat],
                    error = as.numeric(unlist(reads$quality, use.names = FALSE))[flat])
  # The chains' base counts there must be what these reads show.
  key <- position_key(out$chain, out$position)
  first <- !duplicated(key)
  group <- match(key, key[first])
  counted <- matrix(0L, sum(first), 4L)
  for (b in 1:4) counted[, b] <- tabulate(group[out$base == b], nbins = sum(first))
  if (any(chain_base_counts_at(fit, rep(i, sum(first)), out$chain[first],
                               out$position[first]) != counted))
    return(NULL)
  out
}

# The reads' evidence at the sites (data frame with chunk, position, ref and
# alt base codes; one row per site): one row per read whose own base shows
# the reference or the alternative and whose chain's strand can tell the two
# apart, with site (row of `sites`), alt (TRUE where it shows the
# alternative) and error (its base's error probability). Sites of a chunk
# whose reads cannot be read again are listed in the attribute "unread".
site_read_evidence <- function(fit, sites, settings) {
  rows <- list()
  unread <- integer(0)
  for (i in unique(sites$chunk)) {
    s <- which(sites$chunk == i)
    b <- chunk_site_bases(fit, i, sites$position[s], settings)
    if (is.null(b)) {
      unread <- c(unread, s)
      next
    }
    site <- s[match(b$position, sites$position[s])]
    strand <- chain_strands(fit, i)[b$chain]
    r <- sites$ref[site]
    x <- sites$alt[site]
    telling <- !bisulfite_ambiguous(r, x, strand) & b$base > 0L
    shows_ref <- telling & base_shows(b$base, r, strand)
    shows_alt <- telling & base_shows(b$base, x, strand)
    keep <- shows_ref | shows_alt
    rows[[length(rows) + 1L]] <- data.frame(site = site[keep], alt = shows_alt[keep],
                                            error = b$error[keep])
  }
  out <- if (length(rows)) do.call(rbind, rows)
         else data.frame(site = integer(0), alt = logical(0), error = numeric(0))
  attr(out, "unread") <- sort(unread)
  out
}

# TRUE where a read's own base (code 1 C, 2 G, 3 A, 4 T) shows base x on its
# strand: the base itself, and on the forward strand a T for a C (an
# unmethylated C reads as T), on the reverse strand an A for a G.
base_shows <- function(base, x, strand) {
  base == x | (strand == 0L & x == 1L & base == 4L) | (strand == 1L & x == 2L & base == 3L)
}

# Where the read counts of the methylation tables come from: each read's own
# base on its chain (the fit's "base_counts", made with the settings key
# base_counts), or, for a fit made without it, each read given its chain's
# call.

has_base_counts <- function(fit) !is.null(fit[["base_counts"]])

# The chains' base counts at rows (chunk, chain as the 1-based rank used by
# the tables, position): an integer matrix with columns C, G, A, T, zero where
# the position lies outside the chain's span.
chain_base_counts_at <- function(fit, chunk, chain, position) {
  out <- matrix(0L, length(chunk), 4L, dimnames = list(NULL, c("C", "G", "A", "T")))
  for (i in unique(chunk)) {
    at <- which(chunk == i)
    m <- fit$base_counts[[i]]
    if (!length(m)) next
    rows <- vapply(m, nrow, 0L)
    flat <- do.call(rbind, m)
    base_index <- cumsum(c(0L, rows))[seq_along(m)]
    k <- position[at] - fit$chain_start[[i]][chain[at]]
    ok <- k >= 0L & k < rows[chain[at]]
    out[at[ok], ] <- flat[base_index[chain[at][ok]] + k[ok] + 1L, , drop = FALSE]
  }
  out
}

# The bases that tell a cytosine's two states apart on each strand: on a
# forward chain C (marked) and T (unmarked), on a reverse chain G and A.
marked_base <- function(strand) ifelse(strand == 0L, "C", "G")
unmarked_base <- function(strand) ifelse(strand == 0L, "T", "A")

# Per row of chain calls (chunk, chain, position, strand 0/1): the reads of
# the chain whose own base there reads marked and unmarked.
own_base_counts <- function(fit, calls) {
  b <- chain_base_counts_at(fit, calls$chunk, calls$chain, calls$position)
  n <- nrow(b)
  idx <- function(cols) b[cbind(seq_len(n), match(cols, colnames(b)))]
  list(marked = as.integer(idx(marked_base(calls$strand))),
       unmarked = as.integer(idx(unmarked_base(calls$strand))))
}

# Per informative call (with `reads` and `marked`): the read counts of the
# methylation tables. With base counts each read counts by its own base;
# without, every read of the chain counts with the chain's call.
row_read_counts <- function(fit, calls) {
  if (has_base_counts(fit)) return(own_base_counts(fit, calls))
  list(marked = as.integer(calls$reads * calls$marked),
       unmarked = as.integer(calls$reads * !calls$marked))
}

# Genotype likelihoods of variant sites from the fragments that show either
# allele, and the site quality from them with a prior on variation.

# Chance that a fragment's base is wrong before it was sequenced (library,
# PCR and mapping errors, which base qualities do not measure), added to the
# error of each base quality.
fragment_error <- 0.001

# Prior probability of a heterozygous site (a homozygous alternative one has
# half of it): at a novel site, and at a site where the alternative sequence
# the fit read carries the site's alternative base (a known variant).
het_prior_novel <- 0.001
het_prior_known <- 0.1

# Log-likelihoods l00, l01, l11 per site (1..n) of evidence rows: site, alt
# (TRUE where the fragment shows the alternative), error (the chance its base
# is wrong) and weight (how many fragments the row stands for). A wrong base
# is any of the three others.
fragment_loglik <- function(site, alt, error, weight, n) {
  e <- pmin(error + fragment_error - error * fragment_error, 0.75)
  p_ref <- ifelse(alt, e / 3, 1 - e)
  p_alt <- ifelse(alt, 1 - e, e / 3)
  out <- matrix(0, n, 3L, dimnames = list(NULL, c("l00", "l01", "l11")))
  if (!length(site)) return(out)
  s <- rowsum(weight * cbind(log(p_ref), log((p_ref + p_alt) / 2), log(p_alt)), site,
              reorder = TRUE)
  out[as.integer(rownames(s)), ] <- s
  out
}

# Per site, from the log-likelihoods `ll` (l00, l01, l11) and `known` (TRUE at
# known variants): qual, the phred-scaled posterior probability of 0/0, and
# genotype, the likelier of 0/1 and 1/1 after the prior ("0/1" on a tie).
variant_posterior <- function(ll, known) {
  het <- ifelse(known, het_prior_known, het_prior_novel)
  lp <- cbind(ll[, 1] + log1p(-1.5 * het), ll[, 2] + log(het), ll[, 3] + log(het / 2))
  top <- pmax(lp[, 1], lp[, 2], lp[, 3])
  total <- top + log(exp(lp[, 1] - top) + exp(lp[, 2] - top) + exp(lp[, 3] - top))
  list(qual = round(-10 * (lp[, 1] - total) / log(10), 2),
       genotype = ifelse(lp[, 2] >= lp[, 3], "0/1", "1/1"))
}

# Per site (first rows of the site groups g of site_calls() rows `a`, n
# sites): log-likelihoods from the reads read again with `settings`; where a
# chunk's reads cannot be, from the base counts (each counted read a fragment
# of error 0.01).
site_loglik <- function(fit, a, g, n, settings) {
  first <- match(seq_len(n), g)
  sites <- data.frame(chunk = a$chunk[first], position = a$position[first], ref = a$ref[first],
                      alt = a$alt[first])
  ev <- site_read_evidence(fit, sites, settings)
  ll <- fragment_loglik(ev$site, ev$alt, ev$error, rep(1, nrow(ev)), n)
  unread <- attr(ev, "unread")
  if (length(unread)) {
    rows <- g %in% unread
    counted <- c(a$ref_reads[rows], a$alt_reads[rows])
    site <- rep(g[rows], 2L)
    ll[unread, ] <- fragment_loglik(site, rep(c(FALSE, TRUE), each = sum(rows)),
                                    rep(0.01, length(site)), counted, n)[unread, , drop = FALSE]
  }
  ll
}

# TRUE per site where the alternative sequence the fit read has the site's
# alternative base.
known_variant <- function(fit, chunk, position, alt) {
  path <- attr(fit, "files")$alt
  if (is.null(path) || !nzchar(path) || !file.exists(path)) return(rep(FALSE, length(alt)))
  reference_codes(fit, path, chunk, position) == alt
}

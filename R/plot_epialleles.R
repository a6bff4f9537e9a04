# The epiallele plot: one row per block haplotype and strand (or per chain),
# CpGs as circles filled by the share of methylated reads.

utils::globalVariables(".data")

# A region for plotting: a GRanges of one range, a string "seq:first-last"
# (1-based, closed, as samtools writes regions), or NULL for the planned
# interval of the first chunk with reads. Returns 0-based half-open bounds.
plot_region <- function(fit, region) {
  chunks <- attr(fit, "chunks")
  if (is.null(region)) {
    with_reads <- which(lengths(fit$haplotypes) > 0L)
    i <- if (length(with_reads)) with_reads[1] else 1L
    return(list(seqname = chunks$seqname[i], start = chunks$start[i], end = chunks$end[i]))
  }
  if (is_granges(region)) return(as_region(region, arg = "region"))
  if (is.character(region) && length(region) == 1L && !is.na(region)) {
    m <- regmatches(region, regexec("^(.+):([0-9,]+)-([0-9,]+)$", region))[[1]]
    if (length(m) == 4L) {
      first <- as.numeric(gsub(",", "", m[3]))
      last <- as.numeric(gsub(",", "", m[4]))
      if (first >= 1 && last >= first)
        return(list(seqname = m[2], start = as.integer(first - 1), end = as.integer(last)))
    }
  }
  arg_error("region", paste("must be a GRanges of one range or a string such as",
                            "\"chr1:101-400\" (1-based, closed)"))
}

# The rows of the plot: one per block haplotype and strand when the fit has
# blocks, otherwise one per chain; each chain of the region with its row
# (numbered 1, 2, ... from the top, forward rows first), the row's label and
# its strand panel.
epiallele_rows <- function(fit, ch) {
  blocks <- !is.null(fit[["block"]]) && !is.null(fit[["haplotype"]])
  if (blocks) {
    ch$block <- unlist(fit$block, use.names = FALSE)[ch$index]
    ch$haplotype <- unlist(fit$haplotype, use.names = FALSE)[ch$index]
    ch$group <- paste(ch$block, ch$haplotype, ch$strand)
  } else {
    ch$group <- paste(ch$chunk, ch$chain)
  }
  first <- stats::ave(ch$start, ch$group, FUN = min)
  o <- order(ch$strand != "+", first, if (blocks) ch$block else ch$chunk,
             if (blocks) ch$haplotype else ch$chain, ch$start)
  ch <- ch[o, , drop = FALSE]
  ch$row <- match(ch$group, unique(ch$group))
  reads <- tapply(ch$reads, ch$row, sum)
  name <- if (blocks) {
    sprintf("%d:%s", ch$block, ifelse(is.na(ch$haplotype), "-", ch$haplotype))
  } else {
    sprintf("%d.%d", ch$chunk, ch$chain)
  }
  labels <- sprintf("%s (%d)", name[!duplicated(ch$row)], as.integer(reads))
  ch$panel <- ifelse(ch$strand == "+", "forward", "reverse")
  list(chains = ch, labels = labels, blocks = blocks)
}

# Per row and CpG of the region: the reads of the row's chains that are
# methylated and unmethylated there, each read by its own base (by its
# chain's call for a fit without base counts).
epiallele_cpgs <- function(fit, ref, rows, in_region) {
  calls <- informative_calls(fit)
  empty <- data.frame(row = integer(0), position = integer(0), marked = integer(0),
                      unmarked = integer(0), panel = character(0))
  if (!nrow(calls)) return(empty)
  own <- row_read_counts(fit, calls)
  calls$m <- own$marked
  calls$u <- own$unmarked
  ch <- rows$chains
  calls$row <- ch$row[match(paste(calls$chunk, calls$chain), paste(ch$chunk, ch$chain))]
  chunks <- attr(fit, "chunks")
  calls <- calls[!is.na(calls$row) & in_region(chunks$seqname[calls$chunk], calls$position), ,
                 drop = FALSE]
  if (!nrow(calls)) return(empty)
  calls$context <- NA_character_
  for (i in unique(calls$chunk)) {
    at <- which(calls$chunk == i)
    calls$context[at] <- contexts_on(ref, chunks$seqname[i], calls$position[at],
                                     calls$strand[at])
  }
  calls <- calls[!is.na(calls$context) & calls$context == "CpG", , drop = FALSE]
  if (!nrow(calls)) return(empty)
  calls$cpg <- calls$position - calls$strand
  key <- position_key(calls$row, calls$cpg)
  first <- !duplicated(key)
  sums <- rowsum(cbind(calls$m, calls$u), match(key, key[first]), reorder = FALSE)
  out <- data.frame(row = calls$row[first], position = as.integer(calls$cpg[first]),
                    marked = as.integer(sums[, 1]), unmarked = as.integer(sums[, 2]))
  out <- out[out$marked + out$unmarked > 0L, , drop = FALSE]
  out$panel <- ch$panel[match(out$row, ch$row)]
  out
}

# The base each row shows at the variant sites of the region: with blocks the
# consensus of the row's block haplotype (haplotype_table()), otherwise the
# allele its chain shows.
epiallele_alleles <- function(fit, ref, rows, v, in_region) {
  ch <- rows$chains
  chunks <- attr(fit, "chunks")
  if (!nrow(v)) return(NULL)
  if (rows$blocks) {
    h <- haplotype_table(fit)
    h <- h[paste(h$seqname, h$position) %in% paste(v$seqname, v$position), , drop = FALSE]
    if (!nrow(h)) return(NULL)
    # Every chain of a block haplotype that spans the site shows its base.
    pairs <- merge(h, ch[c("block", "haplotype", "row", "panel", "start", "end")],
                   by = c("block", "haplotype"))
    pairs <- pairs[pairs$start <= pairs$position & pairs$end >= pairs$position &
                     in_region(pairs$seqname, pairs$position), , drop = FALSE]
    pairs <- pairs[!duplicated(paste(pairs$row, pairs$position)), , drop = FALSE]
    if (!nrow(pairs)) return(NULL)
    site <- match(paste(pairs$seqname, pairs$position), paste(v$seqname, v$position))
    allele <- ifelse(pairs$base == v$alt[site], "alternative",
                     ifelse(pairs$base == v$ref[site], "reference", "other"))
    return(data.frame(position = pairs$position, row = pairs$row, panel = pairs$panel,
                      base = pairs$base, allele = allele))
  }
  a <- allele_calls(fit, ref)
  a <- a[paste(chunks$seqname[a$chunk], a$position) %in% paste(v$seqname, v$position) &
           in_region(chunks$seqname[a$chunk], a$position), , drop = FALSE]
  at <- match(paste(a$chunk, a$chain), paste(ch$chunk, ch$chain))
  a <- a[!is.na(at), , drop = FALSE]
  at <- at[!is.na(at)]
  if (!nrow(a)) return(NULL)
  data.frame(position = a$position, row = ch$row[at], panel = ch$panel[at],
             base = c("C", "G", "A", "T")[ifelse(a$allele == 1L, a$alt, a$ref)],
             allele = ifelse(a$allele == 1L, "alternative", "reference"))
}

#' Epiallele plot of a region
#'
#' Draws the reads of a region as a lollipop plot, as epialleles are usually
#' shown. For a fit with haplotype blocks (settings key
#' \code{haplotype_blocks}) there is one row per block haplotype and strand,
#' labelled \code{block:haplotype (reads)} (\code{-} for the haplotype of a
#' block without a heterozygous site); otherwise one row per chain, labelled
#' \code{chunk.chain (reads)}. Rows are grouped by strand (forward above,
#' reverse below) and ordered by start; a grey line spans each of the row's
#' chains. Every CpG of the reference that the row's reads cover is a
#' circle filled by the share of its reads that are methylated there (each
#' read by its own base, as in \code{\link{methylation_table}}): white
#' unmethylated, black methylated. At variant sites
#' (\code{\link{variant_table}}) the base the row shows is written just above
#' the row, coloured by allele, so it does not cover the CpGs beside it.
#' Below, the methylation track: the CpG levels of \code{\link{cpg_table}}
#' on a fixed 0-1 scale, the circles filled the same way. Positions, the
#' title and the axis are 1-based. The chunk plot,
#' \code{\link{plot.tova_fit}}, draws every base instead.
#'
#' @param fit A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param region A GRanges of one range, a string such as
#'   \code{"chr1:101-400"} (1-based, closed), or \code{NULL} for the first
#'   chunk with reads.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read.
#' @param min_qual Smallest variant quality of a site marked.
#' @return A ggplot2 object (print it to draw it).
#' @examples
#' files <- tova_example()
#' fit <- fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
#'                   plan_chunks(files[["bam"]], "chr1", 0, 400, 40))
#' if (requireNamespace("ggplot2", quietly = TRUE))
#'   print(plot_epialleles(fit, "chr1:101-300"))
#' @export
plot_epialleles <- function(fit, region = NULL, ref = NULL, min_qual = 10) {
  need_package("ggplot2", "plot_epialleles")
  check_fit(fit)
  r <- plot_region(fit, region)
  ref <- fit_reference(fit, ref)
  if (is.null(ref))
    arg_error("ref", "is needed: the fit does not say which reference it read")
  title <- sprintf("Epialleles %s:%d-%d", r$seqname, r$start + 1L, r$end)
  in_region <- function(seqname, position) {
    seqname == r$seqname & position >= r$start & position < r$end
  }

  ch <- chains_table(fit)
  ch$index <- seq_len(nrow(ch))
  ch <- ch[ch$seqname == r$seqname & ch$start < r$end & ch$end >= r$start, , drop = FALSE]
  if (!nrow(ch)) {
    return(ggplot2::ggplot() +
             ggplot2::annotate("text", x = 0, y = 0, label = "no chains in this region") +
             ggplot2::labs(title = title) + ggplot2::theme_void())
  }
  rows <- epiallele_rows(fit, ch)
  ch <- rows$chains
  n_rows <- length(rows$labels)
  cg <- epiallele_cpgs(fit, ref, rows, in_region)
  alleles <- epiallele_alleles(fit, ref, rows, variant_table(fit, ref, min_qual = min_qual),
                               in_region)
  track <- cpg_table(fit, ref)
  track <- track[in_region(track$seqname, track$position) & is.finite(track$level), ,
                 drop = FALSE]

  # One y scale for all panels: row k at y = -k, the level track from 0 to
  # `height`, tall enough to read beside many rows.
  height <- max(2.5, 0.35 * n_rows)
  panels <- c("forward", "reverse", "CpG level")
  panel <- function(x) factor(x, levels = panels)
  ch$panel <- panel(ch$panel)
  ch$x0 <- pmax(ch$start, r$start) + 1L
  ch$x1 <- pmin(ch$end, r$end - 1L) + 1L
  cg$panel <- panel(cg$panel)
  cg$level <- cg$marked / (cg$marked + cg$unmarked)
  track_data <- data.frame(position = track$position + 1L, y = height * track$level,
                           level = track$level, panel = panel(rep("CpG level", nrow(track))))
  frame <- data.frame(position = r$start + 1L, y = c(0, height), panel = panel("CpG level"))
  # Each panel gets its own breaks: the level panel reaches down to -0.6
  # only; a row panel gets the rows of its strand within its range.
  n_forward <- sum(!duplicated(ch$row) & ch$panel == "forward")
  breaks <- function(lim) {
    if (lim[1] > -1) return(height * c(0, 0.5, 1))
    k <- seq(max(1, ceiling(-lim[2])), min(n_rows, floor(-lim[1])))
    forward <- -mean(lim) <= n_forward + 0.5
    k <- k[(k <= n_forward) == forward]
    # Beyond about 24 rows only every few rows is labelled, so labels stay legible.
    -k[seq(1L, length(k), by = max(1L, ceiling(n_rows / 24)))]
  }
  labels <- function(b) {
    ifelse(b >= 0, format(round(b / height, 2)), rows$labels[pmax(1, round(-b))])
  }
  # Circles get smaller as the window grows, so neighbouring CpGs stay apart.
  size <- max(0.8, min(2.6, 700 / (r$end - r$start)))

  p <- ggplot2::ggplot() +
    ggplot2::geom_blank(data = frame, ggplot2::aes(x = .data$position, y = .data$y)) +
    ggplot2::geom_segment(data = ch, ggplot2::aes(x = .data$x0, xend = .data$x1,
                                                  y = -.data$row, yend = -.data$row),
                          colour = "grey60", linewidth = 0.4)
  if (nrow(cg))
    p <- p + ggplot2::geom_point(data = cg, ggplot2::aes(x = .data$position + 1L, y = -.data$row,
                                                         fill = .data$level),
                                 shape = 21, size = size, stroke = 0.3, colour = "black")
  if (nrow(track_data))
    p <- p + ggplot2::geom_line(data = track_data, ggplot2::aes(x = .data$position, y = .data$y),
                                colour = "grey40", linewidth = 0.3) +
      ggplot2::geom_point(data = track_data,
                          ggplot2::aes(x = .data$position, y = .data$y, fill = .data$level),
                          shape = 21, size = size * 0.8, stroke = 0.3, colour = "black")
  if (!is.null(alleles) && nrow(alleles)) {
    alleles$panel <- panel(alleles$panel)
    alleles$allele <- factor(alleles$allele, levels = c("reference", "alternative", "other"))
    p <- p + ggplot2::geom_text(data = alleles,
                                ggplot2::aes(x = .data$position + 1L, y = -.data$row + 0.45,
                                             label = .data$base, colour = .data$allele),
                                size = 2.6, fontface = "bold", vjust = 0.5) +
      ggplot2::scale_colour_manual(values = c(reference = "#1b7837", alternative = "#c51b7d",
                                              other = "#e08214"),
                                   name = "variant allele", drop = TRUE)
  }
  p + ggplot2::scale_fill_gradient(low = "white", high = "black", limits = c(0, 1),
                                   name = "methylated\nreads") +
    ggplot2::facet_grid(rows = ggplot2::vars(.data$panel), scales = "free_y", space = "free_y",
                        drop = TRUE) +
    ggplot2::scale_y_continuous(breaks = breaks, labels = labels,
                                expand = ggplot2::expansion(add = 0.6)) +
    ggplot2::scale_x_continuous(limits = c(r$start + 1L, r$end), breaks = function(lim) {
      b <- pretty(lim)
      b[b >= r$start + 1L & b <= r$end]
    }) +
    ggplot2::labs(title = title, x = sprintf("position on %s (1-based)", r$seqname),
                  y = if (rows$blocks) "block:haplotype (reads)" else "chunk.chain (reads)") +
    ggplot2::theme_bw(base_size = 9) +
    ggplot2::theme(panel.grid.minor = ggplot2::element_blank(),
                   panel.grid.major.y = ggplot2::element_blank(),
                   axis.text.y = ggplot2::element_text(size = 6),
                   strip.text.y = ggplot2::element_text(angle = 0),
                   legend.key.size = ggplot2::unit(0.8, "lines"))
}

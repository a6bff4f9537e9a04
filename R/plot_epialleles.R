# The epiallele plot: one row per chain, CpGs as circles filled by state.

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
  arg_error("region", "must be a GRanges of one range or a string such as \"chr1:101-400\" (1-based, closed)")
}

#' Epiallele plot of a region
#'
#' Draws the chains of a fit that overlap a region as a lollipop plot, as
#' epialleles are usually shown: one row per chain, grouped by strand and
#' ordered by start; each CpG of the reference that the chain's reads cover
#' as a circle, filled for a methylated and open for an unmethylated call;
#' at variant sites (\code{\link{variant_table}}) the base the chain shows,
#' coloured by allele. Below, a methylation track: the level of every CpG
#' from reads and from chain votes (\code{\link{cpg_table}}). The chunk plot,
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
  in_region <- function(seqname, position) seqname == r$seqname & position >= r$start &
    position < r$end

  ch <- chains_table(fit)
  ch <- ch[ch$seqname == r$seqname & ch$start < r$end & ch$end >= r$start, , drop = FALSE]
  if (!nrow(ch)) {
    return(ggplot2::ggplot() +
             ggplot2::annotate("text", x = 0, y = 0, label = "no chains in this region") +
             ggplot2::labs(title = title) + ggplot2::theme_void())
  }
  # Rows: forward chains, then reverse ones, each by start.
  ch <- ch[order(ch$strand != "+", ch$start, ch$end), , drop = FALSE]
  ch$panel <- ifelse(ch$strand == "+", "forward chains", "reverse chains")
  ch$row <- stats::ave(seq_len(nrow(ch)), ch$panel, FUN = seq_along)
  ch$x0 <- pmax(ch$start, r$start)
  ch$x1 <- pmin(ch$end + 1L, r$end)
  key <- paste(ch$chunk, ch$chain)

  cg <- chain_cpg_table(fit, ref)
  cg <- cg[in_region(cg$seqname, cg$position) & paste(cg$chunk, cg$chain) %in% key, ,
           drop = FALSE]
  at <- match(paste(cg$chunk, cg$chain), key)
  cg$row <- ch$row[at]
  cg$panel <- ch$panel[at]
  cg$state <- factor(ifelse(cg$marked, "methylated", "unmethylated"),
                     levels = c("methylated", "unmethylated"))

  alleles <- NULL
  v <- variant_table(fit, ref, min_qual = min_qual)
  {
    a <- allele_calls(fit, ref)
    chunks <- attr(fit, "chunks")
    a <- a[paste(chunks$seqname[a$chunk], a$position) %in% paste(v$seqname, v$position) &
             in_region(chunks$seqname[a$chunk], a$position) &
             paste(a$chunk, a$chain) %in% key, , drop = FALSE]
    if (nrow(a)) {
      at <- match(paste(a$chunk, a$chain), key)
      alleles <- data.frame(position = a$position, row = ch$row[at], panel = ch$panel[at],
                            base = c("C", "G", "A", "T")[ifelse(a$allele == 1L, a$alt, a$ref)],
                            allele = factor(ifelse(a$allele == 1L, "alternative", "reference"),
                                            levels = c("reference", "alternative")))
    }
  }

  track <- cpg_table(fit, ref)
  track <- track[in_region(track$seqname, track$position), , drop = FALSE]
  levels_long <- if (nrow(track))
    data.frame(position = rep(track$position, 2), row = c(track$level, track$chain_level),
               votes = factor(rep(c("reads", "chains"), each = nrow(track)),
                              levels = c("reads", "chains")),
               panel = "CpG methylation level")
  panels <- c("forward chains", "reverse chains", "CpG methylation level")
  fix <- function(d) {
    if (!is.null(d) && nrow(d)) d$panel <- factor(d$panel, levels = panels)
    d
  }
  ch <- fix(ch)
  cg <- fix(cg)
  alleles <- fix(alleles)
  levels_long <- fix(levels_long)

  p <- ggplot2::ggplot() +
    ggplot2::geom_segment(data = ch, ggplot2::aes(x = .data$x0, xend = .data$x1 - 1,
                                                  y = .data$row, yend = .data$row),
                          colour = "grey55", linewidth = 0.4)
  if (nrow(cg))
    p <- p + ggplot2::geom_point(data = cg, ggplot2::aes(x = .data$position, y = .data$row,
                                                         fill = .data$state),
                                 shape = 21, size = 2.4, stroke = 0.4, colour = "black") +
      ggplot2::scale_fill_manual(values = c(methylated = "black", unmethylated = "white"),
                                 name = "CpG", drop = FALSE)
  if (!is.null(alleles))
    p <- p + ggplot2::geom_label(data = alleles, ggplot2::aes(x = .data$position, y = .data$row,
                                                              label = .data$base,
                                                              colour = .data$allele),
                                 size = 2.6, label.padding = ggplot2::unit(0.08, "lines"),
                                 fontface = "bold", show.legend = c(colour = TRUE, fill = FALSE)) +
      ggplot2::scale_colour_manual(values = c(reference = "#1b7837", alternative = "#c51b7d"),
                                   name = "variant allele", drop = FALSE)
  if (!is.null(levels_long))
    p <- p + ggplot2::geom_line(data = levels_long,
                                ggplot2::aes(x = .data$position, y = .data$row,
                                             linetype = .data$votes), colour = "grey30") +
      ggplot2::geom_point(data = levels_long,
                          ggplot2::aes(x = .data$position, y = .data$row, shape = .data$votes),
                          size = 1.6) +
      ggplot2::scale_shape_manual(values = c(reads = 1, chains = 16), name = "level from") +
      ggplot2::scale_linetype_manual(values = c(reads = "dotted", chains = "solid"),
                                     name = "level from")
  p + ggplot2::facet_grid(rows = ggplot2::vars(.data$panel), scales = "free_y",
                          drop = TRUE) +
    ggplot2::scale_x_continuous(limits = c(r$start, r$end - 1)) +
    ggplot2::labs(title = title, x = sprintf("position on %s (0-based)", r$seqname),
                  y = NULL) +
    ggplot2::theme_bw() +
    ggplot2::theme(panel.grid.minor = ggplot2::element_blank(),
                   panel.grid.major.y = ggplot2::element_blank())
}

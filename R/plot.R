# The chunk plot: the chains of one chunk as rows, with what carries meaning
# on them (CpG states, variant alleles, read coverage), drawn with ggplot2.

utils::globalVariables(".data")

#' Plot the chains of one chunk
#'
#' Draws the chains of one chunk with ggplot2, one row per chain, forward
#' chains above reverse ones, each group ordered by start. The x axis is the
#' chunk's own interval (1-based positions, as the title's region); a chain
#' reaching past the interval is cut at its edge, with an arrow head there.
#' Along a chain, a solid line marks the positions its reads cover and a
#' dotted one the positions of its span that none of its reads covers (no
#' call). On it:
#' \itemize{
#'   \item every CpG of the reference that the chain calls, as a circle at the
#'     position of the C: filled for a marked (methylated) call, open for an
#'     unmarked one (\code{\link{chain_cpg_table}});
#'   \item at every variant site (\code{\link{variant_table}}, quality at
#'     least \code{min_qual}), a diamond coloured by the allele the chain
#'     shows, reference or alternative; a thin vertical line marks the site,
#'     and the axis on top names its bases (\code{"G>T"}).
#' }
#' The row label names the chain (its number in \code{\link{chains_table}})
#' and its number of reads. Marks keep their size in any width of the
#' figure, so a wide chunk gives closer marks, not a texture.
#'
#' @param x A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param chunk Number of the chunk to draw (1-based).
#' @param main Plot title; by default the chunk and its region.
#' @param legend Draw the legend below the plot.
#' @param ref The reference FASTA (path or \code{FaFile}); by default the one
#'   the fit read. Without one, no CpGs or variants are drawn.
#' @param min_qual Smallest variant quality of a site drawn.
#' @param ... Unused.
#' @return The ggplot2 object, invisibly, after printing it (so the plot is
#'   drawn on the current device, for example \code{\link[grDevices]{png}};
#'   \code{ggplot2::ggsave()} takes the returned object).
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' fit <- fit_chunks(bam, ref, alt, plan_chunks(bam, "chr1", 0, 400, 40))
#' if (requireNamespace("ggplot2", quietly = TRUE)) plot(fit, chunk = 1)
#' @export
plot.tova_fit <- function(x, chunk = 1, main = NULL, legend = TRUE, ref = NULL, min_qual = 10,
                          ...) {
  need_package("ggplot2", "plot")
  chunk <- check_whole(chunk, "chunk", min = 1, max = x$number_of_chunks)
  legend <- check_flag(legend, "legend")
  p <- chunk_plot(x, chunk, main, legend, fit_reference(x, ref), min_qual)
  print(p)
  invisible(p)
}

chunk_plot <- function(fit, chunk, main, legend, ref, min_qual) {
  chunks <- attr(fit, "chunks")
  seqname <- chunks$seqname[chunk]
  from <- chunks$start[chunk]
  to <- chunks$end[chunk] - 1L
  ch <- chains_table(fit)
  ch <- ch[ch$chunk == chunk, , drop = FALSE]
  if (is.null(main))
    main <- sprintf("Chunk %d: %s, %d chain%s of %d reads", chunk,
                    region_string(seqname, from, to + 1L), nrow(ch),
                    if (nrow(ch) == 1L) "" else "s", sum(ch$reads))
  xlab <- sprintf("position on %s (1-based)", seqname)
  x_scale <- ggplot2::scale_x_continuous(expand = c(0, 0))
  zoom <- ggplot2::coord_cartesian(xlim = c(from + 0.5, to + 1.5) + c(-1, 1) * 0.01 * (to - from))
  if (!nrow(ch)) {
    return(ggplot2::ggplot() +
             ggplot2::annotate("text", x = (from + to) / 2 + 1, y = 0,
                               label = "no reads in this chunk") +
             x_scale + zoom + ggplot2::labs(title = main, x = xlab, y = NULL) +
             ggplot2::theme_bw() +
             ggplot2::theme(axis.text.y = ggplot2::element_blank(),
                            axis.ticks.y = ggplot2::element_blank()))
  }
  rows <- chunk_rows(ch, from, to)
  spans <- chunk_spans(fit, chunk, rows, from, to)
  cpgs <- if (!is.null(ref)) chunk_cpgs(fit, ref, chunk, rows, from, to)
  variants <- if (!is.null(ref)) chunk_variants(fit, ref, chunk, rows, from, to, min_qual)
  if (!is.null(variants) && nrow(variants$sites))
    x_scale <- ggplot2::scale_x_continuous(
      expand = c(0, 0),
      sec.axis = ggplot2::dup_axis(breaks = variants$sites$x, labels = variants$sites$label,
                                   name = NULL))

  p <- ggplot2::ggplot()
  if (!is.null(variants) && nrow(variants$sites))
    p <- p + ggplot2::geom_vline(data = variants$sites, ggplot2::aes(xintercept = .data$x),
                                 colour = "grey80", linewidth = 0.3)
  p <- p +
    ggplot2::geom_segment(data = spans,
                          ggplot2::aes(x = .data$x0, xend = .data$x1, y = .data$row,
                                       yend = .data$row, linetype = .data$coverage),
                          colour = "grey35", linewidth = 0.5) +
    ggplot2::scale_linetype_manual(values = c("covered by its reads" = "solid",
                                              "no read (no call)" = "dotted"),
                                   name = "chain", drop = FALSE)
  ends <- rbind(
    data.frame(row = rows$row[rows$cut_left], panel = rows$panel[rows$cut_left],
               x = rep(from + 0.5, sum(rows$cut_left)), dx = rep(-1, sum(rows$cut_left))),
    data.frame(row = rows$row[rows$cut_right], panel = rows$panel[rows$cut_right],
               x = rep(to + 1.5, sum(rows$cut_right)), dx = rep(1, sum(rows$cut_right))))
  if (nrow(ends)) {
    step <- max(1, (to - from) * 0.004)
    p <- p + ggplot2::geom_segment(data = ends,
                                   ggplot2::aes(x = .data$x - .data$dx * step, xend = .data$x,
                                                y = .data$row, yend = .data$row),
                                   colour = "grey35", linewidth = 0.5,
                                   arrow = ggplot2::arrow(length = ggplot2::unit(0.06, "inches"),
                                                          type = "closed"))
  }
  if (!is.null(cpgs) && nrow(cpgs))
    p <- p + ggplot2::geom_point(data = cpgs, ggplot2::aes(x = .data$x, y = .data$row,
                                                           fill = .data$state),
                                 shape = 21, size = 1.9, stroke = 0.35, colour = "black") +
      ggplot2::scale_fill_manual(values = c(marked = "black", unmarked = "white"),
                                 name = "CpG", drop = FALSE,
                                 labels = c(marked = "marked (methylated)",
                                            unmarked = "unmarked"))
  if (!is.null(variants) && nrow(variants$calls))
    p <- p + ggplot2::geom_point(data = variants$calls,
                                 ggplot2::aes(x = .data$x, y = .data$row, colour = .data$allele),
                                 shape = 18, size = 3.2) +
      ggplot2::scale_colour_manual(values = c(reference = "#1b7837", alternative = "#c51b7d"),
                                   name = "variant allele", drop = FALSE)
  p + ggplot2::facet_grid(rows = ggplot2::vars(.data$panel), scales = "free_y", space = "free_y") +
    ggplot2::scale_y_discrete(drop = TRUE, expand = ggplot2::expansion(add = 0.6)) +
    x_scale + zoom +
    ggplot2::labs(title = main, x = xlab, y = NULL) +
    ggplot2::theme_bw() +
    ggplot2::theme(panel.grid.minor = ggplot2::element_blank(),
                   panel.grid.major.y = ggplot2::element_blank(),
                   axis.text.y = ggplot2::element_text(size = if (nrow(rows) > 40) 5 else 7.5),
                   axis.text.x.top = ggplot2::element_text(size = 7, angle = 90, hjust = 0,
                                                           vjust = 0.5),
                   legend.position = if (legend) "bottom" else "none",
                   legend.box = "vertical", legend.margin = ggplot2::margin(0, 0, 0, 0))
}

# One row per chain: forward chains, then reverse ones, each by start; with
# its label and whether its span reaches past the chunk's interval.
chunk_rows <- function(ch, from, to) {
  ch <- ch[order(ch$strand != "+", ch$start, ch$end), , drop = FALSE]
  ch$panel <- factor(ifelse(ch$strand == "+", "forward chains", "reverse chains"),
                     levels = c("forward chains", "reverse chains"))
  ch$key <- paste(ch$chunk, ch$chain)
  ch$label <- sprintf("chain %d: %d read%s", ch$chain, ch$reads, ifelse(ch$reads == 1L, "", "s"))
  # A discrete axis, first chain on top.
  ch$row <- factor(ch$label, levels = rev(ch$label))
  ch$cut_left <- ch$start < from
  ch$cut_right <- ch$end > to
  ch
}

# Runs of positions along each chain inside [from, to], covered by its reads
# or not, as segments (1-based x).
chunk_spans <- function(fit, chunk, rows, from, to) {
  g <- genotype_table(fit)
  g <- g[g$chunk == chunk & g$position >= from & g$position <= to, , drop = FALSE]
  covered <- is.na(g$reads) | g$reads > 0L
  run <- cumsum(c(TRUE, diff(g$chain) != 0L | diff(g$position) != 1L |
                        covered[-1] != covered[-length(covered)]))
  first <- !duplicated(run)
  last <- !duplicated(run, fromLast = TRUE)
  at <- match(paste(chunk, g$chain[first]), rows$key)
  data.frame(row = rows$row[at], panel = rows$panel[at],
                    x0 = g$position[first] + 1 - 0.5, x1 = g$position[last] + 1 + 0.5,
                    coverage = factor(ifelse(covered[first], "covered by its reads",
                                             "no read (no call)"),
                                      levels = c("covered by its reads", "no read (no call)")))
}

# The chain CpG calls of the chunk inside [from, to] (1-based x).
chunk_cpgs <- function(fit, ref, chunk, rows, from, to) {
  cg <- chain_cpg_table(fit, ref)
  cg <- cg[cg$chunk == chunk & cg$position >= from & cg$position <= to, , drop = FALSE]
  at <- match(paste(cg$chunk, cg$chain), rows$key)
  data.frame(x = cg$position + 1, row = rows$row[at], panel = rows$panel[at],
             state = factor(ifelse(cg$marked, "marked", "unmarked"),
                            levels = c("marked", "unmarked")))
}

# Variant sites of the chunk inside [from, to] and the allele each chain
# shows there (1-based x).
chunk_variants <- function(fit, ref, chunk, rows, from, to, min_qual) {
  v <- variant_table(fit, ref, min_qual = min_qual)
  chunks <- attr(fit, "chunks")
  v <- v[v$seqname == chunks$seqname[chunk] & v$position >= from & v$position <= to, ,
         drop = FALSE]
  a <- allele_calls(fit, ref)
  a <- a[a$chunk == chunk & a$position %in% v$position, , drop = FALSE]
  at <- match(paste(a$chunk, a$chain), rows$key)
  list(sites = data.frame(x = v$position + 1, label = sprintf("%s>%s", v$ref, v$alt)),
       calls = data.frame(x = a$position + 1, row = rows$row[at], panel = rows$panel[at],
                          allele = factor(ifelse(a$allele == 1L, "alternative", "reference"),
                                          levels = c("reference", "alternative"))))
}

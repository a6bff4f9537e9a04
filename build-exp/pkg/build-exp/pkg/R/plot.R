# Plain bases in pale tones, marked C and G dark, so that the marked states
# stand out along a chain.
genotype_colours <- c(C = "#9ecae1", G = "#fdd0a2", A = "#c7e9c0", T = "#f7efa0",
                      mC = "#08306b", mG = "#a63603")

#' Plot the chains of one chunk
#'
#' Draws the chains of one chunk as horizontal bars, one per chain, ordered by
#' their start; each position is coloured by the chain's genotype there (pale
#' blue C, pale orange G, pale green A, pale yellow T, dark blue marked C and
#' dark orange marked G, so that marked states stand out; grey where none of
#' the chain's reads covers the position). The chunk's own interval is
#' shaded. An arrow
#' head at the bar's end shows the strand (pointing right for forward chains,
#' left for reverse ones), and the axis label names chain, strand and number
#' of reads. Base graphics; works with any device, for example
#' \code{\link[grDevices]{png}}.
#'
#' @param x A fit from \code{\link{fit_chunks}} or \code{\link{fit_region}}.
#' @param chunk Number of the chunk to draw (1-based).
#' @param main Plot title; by default the chunk and its interval.
#' @param legend Draw a legend of the genotype colours.
#' @param ... Further arguments to \code{\link[graphics]{plot.default}}.
#' @return \code{x}, invisibly.
#' @examples
#' bam <- system.file("extdata", "reads.bam", package = "Tova")
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' alt <- system.file("extdata", "alternative.fa", package = "Tova")
#' fit <- fit_chunks(bam, ref, alt, plan_chunks(bam, "chr1", 0, 400, 40))
#' plot(fit, chunk = 1)
#' @export
plot.tova_fit <- function(x, chunk = 1, main = NULL, legend = TRUE, ...) {
  chunk <- check_whole(chunk, "chunk", min = 1, max = x$number_of_chunks)
  chunks <- attr(x, "chunks")
  if (is.null(main))
    main <- sprintf("Chunk %d: %s:%d-%d", chunk, chunks$seqname[chunk],
                    chunks$start[chunk], chunks$end[chunk])
  chains <- chains_table(x)
  chains <- chains[chains$chunk == chunk, , drop = FALSE]
  if (!nrow(chains)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no reads in this chunk")
    return(invisible(x))
  }
  geno <- genotype_table(x)
  geno <- geno[geno$chunk == chunk, , drop = FALSE]
  chains <- chains[order(chains$start, chains$end), , drop = FALSE]
  row_of <- stats::setNames(seq_len(nrow(chains)), chains$chain)
  n <- nrow(chains)
  xlim <- c(min(chains$start), max(chains$end) + 1)
  old <- graphics::par(mar = c(if (legend) 6.5 else 4, 7, 3, 1), las = 1)
  on.exit(graphics::par(old))
  graphics::plot(NA, xlim = xlim, ylim = c(n + 0.6, 0.4), xlab = "position (0-based)",
                 ylab = "", yaxt = "n", main = main, ...)
  graphics::axis(2, at = seq_len(n), cex.axis = if (n > 25) 0.6 else 0.8,
                 labels = sprintf("%d %s (%d)", chains$chain, chains$strand, chains$reads))
  graphics::mtext("chain, strand (reads)", side = 2, line = 5.5, las = 0)
  graphics::rect(chunks$start[chunk], 0, chunks$end[chunk], n + 1,
                 col = "grey96", border = NA)
  colour <- ifelse(!is.na(geno$reads) & geno$reads == 0L, "grey80",
                   genotype_colours[geno$genotype])
  y <- row_of[as.character(geno$chain)]
  # One rectangle per run of equal colour along a chain.
  run_id <- cumsum(c(TRUE, diff(y) != 0 | colour[-1] != colour[-length(colour)] |
                           diff(geno$position) != 1))
  first <- !duplicated(run_id)
  last <- !duplicated(run_id, fromLast = TRUE)
  h <- 0.35
  graphics::rect(geno$position[first], y[first] - h, geno$position[last] + 1, y[first] + h,
                 col = colour[first], border = NA)
  forward <- chains$strand == "+"
  tip <- ifelse(forward, chains$end + 1, chains$start)
  back <- tip + ifelse(forward, -1, 1) * diff(xlim) * 0.012
  for (r in seq_len(n))
    graphics::polygon(c(back[r], tip[r], back[r]), c(r - h, r, r + h), col = "black",
                      border = NA)
  if (legend) {
    graphics::par(xpd = NA)
    graphics::legend(mean(xlim), graphics::grconvertY(0.01, from = "ndc", to = "user"),
                     xjust = 0.5, yjust = 0, horiz = TRUE, bty = "n", cex = 0.8,
                     fill = c(genotype_colours, "grey80"),
                     legend = c("C", "G", "A", "T", "marked C", "marked G", "no read"))
  }
  invisible(x)
}

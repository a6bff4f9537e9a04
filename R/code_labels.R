# Labels of the two integer code systems: base codes of sequences and reads,
# and genotype codes of fits. The stored values stay integers; these give
# their names, as character vectors or as factors with every level.

# Base codes of read_fasta() and fetch_reads(): 0 is a position without a
# base (N or any other letter, a deletion in a laid-out read).
base_codes <- c(N = 0L, C = 1L, G = 2L, A = 3L, T = 4L)

#' Labels of base codes and genotype codes
#'
#' Tova uses two integer codes. Sequences and reads
#' (\code{\link{read_fasta}}, \code{\link{fetch_reads}}) hold \emph{base
#' codes}; fits and their tables (\code{\link{fit_chunks}},
#' \code{\link{genotype_table}}) hold \emph{genotype codes}, the columns of
#' the read model matrices of \code{\link{tova_settings}}. The same number
#' means different bases in the two:
#'
#' \tabular{rll}{
#'   code \tab base code (\code{base_label()}) \tab genotype code (\code{genotype_label()}) \cr
#'   0 \tab \code{"N"}: no base (N or any other letter; a deletion or gap in
#'     a laid-out read) \tab \code{"C"} \cr
#'   1 \tab \code{"C"} \tab \code{"G"} \cr
#'   2 \tab \code{"G"} \tab \code{"A"} \cr
#'   3 \tab \code{"A"} \tab \code{"T"} \cr
#'   4 \tab \code{"T"} \tab \code{"mC"}: C marked (methylated) \cr
#'   5 \tab (none) \tab \code{"mG"}: G marked (methylated; on the reverse
#'     strand the methylated C of the opposite strand) \cr
#' }
#'
#' Both functions return \code{NA} for a code outside their range. With
#' \code{factor = TRUE} the labels come as a factor whose levels are all
#' labels in code order, so that tables keep labels without counts.
#'
#' @name tova_codes
#' @param code Integer codes: base codes 0 to 4 or genotype codes 0 to 5.
#' @param factor \code{FALSE} (default): a character vector. \code{TRUE}: a
#'   factor with every label as a level, in code order.
#' @return A character vector (or factor) of labels, one per code.
#' @examples
#' base_label(0:4)
#' genotype_label(0:5)
#' ref <- system.file("extdata", "reference.fa", package = "Tova")
#' paste(base_label(read_fasta(ref, "chr1", 0, 10)), collapse = "")
#' table(genotype_label(c(0, 4, 4), factor = TRUE))
NULL

#' @rdname tova_codes
#' @export
base_label <- function(code, factor = FALSE) code_labels(code, base_codes, factor)

#' @rdname tova_codes
#' @export
genotype_label <- function(code, factor = FALSE) code_labels(code, genotype_codes, factor)

code_labels <- function(code, codes, factor) {
  factor <- check_flag(factor, "factor")
  labels <- names(codes)[match(code, codes)]
  if (factor) base::factor(labels, levels = names(codes)) else labels
}

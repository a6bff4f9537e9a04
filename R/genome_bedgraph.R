#' Write the bedGraph of a genome fit from its methylation file
#'
#' \code{\link{fit_genome}} writes \code{methylation.bedGraph.gz} only when
#' asked (\code{bedgraph = TRUE}); this function derives it afterwards from
#' \code{methylation.tsv.gz} of a finished run, line by line. The lines are
#' those the run writes (the decompressed text is byte-identical):
#' \code{seqname}, \code{position}, \code{position + 1}, the level
#' \code{marked / (marked + unmarked)} rounded to 4 digits, one line per C,
#' no track line. The file is bgzip-compressed with its tabix index
#' (\code{.tbi}).
#'
#' @param out_dir Directory of a finished genome fit.
#' @param file Path of the bedGraph to write; by default
#'   \code{methylation.bedGraph.gz} in \code{out_dir}, the name the run
#'   gives it. An existing file is replaced.
#' @return The path of the bedGraph, invisibly.
#' @examples
#' \donttest{
#' if (requireNamespace("BiocParallel", quietly = TRUE) &&
#'     requireNamespace("Rsamtools", quietly = TRUE) &&
#'     requireNamespace("jsonlite", quietly = TRUE)) {
#'   files <- tova_example()
#'   out <- file.path(tempdir(), "tova_genome_bedgraph")
#'   fit_genome(files[["bam"]], files[["ref"]], files[["alt"]], out,
#'              BPPARAM = BiocParallel::SerialParam(), tile_width = 1000)
#'   path <- genome_bedgraph(out)
#'   utils::head(utils::read.delim(path, header = FALSE))
#' }
#' }
#' @export
genome_bedgraph <- function(out_dir, file = NULL) {
  need_package(c("Rsamtools", "jsonlite"), "genome_bedgraph")
  out_dir <- check_string(out_dir, "out_dir")
  manifest <- finished_manifest(out_dir)
  if (as.integer(manifest$format_version) < 3L)
    arg_error("out_dir", "holds a genome fit of an older format, which wrote its bedGraph itself")
  files <- genome_files(out_dir)
  file <- if (is.null(file)) files$bedgraph else path.expand(check_string(file, "file"))
  check_output_target(file)
  part <- partial_name(file)
  on.exit(unlink(c(part, entries_file(part))), add = TRUE)
  .Call(r_Tova_methylation_bedgraph, files$methylation, part, file, part_compression$bedgraph,
        part_layout$bedgraph)
  concatenate_parts(file, NULL, part, index = list(format = "bed"),
                    layout = part_layout$bedgraph)
  invisible(file)
}

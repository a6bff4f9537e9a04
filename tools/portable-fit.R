# The fits that must not depend on how the package was compiled:
#
#   Rscript tools/portable-fit.R simulate SIMDIR
#   R_LIBS=LIB Rscript tools/portable-fit.R fit SIMDIR OUTDIR
#
# "simulate" writes a simulated region of 100 kb at 30x (fixed seed) to SIMDIR;
# "fit" fits the bundled example and that region with the package installed
# in LIB and writes the chains and genotype tables of both to OUTDIR. Two
# builds agree when their OUTDIRs hold the same bytes (make test-portable).

args <- commandArgs(TRUE)
if (length(args) >= 2 && args[1] == "simulate") {
  source(file.path("tools", "simulate_reads.R"))
  invisible(simulate_reads(args[2], seed = 3, length = 100000, reads = 30000))
} else if (length(args) == 3 && args[1] == "fit") {
  outdir <- args[3]
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  fit_files <- function(bam, ref, alt, name) {
    fai <- utils::read.delim(paste0(ref, ".fai"), header = FALSE)
    chunks <- Tova::plan_chunks(bam, as.character(fai[1, 1]), 0, as.integer(fai[1, 2]))
    set.seed(1)
    fit <- Tova::fit_chunks(bam, ref, alt, chunks, settings = Tova::tova_settings(verbose = FALSE),
                            threads = 2)
    write <- function(x, what)
      utils::write.table(x, file.path(outdir, paste0(name, "-", what, ".tsv")), sep = "\t",
                         quote = FALSE, row.names = FALSE)
    write(Tova::chains_table(fit), "chains")
    write(Tova::genotype_table(fit), "genotypes")
  }
  example <- Tova::tova_example()
  fit_files(example[["bam"]], example[["ref"]], example[["alt"]], "example")
  sim <- args[2]
  fit_files(file.path(sim, "reads.bam"), file.path(sim, "reference.fa"),
            file.path(sim, "alternative.fa"), "simulated")
} else {
  stop("usage: portable-fit.R simulate SIMDIR | fit SIMDIR OUTDIR")
}

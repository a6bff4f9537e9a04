# Builds the vignettes of a package source directory with the installed
# package and puts them where R CMD build puts them (inst/doc, beside their
# sources), so that installing the directory installs them and vignette()
# finds them.
#
#   Rscript tools/build-vignette.R PKGDIR
args <- commandArgs(trailingOnly = TRUE)
pkg <- if (length(args)) args[[1]] else "."
built <- tools::buildVignettes(dir = pkg, tangle = TRUE, quiet = TRUE)
v <- tools::pkgVignettes(dir = pkg, output = TRUE, source = TRUE)
if (!length(v$docs)) stop("no vignettes in '", pkg, "'")
doc <- file.path(pkg, "inst", "doc")
dir.create(doc, recursive = TRUE, showWarnings = FALSE)
files <- c(v$docs, v$outputs, unlist(v$sources))
if (!all(file.copy(files, doc, overwrite = TRUE))) stop("could not copy the vignettes to ", doc)
cat(sprintf("build-vignette: %s in %s\n", paste(basename(files), collapse = ", "), doc))

# The one check for the suggested packages a function needs.

# Stops unless every package of `packages` can be loaded, naming the function
# `fun` (without parentheses), what it needs them for (`purpose`, optional)
# and the Debian packages that hold them.
need_package <- function(packages, fun, purpose = NULL) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing))
    stop(sprintf("%s() needs the package%s %s%s; install %s (Debian: %s)", fun,
                 if (length(missing) > 1) "s" else "", paste(missing, collapse = ", "),
                 if (is.null(purpose)) "" else paste0(" ", purpose),
                 if (length(missing) > 1) "them" else "it",
                 paste(debian_package(missing), collapse = " ")), call. = FALSE)
}

debian_package <- function(packages) {
  bioc <- c("BiocParallel", "Rsamtools", "GenomicRanges", "IRanges", "S4Vectors",
            "BiocGenerics", "bsseq", "VariantAnnotation", "rtracklayer")
  ifelse(packages %in% bioc, paste0("r-bioc-", tolower(packages)),
         paste0("r-cran-", tolower(packages)))
}

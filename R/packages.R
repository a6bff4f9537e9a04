# Checks for the suggested packages a function needs.

need_package <- function(pkg, fun) {
  if (!requireNamespace(pkg, quietly = TRUE))
    stop(sprintf("%s() needs the %s package; install it to use this function", fun, pkg),
         call. = FALSE)
}

need_packages <- function(packages, what) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing))
    stop(sprintf("%s needs the package%s %s; install %s (Debian: %s)", what,
                 if (length(missing) > 1) "s" else "", paste(missing, collapse = ", "),
                 if (length(missing) > 1) "them" else "it",
                 paste(debian_package(missing), collapse = " ")), call. = FALSE)
}

debian_package <- function(packages) {
  bioc <- c("BiocParallel", "Rsamtools", "GenomicRanges")
  ifelse(packages %in% bioc, paste0("r-bioc-", tolower(packages)),
         paste0("r-cran-", tolower(packages)))
}

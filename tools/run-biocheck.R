# Runs BiocCheck on the built package tarball, offline, where BiocCheck is
# installed; exits non-zero on an ERROR. Without BiocCheck it says so and
# exits 0, so that `make check` still runs on a machine without it.
#
#   Rscript tools/run-biocheck.R Tova_x.y.z.tar.gz
args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) stop("usage: Rscript tools/run-biocheck.R TARBALL")
if (!requireNamespace("BiocCheck", quietly = TRUE)) {
  cat("check: BiocCheck is not installed (Debian package r-bioc-biocheck); skipped\n")
  quit(status = 0)
}
# No network: the checks that ask Bioconductor's web services are left out,
# and a download that is tried anyway gives up at once.
options(timeout = 5, repos = c(CRAN = "file:///nonexistent"))
res <- BiocCheck::BiocCheck(args[[1]], `no-check-bioc-help` = TRUE, `no-check-remotes` = TRUE,
                            `no-check-deprecated` = TRUE, `quit-with-status` = FALSE)
errors <- if (is.list(res) && !is.null(res$error)) res$error else
  tryCatch(res$get("error"), error = function(e) list())
if (length(errors)) {
  cat(sprintf("check: BiocCheck reported %d ERROR(s)\n", length(errors)))
  quit(status = 1)
}
cat("check: BiocCheck reported no ERROR\n")

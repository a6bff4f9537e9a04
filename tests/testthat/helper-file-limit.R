# A full disk without a full disk: R code run in a fresh R process whose files
# may not grow past `kb` KiB. A write past the limit fails with "File too
# large" (the signal the limit raises is ignored), as a write to a full disk
# fails with "No space left on device".

# Runs `code` (lines of R, the package attached) under the limit and returns
# the value of its last expression.
with_file_size_limit <- function(kb, code) {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("bash")), "bash not found")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(Tova))",
               "result <- local({", code, "})",
               "cat('<<result>>\\n')", "dput(result)"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- sprintf("trap '' XFSZ; ulimit -f %d && exec %s --vanilla %s", as.integer(kb),
                     shQuote(rscript), shQuote(script))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  at <- match("<<result>>", out)
  if (is.na(at)) stop("the limited R process gave no result:\n", paste(out, collapse = "\n"))
  eval(parse(text = out[-seq_len(at)]))
}

# The files left in `dir` (hidden ones too), recursively.
files_in <- function(dir) {
  sort(list.files(dir, all.files = TRUE, no.. = TRUE, recursive = TRUE))
}

# Result files when writing fails: a full disk (a file-size limit stands in
# for it, see helper-file-limit.R), a full device, a directory that cannot be
# written, a target that is no file; and bedGraph files compressed by name.

example_fit <- function() {
  files <- tova_example()
  fit_chunks(files[["bam"]], files[["ref"]], files[["alt"]],
             plan_chunks(files[["bam"]], "chr1", 0, 3000, 100))
}

# Each writer once; `f` makes the path of a file named `name` in the target
# directory. The VCF repeats its rows so that it is larger than the limit.
writer_calls <- c(
  bedgraph = "write_bedgraph(fit, f('m.bedGraph'))",
  bedgraph_gz = "write_bedgraph(fit, f('m.bedGraph.gz'))",
  coverage = "write_coverage(fit, f('m.cov'))",
  vcf = "write_vcf(many_variants, f('v.vcf'))",
  vcf_gz = "write_vcf(many_variants, f('v.vcf.gz'))")
writer_files <- c(bedgraph = "m.bedGraph", bedgraph_gz = "m.bedGraph.gz", coverage = "m.cov",
                  vcf = "v.vcf", vcf_gz = "v.vcf.gz")

test_that("on a full disk every writer stops naming its file and leaves nothing behind", {
  skip_if_not_installed("Rsamtools")
  dir <- tempfile("full")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines("the file of an earlier run", file.path(dir, "m.cov"))
  got <- with_file_size_limit(8, c(
    sprintf("dir <- %s", deparse(dir)),
    "files <- tova_example()",
    "fit <- fit_chunks(files[['bam']], files[['ref']], files[['alt']],",
    "                  plan_chunks(files[['bam']], 'chr1', 0, 3000, 100))",
    "v <- variant_table(fit, min_qual = 0)",
    "many_variants <- v[rep(seq_len(nrow(v)), 100), ]",
    "f <- function(name) file.path(dir, name)",
    "calls <- list(", paste0(names(writer_calls), " = quote(", writer_calls, ")",
                            collapse = ",\n"), ")",
    "lapply(calls, function(call) {",
    "  message <- tryCatch({ eval(call); 'no error' }, error = conditionMessage)",
    "  list(message = message, left = sort(list.files(dir, all.files = TRUE, no.. = TRUE)))",
    "})"))
  for (name in names(writer_calls)) {
    expect_identical(got[[name]]$message,
                     sprintf("cannot write '%s': File too large",
                             file.path(dir, writer_files[[name]])), info = name)
    # An earlier file under the name stays as it was; nothing else is left.
    expect_identical(got[[name]]$left, "m.cov", info = name)
  }
  expect_identical(readLines(file.path(dir, "m.cov")), "the file of an earlier run")
})

test_that("a failed write or close on a full device is an error naming the file", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  full <- function() suppressWarnings(file("/dev/full", open = "w"))
  con <- full()
  expect_error(Tova:::put_lines(rep(strrep("x", 1000), 1e4), con, "/out/m.bedGraph"),
               "cannot write '/out/m.bedGraph': No space left on device", fixed = TRUE)
  try(close(con), silent = TRUE)
  # A small write stays in the buffer; the close reports it.
  con <- full()
  Tova:::put_lines("x", con, "/out/m.bedGraph")
  expect_error(Tova:::close_output(con, "/out/m.bedGraph"),
               "cannot write '/out/m.bedGraph': No space left on device", fixed = TRUE)
})

test_that("a file that cannot be opened, or a target that is no file, is an error naming it", {
  fit <- example_fit()
  v <- variant_table(fit)
  dir <- tempfile("targets")
  dir.create(dir)
  on.exit({
    Sys.chmod(dir, "755")
    unlink(dir, recursive = TRUE)
  })
  blocker <- file.path(dir, "a_file")
  writeLines("x", blocker)
  dir.create(file.path(dir, "a_dir"))
  write_all <- function(f) {
    list(bedgraph = function() write_bedgraph(fit, f("m.bedGraph")),
         bedgraph_gz = function() write_bedgraph(fit, f("m.bedGraph.gz")),
         coverage = function() write_coverage(fit, f("m.cov")),
         vcf = function() write_vcf(v, f("v.vcf")),
         vcf_gz = function() write_vcf(v, f("v.vcf.gz")))
  }
  cases <- list(
    list(f = function(name) file.path(dir, "missing", name), reason = "No such file or directory"),
    list(f = function(name) file.path(blocker, name), reason = "Not a directory"),
    list(f = function(name) file.path(dir, "a_dir"), reason = "it is a directory"))
  for (case in cases) {
    calls <- write_all(case$f)
    if (!requireNamespace("Rsamtools", quietly = TRUE)) calls <- calls[c("bedgraph", "coverage", "vcf")]
    for (name in names(calls)) {
      expect_error(calls[[name]](), sprintf("cannot write '%s': %s", case$f(writer_files[[name]]),
                                            case$reason), fixed = TRUE, info = name)
    }
  }
  expect_identical(files_in(dir), "a_file")
  # A directory without write permission (root writes anyway: skipped).
  ro <- file.path(dir, "a_dir")
  Sys.chmod(ro, "555")
  skip_if(file.access(ro, 2L) == 0L, "write permission is not enforced for this user")
  expect_error(write_bedgraph(fit, file.path(ro, "m.bedGraph")),
               sprintf("cannot write '%s': Permission denied", file.path(ro, "m.bedGraph")),
               fixed = TRUE)
  expect_length(list.files(ro, all.files = TRUE, no.. = TRUE), 0)
})

test_that("write_bedgraph() compresses a .gz name with bgzip and indexes it", {
  skip_if_not_installed("Rsamtools")
  skip_if_not_installed("GenomicRanges")
  fit <- example_fit()
  dir <- tempfile("bedgraph")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  for (track in list("Tova methylation", NULL)) {
    plain <- write_bedgraph(fit, file.path(dir, "m.bedGraph"), track_name = track, counts = TRUE)
    gz <- write_bedgraph(fit, file.path(dir, "m.bedGraph.gz"), track_name = track, counts = TRUE)
    expect_identical(readLines(gz), readLines(plain))  # readLines() reads gzip
    expect_identical(readBin(gz, "raw", 4L), as.raw(c(0x1f, 0x8b, 0x08, 0x04)))  # BGZF
    rows <- Rsamtools::scanTabix(gz, param = GenomicRanges::GRanges("chr1:101-200"))[[1]]
    lines <- readLines(plain)
    data <- lines[!startsWith(lines, "track")]
    start <- as.integer(vapply(strsplit(data, "\t"), `[`, "", 2))
    expect_identical(rows, data[start >= 100 & start < 200])
  }
  expect_identical(files_in(dir), c("m.bedGraph", "m.bedGraph.gz", "m.bedGraph.gz.tbi"))
})

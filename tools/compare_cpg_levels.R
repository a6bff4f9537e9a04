# Compares the CpG levels of a fit (cpg_table()) with those of the
# independent extractor tools/cpg_extractor.R on the same reads and filters.
#
#   R_LIBS=build/Rlib Rscript tools/compare_cpg_levels.R BAM REF ALT SEQ:FIRST-LAST [threads]
#
# ALT may be "-" for none. Fits the region with tova_settings() in chunks of
# about 100 reads and prints, for the read level (each read's own base), the
# chain-call level and the chain-vote level: the CpGs both count, their mean
# levels, the correlation with the extractor's level, the mean difference
# (fit minus extractor), the mean absolute difference and the share of the
# extractor's coverage that the fit counts.

if (!exists("cpg_extract")) {
  local({
    file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
    here <- "tools"
    if (length(file_arg)) here <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
    source(file.path(here, "cpg_extractor.R"), local = globalenv())
  })
}

compare_cpg_levels <- function(bam, ref, alt, seqname, first, last, threads = 2,
                               settings = Tova::tova_settings(verbose = FALSE)) {
  chunks <- Tova::plan_chunks(bam, seqname, first - 1L, last, reads_per_chunk = 100)
  set.seed(1)
  fit <- Tova::fit_chunks(bam, ref, alt, chunks, settings = settings, threads = threads)
  cp <- Tova::cpg_table(fit)
  ex <- cpg_extract(bam, ref, seqname, first, last)
  both <- merge(cp, ex, by = c("seqname", "position"), suffixes = c("", "_x"))
  rows <- lapply(c(reads = "", calls = "call_", chains = "chain_"), function(p) {
    lv <- both[[paste0(p, "level")]]
    ok <- is.finite(lv) & is.finite(both$level_x)
    cov <- both[[paste0(p, "marked")]] + both[[paste0(p, "unmarked")]]
    data.frame(cpgs = sum(ok), mean_level = mean(lv[ok]),
               extractor_mean_level = mean(both$level_x[ok]),
               r = stats::cor(lv[ok], both$level_x[ok]),
               mean_difference = mean(lv[ok] - both$level_x[ok]),
               mean_abs_difference = mean(abs(lv[ok] - both$level_x[ok])),
               coverage_share = sum(cov[ok]) / sum((both$marked_x + both$unmarked_x)[ok]))
  })
  out <- do.call(rbind, rows)
  attr(out, "extractor_cpgs") <- nrow(ex)
  attr(out, "fit_cpgs") <- nrow(cp)
  out
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  m <- regmatches(args[4], regexec("^(.+):([0-9]+)-([0-9]+)$", args[4]))[[1]]
  threads <- if (length(args) >= 5L) as.integer(args[5]) else 2L
  out <- compare_cpg_levels(args[1], args[2], if (args[3] == "-") NULL else args[3], m[2],
                            as.integer(m[3]), as.integer(m[4]), threads)
  cat(sprintf("CpGs: extractor %d, fit %d\n", attr(out, "extractor_cpgs"), attr(out, "fit_cpgs")))
  print(format(out, digits = 5))
}

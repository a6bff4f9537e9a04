# The simulated genome of the whole-genome tests (three sequences, cut into
# seven tiles of 600 bases), one serial fit of it made once per test file,
# and helpers to run and compare genome fits.

tools_dir <- testthat::test_path("..", "..", "tools")

skip_without_genome_tools <- function() {
  skip_if_not(file.exists(file.path(tools_dir, "simulate_genome.R")), "simulator not in this tree")
  skip_if_not(nzchar(Sys.which("samtools")), "samtools not installed")
  for (p in c("BiocParallel", "Rsamtools", "jsonlite", "GenomicRanges"))
    skip_if_not_installed(p)
}

# The genome and one serial fit of it, made once for the whole file.
genome_fixture <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      sim <- new.env()
      sys.source(file.path(tools_dir, "simulate_reads.R"), envir = sim)
      sys.source(file.path(tools_dir, "simulate_genome.R"), envir = sim)
      dir <- tempfile("genome")
      files <- sim$simulate_genome(dir, seed = 11, lengths = c(1500, 1000, 1200),
                                   reads = c(150, 100, 120))
      made <<- list(bam = files$bam, ref = files$reference, alt = files$alternative,
                    dir = dir)
      made$serial <<- run_genome(BiocParallel::SerialParam(), keep_tiles = TRUE)
    }
    made
  }
})

genome_settings <- function(...) tova_settings(max_read_length = 100, ...)

# The chunks fit_genome() plans for a tile of run_genome() (by cost, at most
# 20 reads a chunk).
genome_tile_chunks <- function(g, tile) {
  plan_chunks(g$bam, tile$seqname, tile$start, tile$end, settings = genome_settings(),
              mode = "cost", max_chunk_reads = 20)
}

# With the bedGraph, so that every output is compared between runs.
run_genome <- function(BPPARAM, out = tempfile("genome_fit"), seed = 7, settings = genome_settings(),
                       bedgraph = TRUE, ...) {
  g <- genome_fixture_files()
  if (!is.na(seed)) set.seed(seed)
  fit_genome(g$bam, g$ref, g$alt, out, settings = settings, BPPARAM = BPPARAM,
             tile_width = 600, reads_per_chunk = 20, bedgraph = bedgraph, ...)
  out
}

# The inputs, without the serial fit (which run_genome() makes first).
genome_fixture_files <- function() {
  env <- environment(genome_fixture)
  if (is.null(env$made)) stop("genome_fixture() first")
  env$made
}

output_names <- c("chains.bed.gz", "genotypes.tsv.gz", "methylation.tsv.gz",
                  "methylation.bedGraph.gz", "cpg.tsv.gz")

output_hashes <- function(out) {
  output_hashes_of(out, c(output_names, paste0(output_names, ".tbi")))
}

output_hashes_of <- function(out, names) {
  files <- file.path(out, names)
  stats::setNames(unname(tools::md5sum(files)), basename(files))
}

manifest_tiles <- function(out) jsonlite::fromJSON(file.path(out, "manifest.json"))$tiles

whole_genome <- data.frame(seqname = c("chr1", "chr2", "chr3"), start = 0,
                           end = c(1500, 1000, 1200))


# A copy of the finished run `from` (made with keep_tiles) as a run killed
# before its merge leaves it: the parts and summaries, no merged files, the
# manifest "running".
unmerged_copy <- function(from) {
  out <- tempfile("genome_copy")
  dir.create(out)
  file.copy(list.files(from, full.names = TRUE), out, recursive = TRUE)
  unlink(file.path(out, c(output_names, paste0(output_names, ".tbi"))))
  m <- jsonlite::read_json(file.path(out, "manifest.json"))
  m$state <- "running"
  jsonlite::write_json(m, file.path(out, "manifest.json"), auto_unbox = TRUE, digits = NA)
  out
}

# A copy of the finished run `from` rewritten as a run of format version 1 or
# 2 wrote it, from `now`, its tables over the whole genome: one genotype line
# per chain and position, every column of methylation_table() and of
# cpg_table(), and for version 1 chains with strand and reads in columns 5
# and 6.
old_format_copy <- function(from, now, version) {
  old <- tempfile(sprintf("genome_v%d", version))
  dir.create(old)
  file.copy(list.files(from, full.names = TRUE), old, recursive = TRUE)
  rewrite <- function(name, lines, ...) {
    plain <- file.path(old, sub("[.]gz$", "", name))
    writeLines(lines, plain)
    unlink(file.path(old, c(name, paste0(name, ".tbi"))))
    Rsamtools::bgzip(plain, file.path(old, name))
    Rsamtools::indexTabix(file.path(old, name), ...)
    unlink(plain)
  }
  tsv <- function(t) do.call(paste, c(unname(as.list(t)), sep = "\t"))
  gt <- now$genotypes
  gt <- gt[order(gt$tile, gt$position, as.numeric(sub("^[0-9]+_", "", gt$chain))), ]
  rewrite("genotypes.tsv.gz",
          c("#seqname\tposition\tchain\tcode\treads",
            tsv(gt[c("seqname", "position", "chain", "code", "reads")])),
          seq = 1L, start = 2L, end = 2L, zeroBased = TRUE)
  mt <- now$methylation
  rewrite("methylation.tsv.gz", c(paste0("#", paste(names(mt), collapse = "\t")), tsv(mt)),
          seq = 1L, start = 2L, end = 2L, zeroBased = TRUE)
  cpg <- now$cpg
  rewrite("cpg.tsv.gz", c(paste0("#", paste(names(cpg), collapse = "\t")), tsv(cpg)),
          seq = 1L, start = 2L, end = 2L, zeroBased = TRUE)
  if (version == 1L) {
    lines <- readLines(file.path(old, "chains.bed.gz"))
    cols <- strsplit(lines, "\t")
    rewrite("chains.bed.gz", vapply(cols, function(x) paste(x[-5], collapse = "\t"), ""),
            format = "bed")
  }
  m <- jsonlite::read_json(file.path(old, "manifest.json"))
  m$format_version <- version
  m$methylation_columns <- list(name = as.list(names(mt)),
                                class = as.list(vapply(mt, function(x) class(x)[1], "")))
  jsonlite::write_json(m, file.path(old, "manifest.json"), auto_unbox = TRUE, digits = NA)
  old
}

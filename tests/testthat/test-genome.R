# Whole-genome fits: a simulated genome of three sequences, cut into seven
# tiles, fitted on different BiocParallel back-ends, resumed after lost and
# failed tiles, and read back through the tabix indexes.

test_that("serial, snow and batchtools runs write identical files", {
  skip_without_genome_tools()
  skip_if_not_installed("batchtools")
  g <- genome_fixture()
  expected <- output_hashes(g$serial)
  expect_identical(output_hashes(run_genome(BiocParallel::SnowParam(2))), expected)
  batch <- suppressMessages(run_genome(BiocParallel::BatchtoolsParam(workers = 2, cluster = "socket")))
  expect_identical(output_hashes(batch), expected)
  tiles <- manifest_tiles(g$serial)
  expect_identical(tiles$seqname, rep(c("chr1", "chr2", "chr3"), c(3, 2, 2)))
  expect_identical(tiles$start, c(0L, 500L, 1000L, 0L, 500L, 0L, 600L))
  expect_true(all(tiles$state == "done"))
})

test_that("each tile's rows are those of fit_chunks() on the tile, with unique chain ids", {
  skip_without_genome_tools()
  g <- genome_fixture()
  manifest <- jsonlite::fromJSON(file.path(g$serial, "manifest.json"))
  all <- read_genome_fit(g$serial, whole_genome)
  expect_false(anyDuplicated(all$chains$chain) > 0)
  expect_identical(nrow(all$chains), as.integer(sum(manifest$tiles$chains)))
  expect_identical(all$chains$seqname, sort(all$chains$seqname))
  for (i in seq_len(nrow(manifest$tiles))) {
    tile <- manifest$tiles[i, ]
    set.seed(manifest$seed + i - 1)
    chunks <- genome_tile_chunks(g, tile)
    fit <- fit_chunks(g$bam, g$ref, g$alt, chunks, settings = genome_settings())
    got <- read_genome_fit(g$serial, tile[c("seqname", "start", "end")])

    ct <- chains_table(fit)
    ct$chain_id <- paste0(i, "_", seq_len(nrow(ct)))
    mine <- got$chains[got$chains$tile == i, ]
    rownames(mine) <- NULL
    ct <- ct[order(ct$start, ct$end, seq_len(nrow(ct))), ]
    expect_identical(mine$chain, ct$chain_id)
    expect_identical(mine[c("start", "end", "strand", "reads")],
                     `rownames<-`(ct[c("start", "end", "strand", "reads")], NULL))

    gt <- genotype_table(fit)
    gt <- gt[gt$position >= chunks$start[gt$chunk] & gt$position < chunks$end[gt$chunk], ]
    gt$chain_id <- ct$chain_id[match(paste(gt$chunk, gt$chain), paste(ct$chunk, ct$chain))]
    gt <- gt[order(gt$position, gt$chain_id), ]
    gg <- got$genotypes[order(got$genotypes$position, got$genotypes$chain), ]
    rownames(gg) <- NULL
    expect_identical(gg$chain, gt$chain_id)
    expect_identical(gg[c("position", "code", "genotype", "strand", "reads")],
                     `rownames<-`(gt[c("position", "code", "genotype", "strand", "reads")], NULL))

    expect_equal(got$methylation, methylation_table(fit), tolerance = 1e-14)
  }
})

test_that("tabix queries return the rows of the region", {
  skip_without_genome_tools()
  skip_if_not(nzchar(Sys.which("tabix")), "tabix not installed")
  g <- genome_fixture()
  tabix <- function(file, region, classes = NA) {
    lines <- system2("tabix", c(shQuote(file.path(g$serial, file)), region), stdout = TRUE)
    utils::read.delim(text = lines, header = FALSE, stringsAsFactors = FALSE,
                      colClasses = classes)
  }
  # 1-based closed chr2:591-600 is 0-based [590, 600). Genotypes come one
  # line per chain: its positions [start, end), one code digit per position.
  geno <- tabix("genotypes.tsv.gz", "chr2:591-600",
                c("character", "integer", "integer", "character", "character", "character"))
  expect_true(all(geno$V2 < 600 & geno$V3 > 590))
  expect_identical(nchar(geno$V5), geno$V3 - geno$V2)
  region <- data.frame(seqname = "chr2", start = 590, end = 600)
  back <- read_genome_fit(g$serial, region)
  expect_identical(sum(pmin(geno$V3, 600L) - pmax(geno$V2, 590L)), nrow(back$genotypes))
  expect_setequal(geno$V4, back$genotypes$chain)
  meth <- tabix("methylation.tsv.gz", "chr2:591-600")
  expect_identical(meth$V2, back$methylation$position)
  bed <- tabix("methylation.bedGraph.gz", "chr2:591-600")
  expect_identical(bed$V2, back$methylation$position)
  expect_identical(bed$V3, back$methylation$position + 1L)
  # BED: a chain overlaps position 599 when start <= 599 < end.
  chains <- tabix("chains.bed.gz", "chr2:600-600")
  expect_true(all(chains$V2 <= 599 & chains$V3 > 599))
  all_chains <- read_genome_fit(g$serial, whole_genome)$chains
  expect_setequal(chains$V4, all_chains$chain[all_chains$seqname == "chr2" &
                                                all_chains$start <= 599 & all_chains$end >= 599])
})

test_that("a rerun after a lost tile or a failed tile fits only those and gives the same files", {
  skip_without_genome_tools()
  g <- genome_fixture()
  expected <- output_hashes(g$serial)
  tile_json <- function(out) tools::md5sum(Sys.glob(file.path(out, "tiles", "*.json")))

  # A finished tile whose files are gone and which the manifest lists as
  # unfinished; the merged files are gone too.
  out <- tempfile("genome_lost")
  dir.create(out)
  file.copy(list.files(g$serial, full.names = TRUE), out, recursive = TRUE)
  before <- tile_json(out)
  unlink(Sys.glob(file.path(out, "tiles", "tile_000003.*")))
  unlink(file.path(out, output_names))
  m <- jsonlite::read_json(file.path(out, "manifest.json"))
  m$tiles[[3]]$state <- "pending"
  m$state <- "running"
  jsonlite::write_json(m, file.path(out, "manifest.json"), auto_unbox = TRUE, digits = NA)
  run_genome(BiocParallel::SerialParam(), out = out, seed = NA)
  expect_identical(output_hashes(out), expected)
  after <- tile_json(out)
  expect_identical(after[-3], before[-3])

  # A tile that cannot write its files fails; the others are kept.
  out <- tempfile("genome_failed")
  dir.create(file.path(out, "tiles"), recursive = TRUE)
  blocker <- file.path(out, "tiles", "tile_000002.chains.bgz")
  dir.create(blocker)
  err <- tryCatch(suppressWarnings(run_genome(BiocParallel::SerialParam(), out = out)),
                  error = conditionMessage)
  expect_match(err, "1 of 7 tiles failed; the first is tile 2 (chr1:501-1000)", fixed = TRUE)
  tiles <- manifest_tiles(out)
  expect_identical(tiles$state, c("done", "failed", rep("done", 5)))
  expect_false(file.exists(file.path(out, "chains.bed.gz")))
  expect_error(read_genome_fit(out, whole_genome), "not finished")
  before <- tile_json(out)
  unlink(blocker, recursive = TRUE)
  run_genome(BiocParallel::SerialParam(), out = out, seed = NA)
  expect_identical(output_hashes(out), expected)
  after <- tile_json(out)
  expect_identical(after[names(before)], before)
  expect_true(all(manifest_tiles(out)$state == "done"))
  # Without keep_tiles the parts go once merged; the summaries stay, and a
  # run on the finished directory has nothing to do.
  expect_length(Sys.glob(file.path(out, "tiles", "*.bgz")), 0)
  expect_length(after, 7)
  run_genome(BiocParallel::SerialParam(), out = out, seed = NA)
  expect_identical(output_hashes(out), expected)
  expect_identical(tile_json(out), after)
})

test_that("other settings, inputs or tiles than the manifest records are refused", {
  skip_without_genome_tools()
  g <- genome_fixture()
  out <- g$serial
  expect_error(run_genome(BiocParallel::SerialParam(), out = out,
                          settings = genome_settings(haplo_prior = 0.2)),
               "holds a genome fit with other settings", fixed = TRUE)
  ref_copy <- file.path(tempfile("ref"), "reference.fa")
  dir.create(dirname(ref_copy))
  file.copy(c(g$ref, paste0(g$ref, ".fai")), dirname(ref_copy))
  expect_error(fit_genome(g$bam, ref_copy, g$alt, out, settings = genome_settings(),
                          BPPARAM = BiocParallel::SerialParam(), tile_width = 600,
                          reads_per_chunk = 20),
               "of another `ref`", fixed = TRUE)
  expect_error(fit_genome(g$bam, g$ref, g$alt, out, settings = genome_settings(),
                          BPPARAM = BiocParallel::SerialParam(), tile_width = 500,
                          reads_per_chunk = 20),
               "of other regions, tile_width, chunk_plan or reads_per_chunk", fixed = TRUE)
  # verbose only draws the progress bar, so it may change.
  hashes <- output_hashes(out)
  expect_output(run_genome(BiocParallel::SerialParam(), out = out,
                           settings = genome_settings(verbose = TRUE)), NA)
  expect_identical(output_hashes(out), hashes)
})

test_that("regions come as data frames or GRanges and are checked", {
  skip_without_genome_tools()
  g <- genome_fixture()
  gr <- GenomicRanges::GRanges("chr3", IRanges::IRanges(101, 400))
  a <- run_genome(BiocParallel::SerialParam(), regions = gr)
  b <- run_genome(BiocParallel::SerialParam(),
                  regions = data.frame(seqname = "chr3", start = 100, end = 400))
  expect_identical(output_hashes(a), output_hashes(b))
  tiles <- manifest_tiles(a)
  expect_identical(unlist(tiles[c("start", "end")]), c(start = 100L, end = 400L))
  # A region string reads the same region (1-based, closed).
  expect_identical(read_genome_fit(a, "chr3:101-400"), read_genome_fit(a, gr))
  # A region without reads makes a tile without rows.
  reads <- utils::read.delim(file.path(genome_fixture_files()$dir, "reads.tsv"))
  first <- tapply(reads$position, reads$seqname, min)
  name <- names(first)[first >= 2][1]
  if (!is.na(name)) {
    empty <- data.frame(seqname = name, start = 0, end = first[[name]])
    e <- run_genome(BiocParallel::SerialParam(), regions = empty)
    expect_identical(manifest_tiles(e)$state, "done")
    back <- read_genome_fit(e, empty)
    expect_identical(vapply(back, nrow, 1L), c(chains = 0L, genotypes = 0L, methylation = 0L,
                                                    cpg = 0L))
    expect_identical(names(back$methylation), names(read_genome_fit(a, gr)$methylation))
  }
  # Warnings of the fits are kept per tile and raised once.
  warned <- tempfile("genome_warned")
  expect_warning(run_genome(BiocParallel::SerialParam(), out = warned, regions = gr,
                            settings = genome_settings(reads_hard_limit = 5)),
                 "^fit_genome\\(\\): [0-9]+ warnings from the tiles \\(all in manifest.json\\); first: tile 1 \\(chr3:101-400\\): [0-9]+ reads are covering chunk")
  expect_match(manifest_tiles(warned)$warnings[[1]][1], "exceeds the hard limit", fixed = TRUE)
  # Without an alternative sequence.
  g <- genome_fixture_files()
  none <- tempfile("genome_noalt")
  fit_genome(g$bam, g$ref, NULL, none, regions = gr, settings = genome_settings(),
             BPPARAM = BiocParallel::SerialParam(), tile_width = 600, reads_per_chunk = 20)
  expect_identical(jsonlite::fromJSON(file.path(none, "manifest.json"))$inputs$alt$path, "")
  expect_gt(nrow(read_genome_fit(none, gr)$chains), 0)
  cases <- list(
    list(regions = data.frame(seqname = "chr9", start = 0, end = 10),
         error = "row 1 names 'chr9', which is not a sequence of the header of `bam`"),
    list(regions = data.frame(seqname = "chr1", start = 0, end = 1501),
         error = "`regions` row 1 (chr1:1-1501) ends past the end of sequence 'chr1' (1500 bases in the header of `bam`)"),
    list(regions = data.frame(seqname = c("chr1", "chr1"), start = c(0, 90), end = c(100, 200)),
         error = "has overlapping regions on 'chr1' (chr1:1-100 and chr1:91-200)"),
    list(regions = "chr1:0-100",
         error = "`regions` is the region 'chr1:0-100', which starts at 0: regions are 1-based and closed"),
    list(regions = GenomicRanges::GRanges("chr1:0-100"),
         error = "`regions` is a GRanges that starts at 0 (chr1:0-100)"),
    list(regions = data.frame(seqname = "chr1", start = 10, end = 10),
         error = "row 1 has a start (10) that is not before its end (10)"))
  for (case in cases) {
    expect_error(run_genome(BiocParallel::SerialParam(), regions = case$regions),
                 case$error, fixed = TRUE)
  }
  expect_error(read_genome_fit(a, data.frame(seqname = "chr1", start = 0, end = 10)),
               "names 'chr1', which the genome fit does not hold", fixed = TRUE)
  # Ends up to 2^29 read what the fit holds; past it the region is refused.
  expect_identical(read_genome_fit(a, data.frame(seqname = "chr3", start = 0, end = 2^29)),
                   read_genome_fit(a, gr))
  expect_error(read_genome_fit(a, data.frame(seqname = "chr3", start = 0, end = 2^31 - 1)),
               paste("`region` row 1 ends at 2147483647, past the largest end a tabix index can",
                     "query (536870912); the genome fit holds 'chr3' up to 400"), fixed = TRUE)
})

test_that("the shipped Slurm template renders with and without resources", {
  skip_if_not_installed("brew")
  template <- system.file("batchtools", "slurm.tmpl", package = "Tova")
  render <- function(resources) {
    env <- list2env(list(job.name = "BPJOB", log.file = "/logs/job.log",
                         uri = "/reg/jobs/job.rds", resources = resources))
    out <- utils::capture.output(brew::brew(template, envir = env))
    out[nzchar(out)]
  }
  plain <- render(list())
  expect_identical(plain[1], "#!/bin/bash")
  expect_true(all(c("#SBATCH --time=240", "#SBATCH --cpus-per-task=1",
                    "#SBATCH --mem-per-cpu=4000",
                    "Rscript -e 'batchtools::doJobCollection(\"/reg/jobs/job.rds\")'") %in% plain))
  expect_false(any(grepl("partition", plain[!startsWith(plain, "##")])))
  given <- render(list(walltime = 3600, ncpus = 4, memory = 2000, partition = "long"))
  expect_true(all(c("#SBATCH --time=60", "#SBATCH --cpus-per-task=4", "export OMP_NUM_THREADS=4",
                    "#SBATCH --mem-per-cpu=2000", "#SBATCH --partition=long") %in% given))
})

test_that("an out_dir that cannot be made or written is refused naming the path and the reason", {
  skip_without_genome_tools()
  g <- genome_fixture_files()
  dir <- tempfile("genome_unwritable")
  dir.create(dir)
  on.exit({
    Sys.chmod(dir, "755", use_umask = FALSE)
    unlink(dir, recursive = TRUE)
  })
  blocker <- file.path(dir, "a_file")
  writeLines("x", blocker)
  out <- file.path(blocker, "out")
  expect_error(run_genome(BiocParallel::SerialParam(), out = out),
               sprintf("`out_dir` cannot be created: '%s' (Not a directory)", out), fixed = TRUE)
  Sys.chmod(dir, "555", use_umask = FALSE)
  skip_if(file.access(dir, 2L) == 0L, "write permission is not enforced for this user")
  out <- file.path(dir, "out")
  expect_error(run_genome(BiocParallel::SerialParam(), out = out),
               sprintf("`out_dir` cannot be created: '%s' (Permission denied)", out), fixed = TRUE)
})

test_that("on a full disk the tile writer and the merge stop naming the file, leaving no partial files", {
  skip_without_genome_tools()
  g <- genome_fixture()
  expected <- output_hashes(g$serial)
  partial <- function(out) grep("partial", files_in(out), value = TRUE)

  # A tile's parts do not fit: the writer fails naming its part and leaves
  # no partial files. (The parts are smaller than the run's own files, so
  # the writer is called on its own.)
  out <- tempfile("genome_full")
  err <- with_file_size_limit(1, c(
    sprintf("g <- %s", paste(deparse(g[c("bam", "ref", "alt")]), collapse = "")),
    sprintf("out <- %s", deparse(out)),
    "settings <- tova_settings(max_read_length = 100)",
    "set.seed(7)",
    "chunks <- plan_chunks(g$bam, 'chr1', 0, 500, reads_per_chunk = 20, settings = settings)",
    "fit <- fit_chunks(g$bam, g$ref, g$alt, chunks, settings = settings)",
    "dir.create(file.path(out, 'tiles'), recursive = TRUE)",
    "tile <- list(tile = 1L, seqname = 'chr1', start = 0, end = 500)",
    "tryCatch(Tova:::write_tile_outputs(fit, tile, out), error = conditionMessage)"))
  expect_match(err, "^cannot write '.*tile_000001[.][a-z]+[.]bgz': File too large")
  expect_identical(partial(out), character(0))
  expect_identical(files_in(out), character(0))

  # The parts are there, the merged files do not fit: the merge names the
  # first one it writes, and a rerun with room finishes.
  out <- tempfile("genome_full_merge")
  dir.create(out)
  file.copy(list.files(g$serial, full.names = TRUE), out, recursive = TRUE)
  unlink(file.path(out, c(output_names, paste0(output_names, ".tbi"))))
  m <- jsonlite::read_json(file.path(out, "manifest.json"))
  m$state <- "running"
  jsonlite::write_json(m, file.path(out, "manifest.json"), auto_unbox = TRUE, digits = NA)
  err <- with_file_size_limit(4, c(
    sprintf("out <- %s", deparse(out)),
    "tiles <- jsonlite::fromJSON(file.path(out, 'manifest.json'))$tiles",
    "summaries <- lapply(tiles$tile, function(i) Tova:::read_tile_summary(out, i))",
    "tryCatch(Tova:::merge_genome_outputs(out, tiles, summaries), error = conditionMessage)"))
  expect_match(err, sprintf("^cannot write '%s': File too large",
                            file.path(out, "genotypes.tsv.gz")))
  expect_identical(partial(out), character(0))
  expect_false(any(file.exists(file.path(out, output_names))))
  run_genome(BiocParallel::SerialParam(), out = out, seed = NA)
  expect_identical(output_hashes(out), expected)
})

test_that("chains.bed.gz is BED6 with the reads after it; runs of the old layout still read", {
  skip_without_genome_tools()
  g <- genome_fixture()
  path <- file.path(g$serial, "chains.bed.gz")
  chains <- read_genome_fit(g$serial, whole_genome)$chains
  fields <- strsplit(readLines(path, n = 2)[2], "\t")[[1]]
  expect_length(fields, 7)
  expect_true(fields[6] %in% c("+", "-"))
  expect_identical(as.integer(fields[5]), min(as.integer(fields[7]), 1000L))
  if (requireNamespace("rtracklayer", quietly = TRUE)) {
    bed <- rtracklayer::import(path, format = "bed", extraCols = c(reads = "integer"))
    expect_identical(bed$name, chains$chain)
    expect_identical(as.character(GenomicRanges::strand(bed)), chains$strand)
    expect_identical(GenomicRanges::start(bed) - 1L, chains$start)
    expect_identical(GenomicRanges::end(bed) - 1L, chains$end)
    expect_identical(bed$reads, chains$reads)
    expect_equal(bed$score, pmin(chains$reads, 1000))
  }
  # Runs of format versions 1 and 2 (one genotype line per chain and
  # position, every column of methylation_table(); version 1 also without the
  # BED score) read as the current files do.
  now <- read_genome_fit(g$serial, whole_genome)
  for (version in 1:2) {
    old <- old_format_copy(g$serial, now, version)
    expect_identical(read_genome_fit(old, whole_genome), now, info = version)
    region <- data.frame(seqname = c("chr1", "chr1"), start = c(450, 480), end = c(620, 1100))
    expect_identical(read_genome_fit(old, region), read_genome_fit(g$serial, region),
                     info = version)
  }
})

test_that("a serial run with verbose shows each tile and its chunks, and writes the same files", {
  skip_without_genome_tools()
  g <- genome_fixture()
  msgs <- character(0)
  out <- withCallingHandlers(
    suppressWarnings(utils::capture.output(
      o <- run_genome(BiocParallel::SerialParam(), settings = genome_settings(verbose = TRUE)),
      type = "output")),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_length(msgs, 7)
  expect_match(msgs[1], "^fit_genome\\(\\): tile 1 of 7 \\(chr1:1-500\\), [0-9]+ chunks")
  expect_identical(output_hashes(o), output_hashes(g$serial))
})

test_that("chunks that widen with the depth are part of a run's identity, and off by default", {
  skip_without_genome_tools()
  g <- genome_fixture()
  manifest <- jsonlite::fromJSON(file.path(g$serial, "manifest.json"), simplifyVector = FALSE)
  expect_null(manifest$depth_span)
  wide <- run_genome(BiocParallel::SerialParam(), depth_span = 4)
  manifest <- jsonlite::fromJSON(file.path(wide, "manifest.json"), simplifyVector = FALSE)
  expect_equal(manifest$depth_span, 4)
  expect_error(run_genome(BiocParallel::SerialParam(), out = wide),
               "of other regions, tile_width, chunk_plan or reads_per_chunk", fixed = TRUE)
  expect_error(run_genome(BiocParallel::SerialParam(), depth_span = -1),
               "`depth_span` must be a non-negative number", fixed = TRUE)
})

test_that("fit_genome() plans its tiles by cost unless asked to plan by read count", {
  skip_without_genome_tools()
  genome_fixture()
  g <- genome_fixture_files()
  expect_error(run_genome(BiocParallel::SerialParam(), chunk_plan = "width"),
               "`chunk_plan` must be \"cost\" or \"reads\"", fixed = TRUE)
  # The chunk counts of the run's tiles and the plans made by hand.
  chunk_counts <- function(out, plan) {
    tiles <- jsonlite::fromJSON(file.path(out, "manifest.json"))$tiles
    plans <- lapply(seq_len(nrow(tiles)), function(i) plan(tiles[i, ]))
    list(run = as.integer(tiles$chunks), planned = vapply(plans, nrow, 0L),
         starts = unlist(lapply(plans, function(p) p$start)))
  }
  by_reads <- chunk_counts(run_genome(BiocParallel::SerialParam(), chunk_plan = "reads"),
                           function(tile) plan_chunks(g$bam, tile$seqname, tile$start, tile$end,
                                                      reads_per_chunk = 20))
  by_cost <- chunk_counts(run_genome(BiocParallel::SerialParam()),
                          function(tile) genome_tile_chunks(g, tile))
  expect_identical(by_reads$run, by_reads$planned)
  expect_identical(by_cost$run, by_cost$planned)
  expect_false(identical(by_cost$starts, by_reads$starts))
})

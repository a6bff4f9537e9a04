test_that("tova_settings() builds the ten entries with the types the fit reads", {
  s <- tova_settings()
  expect_identical(names(s)[1:10], c("max_iterations", "fwd_model", "rev_model",
                               "sequence_quality_adjust", "reads_hard_limit", "haplo_prior",
                               "ref_prior", "log_prior", "min_overlap_length", "verbose"))
  for (k in c("max_iterations", "reads_hard_limit", "min_overlap_length"))
    expect_type(s[[k]], "integer")
  for (k in c("sequence_quality_adjust", "haplo_prior", "ref_prior"))
    expect_type(s[[k]], "double")
  expect_type(s$verbose, "logical")
  expect_length(s$log_prior, 2)
  expect_true(all(lengths(s$log_prior) == 15L))
  expect_length(s$fwd_model, 300)
  expect_true(all(vapply(c(s$fwd_model, s$rev_model),
                         function(m) is.double(m) && identical(dim(m), c(4L, 6L)), TRUE)))
  # Numbers given as doubles are coerced, every entry is overridable by name.
  o <- tova_settings(max_iterations = 7, reads_hard_limit = 50, min_overlap_length = 5,
                     haplo_prior = 0.3, verbose = TRUE, max_read_length = 120)
  expect_identical(o$max_iterations, 7L)
  expect_identical(o$reads_hard_limit, 50L)
  expect_identical(o$min_overlap_length, 5L)
  expect_identical(o$haplo_prior, 0.3)
  expect_true(o$verbose)
  expect_length(o$rev_model, 120)
})

test_that("the default read models describe bisulfite conversion per strand", {
  fwd <- tova_settings(conversion_rate = 0.9)$fwd_model[[1]]
  rev <- tova_settings(conversion_rate = 0.9)$rev_model[[1]]
  rows <- c("C", "G", "A", "T")
  # Columns are genotype codes 0..5: C, G, A, T, marked C, marked G.
  col <- function(m, code) stats::setNames(m[, code + 1L], rows)
  expect_equal(col(fwd, 0), c(C = 0.1, G = 0, A = 0, T = 0.9))
  expect_equal(col(fwd, 4), c(C = 1, G = 0, A = 0, T = 0))
  expect_equal(col(fwd, 1), col(fwd, 5))
  expect_equal(col(rev, 1), c(C = 0, G = 0.1, A = 0.9, T = 0))
  expect_equal(col(rev, 5), c(C = 0, G = 1, A = 0, T = 0))
  expect_equal(col(rev, 0), col(rev, 4))
  for (m in list(fwd, rev)) {
    expect_equal(col(m, 2), c(C = 0, G = 0, A = 1, T = 0))
    expect_equal(col(m, 3), c(C = 0, G = 0, A = 0, T = 1))
    expect_equal(unname(colSums(m)), rep(1, 6))
  }
  expect_identical(genotype_label(c(0:5, 9L)), c("C", "G", "A", "T", "mC", "mG", NA))
})

test_that("tova_settings() rejects invalid values, naming the setting", {
  m <- bisulfite_model("forward", 10)
  bad_shape <- m; bad_shape[[3]] <- matrix(0, 6, 4)
  negative <- m; negative[[2]][1, 1] <- -0.1
  cases <- list(
    list(list(max_iterations = 0), "max_iterations"),
    list(list(max_iterations = 2.5), "max_iterations"),
    list(list(max_iterations = "10"), "max_iterations"),
    list(list(reads_hard_limit = 0), "reads_hard_limit"),
    list(list(haplo_prior = 0), "haplo_prior"),
    list(list(haplo_prior = 1), "haplo_prior"),
    list(list(ref_prior = 1.5), "ref_prior"),
    list(list(ref_prior = NA_real_), "ref_prior"),
    list(list(sequence_quality_adjust = -1), "sequence_quality_adjust"),
    list(list(sequence_quality_adjust = 0), "sequence_quality_adjust.*> 0"),
    list(list(min_overlap_length = 0), "min_overlap_length"),
    list(list(verbose = NA), "verbose"),
    list(list(verbose = "yes"), "verbose"),
    list(list(fwd_model = bad_shape, rev_model = m, max_read_length = 10), "fwd_model.*element 3.*4 x 6"),
    list(list(fwd_model = m, rev_model = negative, max_read_length = 10), "rev_model.*element 2.*non-negative"),
    list(list(fwd_model = m, rev_model = m[1:5], max_read_length = 5), "rev_model.*as many"),
    list(list(fwd_model = m, rev_model = m, max_read_length = 20), "fwd_model.*fewer than `max_read_length`"),
    list(list(fwd_model = list(), rev_model = m), "fwd_model"),
    list(list(log_prior = list(rep(0, 15))), "log_prior"),
    list(list(log_prior = list(rep(0, 15), rep(0, 14))), "log_prior"),
    list(list(log_prior = list(rep(0, 15), c(NaN, rep(0, 14)))), "log_prior"),
    list(list(conversion_rate = 1.2), "conversion_rate"),
    list(list(max_read_length = 0), "max_read_length"),
    list(list(max_read_length = 1e9), "max_read_length` must be at most 100000, not 1e\\+09"))
  for (case in cases)
    expect_error(do.call(tova_settings, case[[1]]), paste0("`?", case[[2]]), info = case[[2]])
})

test_that("a hand-edited settings list is validated again by the fit functions", {
  s <- tova_settings()
  s$haplo_prior <- 2
  expect_error(Tova:::validate_settings(s), "`haplo_prior`")
  s <- unclass(tova_settings())
  s$verbose <- NULL
  expect_error(Tova:::validate_settings(s), "`settings` lacks the entry verbose")
  expect_error(Tova:::validate_settings("x"), "`settings`")
  # A plain list in another order comes back complete and in key order.
  s <- unclass(tova_settings(haplo_prior = 0.2))
  v <- Tova:::validate_settings(rev(s))
  expect_identical(names(v), names(s))
  expect_identical(v$haplo_prior, 0.2)
})

test_that("tova_log_prior() prices every non-reference label in a set", {
  lp <- tova_log_prior(mutation_rate = 0.01, alternative_rate = 0.2)
  # Set codes: 1 = {1}, 2 = {2}, 9 = {1, 2}, 8 = {1, 3}, 15 = {1, 2, 3, 4}.
  expect_equal(lp[[1]][c(1, 2, 9, 8, 15)], c(0, log(0.01), log(0.01), log(0.01), 3 * log(0.01)))
  expect_equal(lp[[2]][c(1, 2, 9, 8, 15)],
               c(0, log(0.2), log(0.2), log(0.01), log(0.2) + 2 * log(0.01)))
})

test_that("bisulfite_model() refuses a read length that would exhaust memory", {
  expect_error(bisulfite_model("forward", max_read_length = 1e9),
               "`max_read_length` must be at most 100000, not 1e+09", fixed = TRUE)
  expect_length(bisulfite_model("reverse", max_read_length = 100000), 100000)
})

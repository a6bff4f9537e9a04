# The settings list is read by the fit entry points before any file is
# opened, so these calls fail at the missing key, or past the settings at the
# absent files.

settings_keys_in_order <- c("max_iterations", "fwd_model", "rev_model",
                            "sequence_quality_adjust", "reads_hard_limit", "haplo_prior",
                            "ref_prior", "log_prior", "min_overlap_length", "verbose")

plain_settings <- function() {
  m <- matrix(0, 4, 6)
  m[cbind(c(1, 2, 3, 4, 1, 2), 1:6)] <- 1
  list(max_iterations = 10L, fwd_model = rep(list(m), 5), rev_model = rep(list(m), 5),
       sequence_quality_adjust = 1, reads_hard_limit = 100L, haplo_prior = 0.1,
       ref_prior = 0.99, log_prior = list(-(1:15) + 0, -(16:30) + 0),
       min_overlap_length = 1L, verbose = FALSE)
}

fit_error <- function(settings, bam = "nofile.bam", ref = "noref.fa", alt = "noalt.fa") {
  tryCatch({
    .Call("r_Tova_haplo_fit_filename", bam, ref, alt, "chr1", 0L, 10L, 1L, 10L, settings,
          PACKAGE = "Tova")
    "no error"
  }, error = function(e) conditionMessage(e))
}

test_that("the first missing key in table order is reported", {
  s <- plain_settings()
  expect_identical(fit_error(s[setdiff(names(s), c("fwd_model", "verbose"))]),
                   "Missing configuration parameter : fwd_model")
  for (key in settings_keys_in_order) {
    expect_identical(fit_error(s[setdiff(names(s), key)]),
                     paste0("Missing configuration parameter : ", key))
  }
  expect_identical(fit_error(list()), "Missing configuration parameter : max_iterations")
})

test_that("keys are matched by exact name", {
  s <- plain_settings()
  names(s)[names(s) == "ref_prior"] <- "ref_prio"
  expect_identical(fit_error(s), "Missing configuration parameter : ref_prior")
  s <- plain_settings()
  names(s)[names(s) == "verbose"] <- "Verbose"
  expect_identical(fit_error(s), "Missing configuration parameter : verbose")
})

test_that("another order and extra names get past the settings", {
  s <- plain_settings()
  shuffled <- c(list(extra = "ignored"), rev(s), list(other = 1:3))
  for (settings in list(s, shuffled)) {
    expect_false(startsWith(fit_error(settings), "Missing configuration parameter"))
  }
  expect_identical(fit_error(shuffled), fit_error(s))
})

test_that("a reordered settings list with extra names gives the same fit", {
  bam <- system.file("extdata", "reads.bam", package = "Tova")
  ref <- system.file("extdata", "reference.fa", package = "Tova")
  alt <- system.file("extdata", "alternative.fa", package = "Tova")
  seq_name <- "chr1"
  settings <- unclass(Tova::tova_settings())
  shuffled <- c(list(unused = TRUE), rev(settings), list(max_iteration = 0L))
  fit <- function(s) {
    set.seed(1)
    suppressWarnings(.Call("r_Tova_haplo_fit_filename", bam, ref, alt, seq_name, 0L, 600L,
                           1L, 30L, s, PACKAGE = "Tova"))
  }
  expect_identical(fit(shuffled), fit(settings))
})

test_that("optional settings: defaults filled, checked, unknown names refused", {
  s <- tova_settings()
  expect_identical(s$engine, "fast")
  expect_identical(tova_settings(engine = "plain")$engine, "plain")
  expect_error(tova_settings(engine = "quick"), "setting `engine` must be \"fast\" or \"plain\"",
               fixed = TRUE)
  expect_error(tova_settings(no_such_key = 1), "unknown setting no_such_key", fixed = TRUE)
  # A list of only the ten keys stays a list of only the ten keys.
  ten <- unclass(s)[1:10]
  expect_named(Tova:::validate_settings(ten), names(ten))
})

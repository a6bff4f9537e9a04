locate <- function(pattern, text) .Call("r_Tova_locate", pattern, text, PACKAGE = "Tova")

test_that("locate scans once, without overlaps and without re-examining a mismatch", {
  cases <- list(
    list(c(1L, 2L), c(1L, 2L, 1L, 2L), c(0L, 2L)),
    list(c(1L, 2L), c(1L, 1L, 2L), integer(0)),
    list(c(1L, 1L), c(1L, 1L, 1L), 0L),
    list(3L, c(3L, 0L, 3L, 3L), c(0L, 2L, 3L)),
    list(c(1L, 2L), integer(0), integer(0)),
    list(integer(0), c(1L, 2L), integer(0)),
    list(c(-1L, 0L), c(5L, -7L, NA, 0L), 1L)  # negatives and NA read as 0
  )
  for (case in cases) {
    expect_identical(locate(case[[1]], case[[2]]), case[[3]])
  }
})

test_that("locate rejects values that are not integer vectors with a clear error", {
  expect_error(locate("a", 1:3), "^expected an integer vector$")
  expect_error(locate(1:2, NULL), "^expected an integer vector$")
  expect_error(locate(list(1L), 1:3), "^expected an integer vector$")
  expect_error(locate(c(1, 2), 1:3), "^expected an integer vector$")
  expect_identical(locate(1L, c(2L, 1L)), 1L)  # and the next call works
})

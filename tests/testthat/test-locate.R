locate <- function(pattern, text) .Call("r_Tova_locate", pattern, text, PACKAGE = "Tova")

# The scan itself is tested in C++; here what the R boundary adds: integer
# vectors read as unsigned codes, and the result as 0-based R integers.
test_that("locate reads R integers as codes and returns 0-based starts", {
  expect_identical(locate(c(1L, 2L), c(7L, 1L, 2L, 1L, 2L)), c(1L, 3L))
  expect_identical(locate(c(-1L, 0L), c(5L, -7L, NA, 0L)), 1L)  # negatives and NA read as 0
  expect_identical(locate(integer(0), c(1L, 2L)), integer(0))
  expect_identical(locate(3L, integer(0)), integer(0))
})

test_that("locate rejects values that are not integer vectors with a clear error", {
  expect_error(locate("a", 1:3), "^expected an integer vector$")
  expect_error(locate(1:2, NULL), "^expected an integer vector$")
  expect_error(locate(list(1L), 1:3), "^expected an integer vector$")
  expect_error(locate(c(1, 2), 1:3), "^expected an integer vector$")
  expect_identical(locate(1L, c(2L, 1L)), 1L)  # and the next call works
})

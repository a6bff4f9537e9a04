# The generator state of a genome tile is the one set.seed() gives.

test_that("tile_seed_state() is the state set.seed() makes with R's default generators", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  for (seed in c(1, 42, 123456789, .Machine$integer.max, -1, -2147483647, 0)) {
    set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
    expect_identical(Tova:::tile_seed_state(seed), .Random.seed, info = seed)
  }
  # with_tile_seed() draws from that state and leaves the caller's alone.
  set.seed(7)
  before <- .Random.seed
  drawn <- Tova:::with_tile_seed(99, runif(3))
  expect_identical(.Random.seed, before)
  set.seed(99, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expect_identical(drawn, runif(3))
})

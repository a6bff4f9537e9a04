# Seeds of the tiles: one per tile, from the run's base seed.

genome_tile_seed <- function(seed, tile) {
  as.integer((as.numeric(seed) - 1 + tile - 1) %% .Machine$integer.max + 1)
}

# Evaluates expr with R's generator in the state that set.seed(seed) gives
# with R's default generators (tile_seed_state()), and puts the caller's
# generator and its state back afterwards.
with_tile_seed <- function(seed, expr) {
  env <- globalenv()
  kinds <- RNGkind()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (had_seed) assign(".Random.seed", saved, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  assign(".Random.seed", tile_seed_state(seed), envir = env)
  expr
}

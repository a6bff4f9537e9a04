# The state of R's default generators (Mersenne-Twister, Inversion,
# Rejection) that set.seed(seed) makes, computed here so that package code
# sets the generator by assigning .Random.seed and never reseeds the
# caller's session through set.seed(). R scrambles the seed with the linear
# congruential step 69069 * s + 1 (mod 2^32) fifty times, fills the 624 words
# of the twister with the next 624 steps, and sets the position word to 624
# so that the first draw regenerates the words.
tile_seed_state <- function(seed) {
  step <- function(s) (69069 * s + 1) %% 4294967296
  s <- as.numeric(seed) %% 4294967296
  for (j in seq_len(50)) s <- step(s)
  words <- numeric(625)
  for (j in seq_len(625)) {
    s <- step(s)
    words[j] <- s
  }
  words[1] <- 624
  signed <- ifelse(words >= 2147483648, words - 4294967296, words)
  # 10403: Mersenne-Twister (3) + 100 * Inversion (3) + 10000 * Rejection (1).
  c(10403L, as.integer(signed))
}

# Optional settings keys, beyond the ten that every settings list holds. A
# fit that lacks such a key behaves as it did before the key existed;
# tova_settings() fills each with its `default`, the package's recommended
# value. `check(x)` stops with a message naming the key for a bad value and
# otherwise returns the value coerced to the type the fit reads.
optional_settings <- list(
  # Implementation of the fit: "fast" (default) or "plain", the readable
  # reference implementation; both give identical results.
  engine = list(default = "fast", check = function(x) {
    if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% c("fast", "plain"))
      stop("setting `engine` must be \"fast\" or \"plain\"", call. = FALSE)
    x
  })
)

# The defaults of all optional keys, in registry order.
optional_setting_defaults <- function() {
  lapply(optional_settings, function(entry) entry$default)
}

# The optional entries of a settings list that are present, checked, in
# registry order.
check_optional_settings <- function(settings) {
  keys <- intersect(names(optional_settings), names(settings))
  out <- lapply(keys, function(k) optional_settings[[k]]$check(settings[[k]]))
  names(out) <- keys
  out
}

// locate on arbitrary codes: the first byte sets the pattern length (1..8),
// every further byte is one code (0..4, as base codes are). Each reported
// start must be a true, non-overlapping occurrence, in ascending order.
#include <cstddef>
#include <cstdint>

#include "sequence/locate.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  size_t const m = data[0] % 8 + 1;
  if (size - 1 < m) return 0;
  arma::Col<unsigned int> pattern(m), text(size - 1 - m);
  for (size_t i = 0; i < m; ++i) pattern[i] = data[1 + i] % 5;
  for (size_t i = 0; i < text.n_elem; ++i) text[i] = data[1 + m + i] % 5;

  arma::Col<unsigned int> const starts = locate(pattern, text);
  size_t next_free = 0;
  for (unsigned int s : starts) {
    if (s < next_free || s + m > text.n_elem) __builtin_trap();
    for (size_t k = 0; k < m; ++k)
      if (text[s + k] != pattern[k]) __builtin_trap();
    next_free = s + m;
  }
  // A pattern of one code is found wherever it stands.
  if (m == 1 && starts.n_elem != static_cast<arma::uword>(arma::accu(text == pattern[0])))
    __builtin_trap();
  if (locate(arma::Col<unsigned int>(), text).n_elem != 0) __builtin_trap();
  return 0;
}

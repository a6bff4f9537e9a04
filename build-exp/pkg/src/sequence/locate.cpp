/*
 * Finds the 0-based starts of non-overlapping matches of `pattern` in one pass over `text`.
 */
#include "sequence/locate.h"

#include <vector>

arma::Col<unsigned int> locate(arma::Col<unsigned int> const& pattern,
                               arma::Col<unsigned int> const& text) {
  std::vector<unsigned int> starts;
  arma::uword const m = pattern.n_elem;
  if (m == 0) return arma::Col<unsigned int>();
  arma::uword j = 0;
  for (arma::uword t = 0; t < text.n_elem; ++t) {
    if (text[t] == pattern[j]) {
      if (j + 1 == m) {
        // A two-element match that ends at t = 3 starts at 3 + 1 - 2 = 2.
        starts.push_back(static_cast<unsigned int>(t + 1 - m));
        j = 0;
      } else {
        ++j;
      }
    } else {
      j = 0;
    }
  }
  return arma::Col<unsigned int>(starts);
}

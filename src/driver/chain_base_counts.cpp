// Counting each chain's own read bases, position by position.
#include "driver/chain_base_counts.h"

#include <algorithm>
#include <stdexcept>

arma::field<arma::Mat<int>> chain_base_counts(std::vector<aligned_read> const& reads,
                                              arma::Col<unsigned int> const& chain_of_read,
                                              arma::Col<int> const& first_position,
                                              arma::Col<int> const& last_position) {
  if (first_position.n_elem != last_position.n_elem)
    throw std::invalid_argument("chain_base_counts: chain starts and ends differ in length");
  if (reads.size() < chain_of_read.n_elem)
    throw std::invalid_argument("chain_base_counts: fewer reads than chain labels");
  arma::uword const n_chains = first_position.n_elem;
  arma::field<arma::Mat<int>> counts(n_chains);
  for (arma::uword k = 0; k < n_chains; ++k) {
    // The subtraction is done in long long so that it cannot overflow int. A chain whose end lies
    // before its start gets 0 rows, not a negative number that the cast would turn into a huge
    // one.
    long long const rows =
        std::max(0LL, static_cast<long long>(last_position(k)) - first_position(k) + 1);
    counts(k).zeros(static_cast<arma::uword>(rows), 4);
  }
  for (arma::uword r = 0; r < chain_of_read.n_elem; ++r) {
    unsigned int const k = chain_of_read(r);
    if (k >= n_chains) throw std::invalid_argument("chain_base_counts: a read's chain is unknown");
    aligned_read const& read = reads[r];
    arma::Mat<int>& m = counts(k);
    // Row of the read's first base. With a chain from 100 and a read at 105, shift is 5 and base b
    // = 2 lands in row 7. It is negative for a read that starts before its chain, whose bases are
    // then skipped up to row 0.
    long long const shift = static_cast<long long>(read.position) - first_position(k);
    for (arma::uword b = 0; b < read.bases.n_elem; ++b) {
      char const code = read.bases(b);
      // Leaves codes 1 to 4, so that code - 1 is a valid column.
      if (code < 1 || code > 4) continue;
      long long const row = shift + static_cast<long long>(b);
      if (row < 0 || row >= static_cast<long long>(m.n_rows)) continue;
      ++m(static_cast<arma::uword>(row), static_cast<arma::uword>(code - 1));
    }
  }
  return counts;
}

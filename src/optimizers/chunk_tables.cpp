/*
 * Flattens a chunk's reads into arrays indexed by read number and checks the layout that
 * incremental scoring depends on. A chunk that fails a check is not refused here: well_formed is
 * cleared and the remaining arrays are still filled, so users of the tables must consult that
 * flag.
 */
#include "optimizers/chunk_tables.h"

#include <algorithm>

chunk_tables::chunk_tables(alignment_data const& data)
    : data(data), n_reads(data.n_reads), n_positions(data.chunk_length) {
  for (int s = 0; s < 2; ++s) loglike[s].resize(n_reads);
  start.resize(n_reads);
  end.resize(n_reads);
  length.resize(n_reads);
  for (unsigned int r = 0; r < n_reads; ++r) {
    start[r] = data.read_start(r);
    end[r] = data.read_end(r);
    length[r] = end[r] - start[r] + 1;
    // Keeps a pointer to the matrix's own storage, which Armadillo lays out column by column; the
    // matrices must outlive these tables and not be resized.
    for (int s = 0; s < 2; ++s) loglike[s][r] = data.read_loglike(r, s).memptr();
    // Equal starts are allowed; only a step backwards breaks the order.
    if (r > 0 && start[r] < start[r - 1]) well_formed = false;
    if (start[r] < 0 || end[r] >= n_positions ||
        data.read_loglike(r, 0).n_rows != static_cast<arma::uword>(length[r]) ||
        data.read_loglike(r, 1).n_rows != static_cast<arma::uword>(length[r]) ||
        data.read_loglike(r, 0).n_cols != 6 || data.read_loglike(r, 1).n_cols != 6) {
      well_formed = false;
    }
  }
  base_offset.assign(n_reads + 1, 0);
  for (unsigned int r = 0; r < n_reads; ++r) {
    // Lengths 5 and 3 give offsets 0, 5, 8. Clamping at 0 keeps the offsets from decreasing when a
    // read ends before it starts.
    base_offset[r + 1] = base_offset[r] + static_cast<std::size_t>(std::max(0, length[r]));
  }
  // The list's size is not yet checked at this point, so the shorter of the two bounds the loop.
  int const listed_positions =
      std::min(n_positions, static_cast<int>(data.reads_at_position.n_elem));
  for (int p = 0; p < listed_positions; ++p) {
    max_coverage =
        std::max(max_coverage, static_cast<unsigned int>(data.reads_at_position(p).n_elem));
  }
  // The incremental scores rely on each read covering every position from
  // its start to its end: reads_at_position must list exactly those reads,
  // ascending.
  if (well_formed && data.reads_at_position.n_elem != static_cast<arma::uword>(n_positions)) {
    well_formed = false;
  }
  std::size_t listed = 0;
  for (int p = 0; well_formed && p < n_positions; ++p) {
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    listed += covering.n_elem;
    for (arma::uword j = 0; j < covering.n_elem; ++j) {
      unsigned int const q = covering[j];
      // The test of q against n_reads comes first because start and end are indexed with q next.
      // Strictly ascending numbers also rule out duplicates.
      if (q >= n_reads || start[q] > p || end[q] < p || (j > 0 && covering[j - 1] >= q)) {
        well_formed = false;
        break;
      }
    }
  }
  // Each listed entry is by now a distinct read that covers its position, so equal totals prove
  // that none is absent: reads spanning 0 to 4 and 2 to 4 must give 5 + 3 = 8 entries.
  if (well_formed && listed != base_offset[n_reads]) well_formed = false;
}

// Per-chunk tables that the fast chain search and the fast genotype fit
// both read: every read's span, pointers into its log-likelihood matrices,
// the largest coverage, and whether the alignment data are well formed for
// the incremental code. Built once per chunk and data set.
#ifndef TOVA_CHUNK_TABLES_H
#define TOVA_CHUNK_TABLES_H

#include <cstddef>
#include <vector>

#include "model/alignment_data.h"

struct chunk_tables {
  // Binds data by reference: it must outlive the tables.
  explicit chunk_tables(alignment_data const& data);

  alignment_data const& data;
  unsigned int n_reads = 0;
  int n_positions = 0;
  std::vector<int> start, end, length;    // per read: first and last position, length
  std::vector<double const*> loglike[2];  // per strand and read: column-major length x 6
  // First base of each read in a table of all read bases (n_reads + 1 entries).
  std::vector<std::size_t> base_offset;
  unsigned int max_coverage = 0;  // most reads covering a position
  // Reads in ascending order of start, inside the chunk, with log-likelihood
  // matrices of length x 6 for both strands; one covering list per position
  // listing, ascending, exactly the reads whose span contains it.
  bool well_formed = true;

  // Log-likelihood of read r at position p under genotype g on strand s.
  double read_loglike(unsigned int r, int s, int p, unsigned int g) const {
    return loglike[s][r][static_cast<std::size_t>(p - start[r]) +
                         static_cast<std::size_t>(g) * static_cast<std::size_t>(length[r])];
  }
};

#endif

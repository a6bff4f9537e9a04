// The reads of one chunk by relative position, with the log-likelihood of
// every read base under every genotype for both strands.
#ifndef TOVA_ALIGNMENT_DATA_H
#define TOVA_ALIGNMENT_DATA_H

#include <vector>

#include "model/algorithm_configuration.h"
#include "model/base_loglike_table.h"
#include "sequence/bam_reader.h"
#include "tova_armadillo.h"

// Relative position p is absolute position offset + p. Read-only after
// construction; the optimisers keep a const reference to it.
class alignment_data {
 public:
  // Uses the first min(read_limit, reads.size()) reads, which arrive in
  // ascending order of position. Throws std::runtime_error "No reads" for an
  // empty vector and "Read exceeds max length" for a read longer than
  // config.fwd_model. A `table` built from the same config supplies the
  // log-likelihood rows it holds; the values are the same with or without it.
  alignment_data(algorithm_configuration const& config, std::vector<aligned_read> const& reads,
                 unsigned int read_limit, base_loglike_table const* table = nullptr);

  unsigned int n_reads;
  arma::Col<int> read_start;       // relative position of each read's first base
  arma::Col<int> read_end;         // relative position of each read's last base (inclusive)
  int offset;                      // smallest absolute start among the used reads
  int chunk_length;                // number of relative positions
  arma::Col<char> observed_bases;  // base-set code of the known bases shown at each position
  // (i, s): length(i) x 6 matrix; row z = log-likelihood of read i's z-th base
  // for each genotype code, read i taken from strand s (0 forward, 1 reverse).
  arma::field<arma::Mat<double>> read_loglike;
  // Ascending indices of the reads covering each relative position.
  arma::field<arma::Col<unsigned int>> reads_at_position;
};

#endif

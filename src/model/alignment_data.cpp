#include "model/alignment_data.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sequence/base_codes.h"

namespace {

// Log-likelihood of an unknown base: each of the four bases is equally likely.
double const log_quarter = std::log(0.25);

}  // namespace

alignment_data::alignment_data(algorithm_configuration const& config,
                               std::vector<aligned_read> const& reads, unsigned int read_limit,
                               base_loglike_table const* table)
    : n_reads(std::min<std::size_t>(read_limit, reads.size())) {
  arma::field<arma::Mat<double>> const& fwd_model = config.fwd_model;
  arma::field<arma::Mat<double>> const& rev_model = config.rev_model;
  if (reads.empty()) throw std::runtime_error("No reads");

  // Absolute first and last base of every used read. A read without bases
  // would cover no position; the optimisers assume every read covers one.
  arma::Col<int> abs_start(n_reads);
  arma::Col<int> abs_end(n_reads);
  for (unsigned int i = 0; i < n_reads; ++i) {
    if (reads[i].length == 0) throw std::runtime_error("Read without bases");
    abs_start(i) = reads[i].position;
    abs_end(i) = static_cast<int>(reads[i].position + static_cast<int64_t>(reads[i].length) - 1);
  }

  offset = abs_start.min();
  chunk_length = abs_end.max() - offset + 1;
  read_start = abs_start - offset;
  read_end = abs_end - offset;

  arma::Col<unsigned int> coverage(chunk_length, arma::fill::zeros);
  for (unsigned int i = 0; i < n_reads; ++i) coverage.subvec(read_start(i), read_end(i)) += 1;

  observed_bases.zeros(chunk_length);
  read_loglike.set_size(n_reads, 2);
  reads_at_position.set_size(chunk_length);
  // Next free slot of each position's read list.
  arma::Col<unsigned int> filled(chunk_length, arma::fill::zeros);
  // Every p below lies in [0, chunk_length): the spans were measured above.
  unsigned int* const next_slot = filled.memptr();
  unsigned int const* const depth = coverage.memptr();
  char* const observed = observed_bases.memptr();

  for (unsigned int i = 0; i < n_reads; ++i) {
    aligned_read const& read = reads[i];
    if (read.length > fwd_model.n_elem) throw std::runtime_error("Read exceeds max length");
    arma::Mat<double>& fwd_ll = read_loglike(i, 0);
    arma::Mat<double>& rev_ll = read_loglike(i, 1);
    fwd_ll.set_size(read.length, 6);
    rev_ll.set_size(read.length, 6);
    double* const fwd_column = fwd_ll.memptr();
    double* const rev_column = rev_ll.memptr();
    arma::uword const rows = read.length;

    for (int p = read_start(i); p <= read_end(i); ++p) {
      unsigned int const z = p - read_start(i);
      arma::Col<unsigned int>& covering = reads_at_position(p);
      if (next_slot[p] == 0) covering.set_size(depth[p]);
      covering[next_slot[p]++] = i;

      char const b = read.bases(z);
      double const e = read.epsilon(z);
      double const* fwd_row = nullptr;
      double const* rev_row = nullptr;
      if (b != 0 && table != nullptr) {
        int const slot = table->epsilon_slot(e);
        fwd_row = table->find(0, z, b, slot);
        rev_row = table->find(1, read.length - 1 - z, b, slot);
      }
      if (b == 0) {
        for (int g = 0; g < 6; ++g) {
          fwd_column[g * rows + z] = log_quarter;
          rev_column[g * rows + z] = log_quarter;
        }
      } else if (fwd_row != nullptr && rev_row != nullptr) {
        for (int g = 0; g < 6; ++g) {
          fwd_column[g * rows + z] = fwd_row[g];
          rev_column[g * rows + z] = rev_row[g];
        }
      } else {
        // A sequencing error turns the true base into each other base with
        // equal probability.
        double const q = e * config.sequence_quality_adjust;
        double const a = 1 - q * 1.3333333333333333;
        double const c = q / 3.0;
        fwd_ll.row(z) = arma::log(fwd_model(z).row(b - 1) * a + c);
        rev_ll.row(z) = arma::log(rev_model(read.length - 1 - z).row(b - 1) * a + c);
      }
      observed[p] = base_union(observed[p], b);
    }
  }
}

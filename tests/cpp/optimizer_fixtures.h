// Small chunks for the optimiser tests: a settings record, the alignment data
// built from it, and the chunk's reference and alternative bases.
#ifndef TOVA_TESTS_OPTIMIZER_FIXTURES_H
#define TOVA_TESTS_OPTIMIZER_FIXTURES_H

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/alignment_data.h"
#include "sequence/base_codes.h"
#include "test_config.h"
#include "tova_armadillo.h"

// Owns everything the optimisers keep references to. ref defaults to C at
// every position, alt to no base; tests may overwrite both before building
// an optimiser.
struct test_chunk {
  test_chunk(algorithm_configuration const& settings, std::vector<aligned_read> const& reads)
      : config(settings),
        data(config, reads, config.reads_hard_limit),
        ref(data.chunk_length, arma::fill::value(char(1))),
        alt(data.chunk_length, arma::fill::zeros) {}

  void set_ref(std::string const& letters) { ref = create_bases_vector(letters); }
  void set_alt(std::string const& letters) { alt = create_bases_vector(letters); }

  algorithm_configuration config;
  alignment_data data;
  arma::Col<char> ref;
  arma::Col<char> alt;
};

// The text of the std::runtime_error that f throws, or "no error".
inline std::string runtime_error_text(std::function<void()> const& f) {
  try {
    f();
  } catch (std::runtime_error const& e) {
    return e.what();
  }
  return "no error";
}

inline arma::Col<unsigned int> uvec_of(std::initializer_list<unsigned int> v) {
  return arma::Col<unsigned int>(v);
}

// Random 4 x 6 model matrices, one per read position and strand, with every
// entry at least 0.05 before normalising each column to sum 1; strands differ.
inline void randomise_models(algorithm_configuration& config, std::mt19937& gen) {
  std::uniform_real_distribution<double> entry(0.05, 1.0);
  for (auto* models : {&config.fwd_model, &config.rev_model}) {
    for (unsigned int i = 0; i < models->n_elem; ++i) {
      arma::Mat<double> m(4, 6);
      m.imbue([&] { return entry(gen); });
      m.each_row() /= arma::sum(m, 0);
      (*models)(i) = m;
    }
  }
}

// n reads sorted by start, starts in [0, max_start], lengths in
// [min_len, max_len], random bases (about one in twenty unknown) and error
// probabilities in [0.001, 0.2].
inline std::vector<aligned_read> random_reads(std::mt19937& gen, unsigned int n, int max_start,
                                              int min_len, int max_len) {
  std::uniform_int_distribution<int> start(0, max_start);
  std::uniform_int_distribution<int> length(min_len, max_len);
  std::uniform_int_distribution<int> letter(0, 19);
  std::uniform_real_distribution<double> eps(0.001, 0.2);
  std::vector<int> starts(n);
  for (auto& s : starts) s = start(gen);
  std::sort(starts.begin(), starts.end());
  std::vector<aligned_read> reads;
  for (int s : starts) {
    std::string letters(length(gen), 'N');
    for (auto& c : letters) {
      int const k = letter(gen);
      c = k < 19 ? "ACGT"[k % 4] : 'N';
    }
    aligned_read read = make_test_read(s, letters);
    read.epsilon.imbue([&] { return eps(gen); });
    reads.push_back(read);
  }
  return reads;
}

// Random base codes 0..4 for a chunk's positions; zero_weight in [0, 1] is
// the chance of "no base".
inline arma::Col<char> random_bases(std::mt19937& gen, int length, double zero_weight) {
  std::bernoulli_distribution none(zero_weight);
  std::uniform_int_distribution<int> base(1, 4);
  arma::Col<char> bases(length);
  for (int p = 0; p < length; ++p) bases(p) = none(gen) ? 0 : static_cast<char>(base(gen));
  return bases;
}

#endif

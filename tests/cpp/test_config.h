// Settings and reads for C++ tests of the model and the optimisers.
#ifndef TOVA_TEST_CONFIG_H
#define TOVA_TEST_CONFIG_H

#include <string>

#include "model/algorithm_configuration.h"
#include "sequence/bam_reader.h"
#include "tova_armadillo.h"

// Settings with identity-like models of max_read_length positions on both
// strands: genotype g shows base (g mod 4) + 1 with probability 1, so columns
// 0..3 show C, G, A, T and columns 4, 5 show C, G again. Other settings:
// max_iterations 100, sequence_quality_adjust 1, reads_hard_limit 1000,
// haplo_prior 0.5, ref_prior 0.9, log_prior two vectors of 15 with entry k
// equal to -(k + 1) and -(k + 16), min_overlap_length 1, verbose false.
algorithm_configuration make_test_config(unsigned int max_read_length);

// As make_test_config, with bisulfite-like models: on the forward strand
// genotype 0 (C, converted) shows T and genotype 4 (C, protected) shows C; on
// the reverse strand genotype 1 (G, converted) shows A and genotype 5 shows G.
// The other columns show their own base.
algorithm_configuration make_bisulfite_test_config(unsigned int max_read_length);

// One model matrix (4 x 6) where column g shows base shown(g) (1..4).
arma::Mat<double> make_model_matrix(int const (&shown)[6]);

// A read at absolute `position` with the bases of `letters` (A, C, G, T; any
// other letter is no base) and the same error probability for every base.
aligned_read make_test_read(int position, std::string const& letters, double epsilon = 0.01);

#endif

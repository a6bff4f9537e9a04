// Read models for the chain search that tolerate reads of one chain
// differing in the marked state of a C or G (cells of one haplotype need not
// share their methylation).
#ifndef TOVA_MARK_TOLERANCE_H
#define TOVA_MARK_TOLERANCE_H

#include "model/algorithm_configuration.h"
#include "tova_armadillo.h"

// Each matrix with its columns of the two C states (0, 4) and of the two G
// states (1, 5) mixed: new column 0 = (1 - t) * column 0 + t * column 4, new
// column 4 = (1 - t) * column 4 + t * column 0, likewise 1 and 5. So a read
// of the other state costs log(t) instead of its conversion error. Matrices
// with fewer than 6 columns are left as they are.
arma::field<arma::Mat<double>> mix_marked_states(arma::field<arma::Mat<double>> const& model,
                                                 double t);

// A copy of `config` whose two read models are mixed with
// config.options.chain_mark_tolerance.
algorithm_configuration mark_tolerant_configuration(algorithm_configuration const& config);

#endif

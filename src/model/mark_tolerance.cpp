/*
 * Blends column pairs 0/4 and 1/5 of the read-model matrices and swaps the blends into a copied
 * configuration, so the caller's own models stay unmixed.
 */
#include "model/mark_tolerance.h"

arma::field<arma::Mat<double>> mix_marked_states(arma::field<arma::Mat<double>> const& model,
                                                 double t) {
  arma::field<arma::Mat<double>> mixed(model.n_rows, model.n_cols);
  for (arma::uword k = 0; k < model.n_elem; ++k) {
    arma::Mat<double> const& m = model(k);
    mixed(k) = m;
    if (m.n_cols < 6) continue;
    for (arma::uword first : {0u, 1u}) {
      arma::uword const second = first + 4;
      // Both assignments read the unmixed m, so the second does not pick up the first's result.
      // With t = 0.1, entries 0.99 and 0.01 become 0.892 and 0.108.
      mixed(k).col(first) = (1 - t) * m.col(first) + t * m.col(second);
      mixed(k).col(second) = (1 - t) * m.col(second) + t * m.col(first);
    }
  }
  return mixed;
}

algorithm_configuration mark_tolerant_configuration(algorithm_configuration const& config) {
  algorithm_configuration tolerant = config;
  double const t = config.options.chain_mark_tolerance;
  tolerant.fwd_model = mix_marked_states(config.fwd_model, t);
  tolerant.rev_model = mix_marked_states(config.rev_model, t);
  return tolerant;
}

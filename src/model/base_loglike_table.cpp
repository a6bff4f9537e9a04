/*
 * Fills the table in an order that matters: first the distinct error probabilities of the 256
 * quality bytes, then the distinct models of each strand, and last six logarithms for each model,
 * base and probability. The constructor already calls epsilon_slot while it fills the hash, so
 * both hash arrays must start zeroed. The row formula and its index are repeated in alignment_data
 * and `find`, and have to change together.
 */
#include "model/base_loglike_table.h"

#include <cstring>

#include "sequence/base_codes.h"

namespace {

// Distinct models kept per strand; read models are usually one matrix
// repeated for every read position, and a table beyond this would cost more
// memory than the logarithms it saves.
constexpr unsigned int max_distinct_models = 64;

uint64_t bits_of(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Compares bits, not values: 0.0 and -0.0 count as different, which at worst keeps a model twice.
bool same_matrix(arma::Mat<double> const& x, arma::Mat<double> const& y) {
  return x.n_rows == y.n_rows && x.n_cols == y.n_cols &&
         std::memcmp(x.memptr(), y.memptr(), x.n_elem * sizeof(double)) == 0;
}

// The id of each model among the distinct ones (first occurrence order), -1
// for a model the table cannot hold.
std::vector<int> distinct_models(arma::field<arma::Mat<double>> const& models,
                                 std::vector<unsigned int>& representatives) {
  std::vector<int> id(models.n_elem, -1);
  for (arma::uword m = 0; m < models.n_elem; ++m) {
    arma::Mat<double> const& model = models(m);
    if (model.n_rows < 4 || model.n_cols != 6) continue;
    // Shortcut for runs of equal models, which avoids the search through all representatives.
    if (m > 0 && id[m - 1] >= 0 && same_matrix(model, models(m - 1))) {
      id[m] = id[m - 1];
      continue;
    }
    for (std::size_t k = 0; k < representatives.size() && id[m] < 0; ++k) {
      if (same_matrix(model, models(representatives[k]))) id[m] = static_cast<int>(k);
    }
    // Once the limit is reached, a new model keeps -1 and `find` returns null for it, while
    // repeats of a kept model still get their id.
    if (id[m] < 0 && representatives.size() < max_distinct_models) {
      id[m] = static_cast<int>(representatives.size());
      representatives.push_back(static_cast<unsigned int>(m));
    }
  }
  return id;
}

}  // namespace

base_loglike_table::base_loglike_table(algorithm_configuration const& config)
    : hash_keys(hash_size, 0), hash_slots(hash_size, 0) {
  for (int byte = 0; byte < 256; ++byte) {
    double const e = quality_to_epsilon(static_cast<char>(byte));
    if (epsilon_slot(e) >= 0) continue;
    // Probes in the same sequence as epsilon_slot. At most 256 of 512 cells fill up, so an empty
    // one is always found.
    unsigned int h = hash_of(bits_of(e));
    while (hash_slots[h] != 0) h = (h + 1) & (hash_size - 1);
    hash_keys[h] = bits_of(e);
    epsilons.push_back(e);
    hash_slots[h] = static_cast<int>(epsilons.size());
  }

  arma::field<arma::Mat<double>> const* models[2] = {&config.fwd_model, &config.rev_model};
  std::size_t const n_eps = epsilons.size();
  for (int s = 0; s < 2; ++s) {
    std::vector<unsigned int> representatives;
    model_id[s] = distinct_models(*models[s], representatives);
    rows[s].resize(representatives.size() * 4 * n_eps * 6);
    for (std::size_t k = 0; k < representatives.size(); ++k) {
      arma::Mat<double> const& model = (*models[s])(representatives[k]);
      for (int b = 1; b <= 4; ++b) {
        for (std::size_t slot = 0; slot < n_eps; ++slot) {
          double const q = epsilons[slot] * config.sequence_quality_adjust;
          double const a = 1 - q * 1.3333333333333333;
          double const c = q / 3.0;
          arma::Row<double> const row = arma::log(model.row(b - 1) * a + c);
          // Example: k = 1, b = 2, slot = 0 and n_eps = 3 give ((4 + 1) * 3 + 0) * 6 = 90.
          double* out = &rows[s][((k * 4 + (b - 1)) * n_eps + slot) * 6];
          for (int g = 0; g < 6; ++g) out[g] = row(g);
        }
      }
    }
  }
}

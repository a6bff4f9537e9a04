// The log-likelihood rows of a read base under the six genotypes, computed
// once per fit for every read model, base and error probability that base
// qualities can give, so that each chunk looks them up instead of taking six
// logarithms per read base and strand.
#ifndef TOVA_BASE_LOGLIKE_TABLE_H
#define TOVA_BASE_LOGLIKE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/algorithm_configuration.h"
#include "tova_armadillo.h"

// The row of base b (1..4) at model index m with error probability e is
// arma::log(model(m).row(b - 1) * a + c), with q = e * sequence_quality_adjust,
// a = 1 - q * 1.3333333333333333 and c = q / 3.0: the same expression the
// direct computation evaluates, so a looked-up row equals it bit for bit.
// Read-only after construction; one table may be shared by threads.
class base_loglike_table {
 public:
  explicit base_loglike_table(algorithm_configuration const& config);

  // The six values for the forward model at index m (the base's position in
  // the read) or the reverse model at index m (its distance from the read's
  // last base); null when the table does not hold that combination (an error
  // probability that no quality gives, a base code outside 1..4, an index
  // beyond the models, a model not of 4+ rows and 6 columns, or more distinct
  // models than the table keeps): the caller then computes the row itself.
  double const* forward(unsigned int m, char b, double e) const {
    return find(0, m, b, epsilon_slot(e));
  }
  double const* reverse(unsigned int m, char b, double e) const {
    return find(1, m, b, epsilon_slot(e));
  }

  // The same in two steps, for a caller that needs both strands of a base:
  // the slot of e (-1 when no quality gives it), then the row of strand s
  // (0 forward, 1 reverse).
  int epsilon_slot(double e) const {
    uint64_t key;
    std::memcpy(&key, &e, sizeof key);
    for (unsigned int h = hash_of(key);; h = (h + 1) & (hash_size - 1)) {
      if (hash_slots[h] == 0) return -1;
      if (hash_keys[h] == key) return hash_slots[h] - 1;
    }
  }
  double const* find(int strand, unsigned int m, char b, int slot) const {
    if (slot < 0 || b < 1 || b > 4 || m >= model_id[strand].size()) return nullptr;
    int const id = model_id[strand][m];
    if (id < 0) return nullptr;
    return &rows[strand]
                [((static_cast<std::size_t>(id) * 4 + (b - 1)) * epsilons.size() + slot) * 6];
  }

 private:
  static constexpr unsigned int hash_size = 512;  // a power of two above twice 256 quality bytes
  static unsigned int hash_of(uint64_t bits) {
    return static_cast<unsigned int>(((bits ^ (bits >> 31)) * 0x9E3779B97F4A7C15ull) >> 55) &
           (hash_size - 1);
  }

  // Per strand: the distinct-model id of each model index (-1: not kept).
  std::vector<int> model_id[2];
  // Per strand: rows by ((id * 4 + b - 1) * n_epsilons + slot), 6 values each.
  std::vector<double> rows[2];
  std::vector<double> epsilons;  // the distinct error probabilities of the quality bytes
  // Open-addressing index of epsilons by bit pattern: slot + 1, 0 for empty.
  std::vector<uint64_t> hash_keys;
  std::vector<int> hash_slots;
};

#endif

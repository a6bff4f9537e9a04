// Per-position genotype fit of the chains of one chunk: exhaustive joint
// search for up to three chains, sweeps over windows of four otherwise.
#include "optimizers/genotype_optimizer.h"

#include <algorithm>
#include <vector>

#include "model/numeric_helpers.h"
#include "optimizers/genotype_windows.h"

namespace {

// Keeps one genotype code per chain and position and raises a score, the reference prior plus the
// read log-likelihoods, one position at a time. The constructor renumbers the chains and sizes
// their genotype vectors, which start out at code 0. The one-argument fit_genotype_at_pos collects
// the chains at a position and hands groups of them to the other overload, which tries code
// combinations through score and writes improvements straight into genotypes. Positions, read
// starts and read ends must share one origin, because their differences index both the likelihood
// tables and the genotype vectors.
arma::Col<char> all_genotype_codes() { return arma::Col<char>{0, 1, 2, 3, 4, 5}; }

}  // namespace

genotype_optimizer::genotype_optimizer(alignment_data const& data,
                                       arma::Col<unsigned int> const& chain_labels,
                                       arma::Col<int> const& read_strands,
                                       arma::Col<char> const& ref, arma::Col<char> const& alt,
                                       algorithm_configuration const& config, std::mt19937_64& rng)
    : haplotypes(factor(chain_labels)),
      read_strands(read_strands),
      data(data),
      feasible_genotypes(16),
      ref_genome(ref),
      alt_genome(alt),
      prior(ref, alt, config, data.n_reads),
      rng(rng) {
  for (unsigned int c = 0; c < feasible_genotypes.n_elem; ++c) {
    feasible_genotypes(c) = all_genotype_codes();
  }
  // Dense ids make the largest id plus one the number of chains. They also give each chain at
  // least one read, which the min() and max() calls on its members need.
  unsigned int const n_chains = haplotypes.max() + 1;
  genotypes.set_size(n_chains);
  for (unsigned int i = 0; i < n_chains; ++i) {
    int const end = haplo_chain_end(i);
    // Both ends belong to the chain: a start of 10 and an end of 14 give 5 elements, for positions
    // 10 to 14.
    genotypes(i).zeros(end + 1 - chain_start(i));
  }
}

int genotype_optimizer::haplo_chain_end(unsigned int chain) const {
  arma::uvec const members = arma::find(haplotypes == chain);
  arma::Col<int> const ends = data.read_end.elem(members);
  return ends.max();
}

int genotype_optimizer::chain_start(unsigned int chain) const {
  arma::uvec const members = arma::find(haplotypes == chain);
  return data.read_start(members.min());
}

double genotype_optimizer::score(int pos, arma::Col<unsigned int> const& chains,
                                 arma::Col<char> const& G, arma::Col<unsigned int> const& counts,
                                 arma::Col<int> const& strands) const {
  double total = prior.get_prior(pos, G, counts, strands);
  arma::Col<unsigned int> const& covering = data.reads_at_position(pos);
  for (unsigned int i = 0; i < covering.n_elem; ++i) {
    unsigned int const k = covering(i);
    unsigned int j = 0;
    while (chains(j) != haplotypes(k)) ++j;  // bounds-checked: every chain at pos is listed
    // The row is the offset of pos within read k, the column is the code of the read's chain.
    total += data.read_loglike(k, read_strands(k))(pos - data.read_start(k),
                                                   static_cast<unsigned char>(G(j)));
  }
  return total;
}

bool genotype_optimizer::fit_genotype_at_pos(int pos, arma::Col<unsigned int> const& chains,
                                             arma::Col<unsigned int> const& subset) {
  unsigned int const n = chains.n_elem;
  arma::Col<unsigned int> const& covering = data.reads_at_position(pos);

  // Strand of each chain and the element of its genotypes at pos, both from
  // its lowest-indexed read, and its reads at pos.
  arma::Col<int> strands(n);
  arma::Col<unsigned int> counts(n, arma::fill::zeros);
  arma::Col<int> at(n);
  for (unsigned int j = 0; j < n; ++j) {
    arma::uword const first = arma::find(haplotypes == chains(j)).min();
    strands(j) = read_strands(first);
    // Must use the same origin as chain_start, which sized the vector: with a start of 10,
    // position 12 is element 2.
    at(j) = pos - data.read_start(first);
    for (unsigned int i = 0; i < covering.n_elem; ++i) {
      if (haplotypes(covering(i)) == chains(j)) ++counts(j);
    }
  }

  arma::Col<char> G0(n);
  for (unsigned int j = 0; j < n; ++j) G0(j) = genotypes(chains(j))(at(j));

  arma::Col<char> const& F =
      feasible_genotypes(static_cast<unsigned char>(data.observed_bases(pos)));
  unsigned int const n_codes = F.n_elem;

  // The current codes set the mark to beat. If a tie counted as a change, fit_in_windows would see
  // changes in every sweep and not stop.
  double best = score(pos, chains, G0, counts, strands);
  bool changed = false;

  // Counter over |F|^m assignments of the subset, digit 0 fastest; only a
  // strictly better score replaces the current genotypes.
  std::vector<unsigned int> idx(subset.n_elem, 0);
  do {
    arma::Col<char> G = G0;
    for (unsigned int t = 0; t < subset.n_elem; ++t) G(subset(t)) = F(idx[t]);
    double const s = score(pos, chains, G, counts, strands);
    if (s > best) {
      best = s;
      // G differs from G0 only in the subset, so the held chains get their old codes back. A
      // later, better combination overwrites this one.
      for (unsigned int j = 0; j < n; ++j) genotypes(chains(j))(at(j)) = G(j);
      changed = true;
    }
    // Adds one with carry: with 6 codes and two digits, (5, 0) becomes (0, 1). After (5, 5) all
    // digits are 0 again and the search ends, 36 combinations in all; a window of four takes 1296.
    for (unsigned int t = 0; t < idx.size(); ++t) {
      idx[t] = (idx[t] + 1) % n_codes;
      if (idx[t] != 0) break;
    }
  } while (std::any_of(idx.begin(), idx.end(), [](unsigned int d) { return d != 0; }));
  return changed;
}

void genotype_optimizer::fit_genotype_at_pos(int pos) {
  arma::Col<unsigned int> const& covering = data.reads_at_position(pos);
  std::vector<unsigned int> present;
  for (unsigned int i = 0; i < covering.n_elem; ++i) present.push_back(haplotypes(covering(i)));
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  arma::Col<unsigned int> chains(present);
  // The subset holds places in `chains`, not chain ids, so a shuffle changes which chains share a
  // window. Five chains give the windows 0 to 3 and 1 to 4.
  fit_in_windows(
      chains.n_elem,
      [&](unsigned int first, unsigned int m) {
        return fit_genotype_at_pos(pos, chains,
                                   arma::regspace<arma::Col<unsigned int>>(first, first + m - 1));
      },
      [&] { std::shuffle(chains.begin(), chains.end(), rng); });
}

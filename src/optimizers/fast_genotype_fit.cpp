// Fast genotype fit. Per position, the chains present, each covering read's
// chain slot and its six log-likelihood terms are gathered once; every
// candidate assignment is then scored without allocation. A candidate's score
// is the reference prior plus a left fold over the covering reads in their
// order, exactly as genotype_optimizer forms it. To avoid that fold for every
// one of up to 1296 candidates, each candidate is first scored from per-chain
// sums with a rigorous bound on the difference to the folded score; only the
// candidates that the bounds cannot rule out are folded, and the decision
// (first strict maximum, the current assignment winning ties) is taken on
// the folded scores alone.
#include "optimizers/fast_genotype_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "model/numeric_helpers.h"
#include "model/reference_genome_prior.h"
#include "optimizers/engine_dispatch.h"
#include "optimizers/genotype_windows.h"
#include "sequence/base_codes.h"

namespace {

constexpr unsigned int n_codes = 6;

struct mask_codes {
  char code[16];
  mask_codes() {
    for (unsigned int mask = 0; mask < 16; ++mask) {
      char c = 0;
      for (char b = 1; b <= 4; ++b) {
        if (mask & (1u << (b - 1))) c = base_union(c, b);
      }
      code[mask] = c;
    }
  }
};

}  // namespace

char base_set_code_of_mask(unsigned int mask) {
  static mask_codes const table;
  return table.code[mask & 15u];
}

fast_genotype_fit::fast_genotype_fit(chunk_tables const& tables,
                                     arma::Col<unsigned int> const& chain_labels,
                                     arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config, std::mt19937_64& rng)
    : fast_genotype_fit(nullptr, &tables, chain_labels, read_strands, ref, alt, config, rng) {}

fast_genotype_fit::fast_genotype_fit(alignment_data const& data,
                                     arma::Col<unsigned int> const& chain_labels,
                                     arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config, std::mt19937_64& rng)
    : fast_genotype_fit(std::make_unique<chunk_tables const>(data), nullptr, chain_labels,
                        read_strands, ref, alt, config, rng) {}

fast_genotype_fit::fast_genotype_fit(std::unique_ptr<chunk_tables const> own,
                                     chunk_tables const* shared,
                                     arma::Col<unsigned int> const& chain_labels,
                                     arma::Col<int> const& read_strands, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     algorithm_configuration const& config, std::mt19937_64& rng)
    : own_tables(std::move(own)),
      tables(shared != nullptr ? *shared : *own_tables),
      data(tables.data),
      ref_genome(ref),
      alt_genome(alt),
      rng(rng) {
  if (!fast_inputs_valid(tables, ref, alt, config) ||
      !chain_labels_consistent(tables, chain_labels, read_strands)) {
    throw std::invalid_argument("fast_genotype_fit: inputs outside the fast engine's rule");
  }
  chain_of_read = factor(chain_labels);
  unsigned int const n_reads = data.n_reads;
  unsigned int const n_chains = chain_of_read.max() + 1;

  // Reads come in ascending order of start, so the first read met of each
  // chain is its lowest-indexed one and has its smallest start.
  chain_first_start.assign(n_chains, 0);
  chain_strand.assign(n_chains, 0);
  std::vector<int> chain_last(n_chains, std::numeric_limits<int>::min());
  std::vector<bool> seen(n_chains, false);
  read_rows.resize(n_reads);
  for (unsigned int k = 0; k < n_reads; ++k) {
    unsigned int const h = chain_of_read[k];
    if (!seen[h]) {
      seen[h] = true;
      chain_first_start[h] = data.read_start[k];
      chain_strand[h] = read_strands[k];
    }
    chain_last[h] = std::max(chain_last[h], data.read_end[k]);
    read_rows[k] = tables.loglike[read_strands[k]][k];
  }
  chain_genotypes.set_size(n_chains);
  for (unsigned int h = 0; h < n_chains; ++h) {
    chain_genotypes(h).zeros(chain_last[h] + 1 - chain_first_start[h]);
  }

  for (int c = 0; c < 15; ++c) {
    prior_ref_only[c] = config.log_prior(0)[c];
    prior_with_alt[c] = config.log_prior(1)[c];
    prior_ref_only_finite = prior_ref_only_finite && std::isfinite(prior_ref_only[c]);
    prior_with_alt_finite = prior_with_alt_finite && std::isfinite(prior_with_alt[c]);
  }

  // No position counts more reads than cover it, and the table's entries do
  // not depend on its size, so it needs only the largest coverage.
  log_binom_half = make_log_binom_half_table(tables.max_coverage);

  chain_mark.assign(n_chains, 0);
  chain_slot.assign(n_chains, 0);
}

arma::Col<unsigned int> const& fast_genotype_fit::haplotypes() const { return chain_of_read; }

arma::field<arma::Col<char>> const& fast_genotype_fit::genotypes() const { return chain_genotypes; }

double fast_genotype_fit::prior_of(char const* G) const {
  unsigned int mask = 0;
  for (unsigned int s = 0; s < n_slots; ++s) mask |= genotype_bit[static_cast<int>(G[s])];
  double const set = set_prior_by_mask[mask];
  if (!mixed_strands) return set;
  unsigned int fwd[4] = {0, 0, 0, 0};
  unsigned int rev[4] = {0, 0, 0, 0};
  for (unsigned int s = 0; s < n_slots; ++s) {
    unsigned int const b = static_cast<unsigned int>(G[s]) % 4;
    if (slot_strand[s] == 0)
      fwd[b] += slot_count[s];
    else
      rev[b] += slot_count[s];
  }
  double const* table = log_binom_half.memptr();
  arma::uword const rows = log_binom_half.n_rows;
  double balance = 0.0;
  for (int b = 0; b < 4; ++b) balance += table[(fwd[b] + rev[b]) + std::min(fwd[b], rev[b]) * rows];
  return balance + set;
}

double fast_genotype_fit::exact_score(char const* G) const {
  double total = prior_of(G);
  double const* t = terms.data();
  for (unsigned int r = 0; r < n_cover; ++r, t += n_codes) {
    total += t[static_cast<int>(G[read_slot[r]])];
  }
  return total;
}

void fast_genotype_fit::store(char const* G) {
  for (unsigned int s = 0; s < n_slots; ++s) *slot_genotype[s] = G[s];
}

bool fast_genotype_fit::fit_window(unsigned int const* subset, unsigned int m) {
  for (unsigned int s = 0; s < n_slots; ++s) current[s] = *slot_genotype[s];
  unsigned int n_candidates = 1;
  for (unsigned int t = 0; t < m; ++t) n_candidates *= n_codes;
  std::copy(current.begin(), current.begin() + n_slots, candidate.begin());
  unsigned int digit[window_size] = {0, 0, 0, 0};

  if (!all_finite) {
    // Some term is infinite or NaN: every candidate is folded and compared
    // as the plain fit compares them.
    double best = exact_score(current.data());
    ++stats.exact_scores;
    bool changed = false;
    for (unsigned int i = 0; i < n_candidates; ++i) {
      for (unsigned int t = 0; t < m; ++t) candidate[subset[t]] = static_cast<char>(digit[t]);
      double const s = exact_score(candidate.data());
      ++stats.exact_scores;
      if (s > best) {
        best = s;
        store(candidate.data());
        changed = true;
      }
      for (unsigned int t = 0; t < m; ++t) {
        if (++digit[t] < n_codes) break;
        digit[t] = 0;
      }
    }
    return changed;
  }

  // Bounded path. A candidate's approximate score A is its prior (exact)
  // plus the per-chain sums of its reads' terms. The folded score of c + 1
  // terms is within gamma_c * M of the real sum, M the sum of magnitudes,
  // and so is A with the n chain sums, so |folded - A| <= 2 gamma_N M with
  // N = c + n + 2. E below is eight times that for the largest M of any
  // candidate; a candidate more than 2E below the best A scores strictly
  // below the best folded score and cannot be the first maximum.
  window_state w;
  w.m = m;
  w.subset = subset;
  w.fixed_sum = 0.0;
  double fixed_magnitude = 0.0;
  for (unsigned int t = 0; t < m; ++t) window_member[subset[t]] = 1;
  for (int b = 0; b < 4; ++b) w.fixed_fwd[b] = w.fixed_rev[b] = 0;
  w.fixed_mask = 0;
  for (unsigned int s = 0; s < n_slots; ++s) {
    if (window_member[s]) continue;
    int const g = current[s];
    w.fixed_sum += chain_sum[s * n_codes + g];
    fixed_magnitude += chain_magnitude[s * n_codes + g];
    w.fixed_mask |= genotype_bit[g];
    (slot_strand[s] == 0 ? w.fixed_fwd : w.fixed_rev)[g % 4] += slot_count[s];
  }
  for (unsigned int t = 0; t < m; ++t) window_member[subset[t]] = 0;

  double magnitude = fixed_magnitude;
  for (unsigned int t = 0; t < m; ++t) {
    unsigned int const s = subset[t];
    double const* P = &chain_sum[s * n_codes];
    double const* Q = &chain_magnitude[s * n_codes];
    w.class_best[t][0] = std::max(P[0], P[4]);
    w.class_best[t][1] = std::max(P[1], P[5]);
    w.class_best[t][2] = P[2];
    w.class_best[t][3] = P[3];
    double q = Q[0];
    for (unsigned int g = 1; g < n_codes; ++g) q = std::max(q, Q[g]);
    magnitude += q;
    // Classes tried best first, so that a good bound comes early.
    for (int b = 0; b < 4; ++b) w.class_order[t][b] = b;
    std::sort(w.class_order[t], w.class_order[t] + 4,
              [&](int a, int b) { return w.class_best[t][a] > w.class_best[t][b]; });
  }
  w.rest_best[m] = 0.0;
  for (unsigned int t = m; t-- > 0;) {
    w.rest_best[t] = w.rest_best[t + 1] + w.class_best[t][w.class_order[t][0]];
  }
  // Largest set prior of any mask that holds the fixed chains' bases; the
  // strand-balance term is a log probability, never positive.
  w.set_prior_sup = -std::numeric_limits<double>::infinity();
  double set_prior_magnitude = 0.0;
  for (unsigned int mask = 1; mask < 16; ++mask) {
    set_prior_magnitude = std::max(set_prior_magnitude, std::fabs(set_prior_by_mask[mask]));
    if ((mask & w.fixed_mask) == w.fixed_mask) {
      w.set_prior_sup = std::max(w.set_prior_sup, set_prior_by_mask[mask]);
    }
  }
  // The balance term lies between -c log 2 and 0.
  double const prior_magnitude = set_prior_magnitude + 0.7 * n_cover + 1.0;
  w.slack = static_cast<double>(n_cover + n_slots + 4) * std::ldexp(1.0, -49) *
            (prior_magnitude + magnitude);
  w.best = -std::numeric_limits<double>::infinity();
  leaves.clear();
  unsigned int bases[window_size] = {0, 0, 0, 0};
  search_bases(w, 0, 0.0, w.fixed_mask, bases);

  // Every candidate within 3E of the best A (2E with room for the rounding
  // of these comparisons), in enumeration order.
  double const threshold = w.best - 3.0 * w.slack;
  contenders.clear();
  for (leaf const& l : leaves) {
    if (l.value < threshold) continue;
    // The codes of each chain's base: C and G have two states.
    unsigned int choices[window_size][2];
    unsigned int n_choices[window_size];
    for (unsigned int t = 0; t < m; ++t) {
      unsigned int const b = l.bases[t];
      choices[t][0] = b;
      choices[t][1] = b + 4;
      n_choices[t] = b < 2 ? 2 : 1;
    }
    unsigned int pick[window_size] = {0, 0, 0, 0};
    while (true) {
      double sum = w.fixed_sum;
      unsigned int index = 0;
      for (unsigned int t = m; t-- > 0;) {
        unsigned int const g = choices[t][pick[t]];
        sum += chain_sum[subset[t] * n_codes + g];
        index = index * n_codes + g;
      }
      if (l.prior + sum >= threshold) contenders.push_back(index);
      unsigned int t = 0;
      for (; t < m; ++t) {
        if (++pick[t] < n_choices[t]) break;
        pick[t] = 0;
      }
      if (t == m) break;
    }
  }
  std::sort(contenders.begin(), contenders.end());
  stats.bounded_scores += n_candidates - contenders.size();

  // Fold the contenders in enumeration order: the first maximum of their
  // folded scores is the first maximum of all candidates.
  unsigned int current_index = 0;
  for (unsigned int t = m; t-- > 0;) {
    current_index = current_index * n_codes + static_cast<unsigned int>(current[subset[t]]);
  }
  double best = 0.0;
  double current_score = 0.0;
  bool have_best = false;
  bool current_folded = false;
  unsigned int best_index = 0;
  for (unsigned int i : contenders) {
    unsigned int rest = i;
    for (unsigned int t = 0; t < m; ++t, rest /= n_codes) {
      candidate[subset[t]] = static_cast<char>(rest % n_codes);
    }
    double const s = exact_score(candidate.data());
    ++stats.exact_scores;
    if (i == current_index) {
      current_score = s;
      current_folded = true;
    }
    if (!have_best || s > best) {
      best = s;
      best_index = i;
      have_best = true;
    }
  }
  // The current assignment is one of the candidates; ruled out, it lies
  // strictly below the maximum.
  bool const changed = !current_folded || best > current_score;
  if (changed) {
    unsigned int rest = best_index;
    for (unsigned int t = 0; t < m; ++t, rest /= n_codes) {
      candidate[subset[t]] = static_cast<char>(rest % n_codes);
    }
    store(candidate.data());
  }
  return changed;
}

// Depth-first over the base of each window chain (its best code of that
// base standing for both states of C or G). A branch is cut when even the
// largest prior and every remaining chain's best sum stay more than 3E below
// the best complete assignment so far.
void fast_genotype_fit::search_bases(window_state& w, unsigned int t, double partial,
                                     unsigned int mask, unsigned int* bases) {
  if (t >= w.m || t >= window_size) {
    double set = set_prior_by_mask[mask];
    double prior = set;
    if (mixed_strands) {
      unsigned int fwd[4], rev[4];
      for (int b = 0; b < 4; ++b) {
        fwd[b] = w.fixed_fwd[b];
        rev[b] = w.fixed_rev[b];
      }
      for (unsigned int u = 0; u < w.m; ++u) {
        unsigned int const s = w.subset[u];
        (slot_strand[s] == 0 ? fwd : rev)[bases[u]] += slot_count[s];
      }
      double const* table = log_binom_half.memptr();
      arma::uword const rows = log_binom_half.n_rows;
      double balance = 0.0;
      for (int b = 0; b < 4; ++b) {
        balance += table[(fwd[b] + rev[b]) + std::min(fwd[b], rev[b]) * rows];
      }
      prior = balance + set;
    }
    double const value = prior + (w.fixed_sum + partial);
    w.best = std::max(w.best, value);
    if (value >= w.best - 3.0 * w.slack) {
      leaf l;
      l.prior = prior;
      l.value = value;
      for (unsigned int u = 0; u < w.m; ++u) l.bases[u] = bases[u];
      leaves.push_back(l);
    }
    return;
  }
  for (int k = 0; k < 4; ++k) {
    int const b = w.class_order[t][k];
    double const next = partial + w.class_best[t][b];
    double const bound = w.set_prior_sup + w.fixed_sum + next + w.rest_best[t + 1];
    if (bound + w.slack < w.best - 3.0 * w.slack) continue;
    bases[t] = static_cast<unsigned int>(b);
    search_bases(w, t + 1, next, mask | genotype_bit[b], bases);
  }
}

void fast_genotype_fit::fit_genotype_at_pos(int pos) {
  arma::Col<unsigned int> const& covering = data.reads_at_position(pos);  // bounds-checked
  n_cover = covering.n_elem;
  if (n_cover == 0) return;

  // The chains present, ascending; a mark per chain tells the first read met.
  ++epoch;
  slot_chain.clear();
  for (unsigned int r = 0; r < n_cover; ++r) {
    unsigned int const h = chain_of_read[covering[r]];
    if (chain_mark[h] != epoch) {
      chain_mark[h] = epoch;
      slot_chain.push_back(h);
    }
  }
  std::sort(slot_chain.begin(), slot_chain.end());
  n_slots = slot_chain.size();
  slot_count.assign(n_slots, 0);
  slot_strand.resize(n_slots);
  slot_genotype.resize(n_slots);
  current.resize(n_slots);
  candidate.resize(n_slots);
  window_member.assign(n_slots, 0);
  int reverse_chains = 0;
  for (unsigned int s = 0; s < n_slots; ++s) {
    unsigned int const h = slot_chain[s];
    chain_slot[h] = s;
    slot_strand[s] = chain_strand[h];
    reverse_chains += chain_strand[h];
    slot_genotype[s] = chain_genotypes(h).memptr() + (pos - chain_first_start[h]);
  }
  mixed_strands = reverse_chains != 0 && reverse_chains != static_cast<int>(n_slots);

  // Each covering read's six terms, and per chain and genotype their sums.
  read_slot.resize(n_cover);
  terms.resize(static_cast<std::size_t>(n_cover) * n_codes);
  chain_sum.assign(static_cast<std::size_t>(n_slots) * n_codes, 0.0);
  chain_magnitude.assign(static_cast<std::size_t>(n_slots) * n_codes, 0.0);
  bool finite = true;
  for (unsigned int r = 0; r < n_cover; ++r) {
    unsigned int const k = covering[r];
    unsigned int const s = chain_slot[chain_of_read[k]];
    read_slot[r] = s;
    ++slot_count[s];
    unsigned int const stride = static_cast<unsigned int>(tables.length[k]);
    double const* row = read_rows[k] + (pos - data.read_start[k]);
    double* t = terms.data() + static_cast<std::size_t>(r) * n_codes;
    double* sum = chain_sum.data() + static_cast<std::size_t>(s) * n_codes;
    double* magnitude = chain_magnitude.data() + static_cast<std::size_t>(s) * n_codes;
    for (unsigned int g = 0; g < n_codes; ++g) {
      double const v = row[g * stride];
      t[g] = v;
      finite &= std::isfinite(v);
      sum[g] += v;
      magnitude[g] += std::fabs(v);
    }
  }
  all_finite = finite;

  // The set prior of every set of relabelled bases at this position.
  char const r = ref_genome[pos];
  char const a = alt_genome[pos];
  for (unsigned int g = 0; g < n_codes; ++g) {
    genotype_bit[g] = static_cast<unsigned char>(1u << (relabel_base(g % 4 + 1, r, a) - 1));
  }
  double const* prior = a != 0 ? prior_with_alt : prior_ref_only;
  all_finite = all_finite && (a != 0 ? prior_with_alt_finite : prior_ref_only_finite);
  set_prior_by_mask[0] = std::numeric_limits<double>::quiet_NaN();  // no chain: never scored
  for (unsigned int mask = 1; mask < 16; ++mask) {
    set_prior_by_mask[mask] = prior[base_set_code_of_mask(mask) - 1];
  }
  if (!all_finite) ++stats.exact_positions;

  order.resize(n_slots);
  std::iota(order.begin(), order.end(), 0u);

  // The slots start in ascending chain order, so the shuffle permutes them
  // exactly as it permutes the plain fit's chain list.
  fit_in_windows(
      n_slots,
      [&](unsigned int first, unsigned int m) { return fit_window(order.data() + first, m); },
      [&] { std::shuffle(order.data(), order.data() + n_slots, rng); });
}

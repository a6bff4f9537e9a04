// The incremental chain search. Each chain keeps its per-position terms, the
// sums they maximise and their fold; each position keeps its number of
// distinct chains. A move is first judged from estimates of its value: local
// differences against the cached folds, with rigorous bounds on their
// rounding. Where the bounds cannot settle the choice, the exact values of
// the candidates that could win are formed as the readable formula forms
// them, term by term: recomputed terms where the move changes them, cached
// ones elsewhere, every span folded in position order from zero, so the
// rounding, and with it every choice, is the same.
#include "optimizers/fast_chain_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "optimizers/haplo_chain_optimizer.h"
#include "optimizers/move_choice.h"

namespace {

constexpr unsigned int chain_count_prior_size = 10000;
constexpr double minus_inf = -std::numeric_limits<double>::infinity();

[[noreturn]] void iteration_limit_reached() {
  throw std::runtime_error("Max iteration limit reached");
}

double larger(double const s[2]) { return s[0] > s[1] ? s[0] : s[1]; }

}  // namespace

fast_chain_search::fast_chain_search(alignment_data const& data, arma::Col<char> const& ref,
                                     arma::Col<char> const& alt,
                                     AlgorithmConfiguration const& config)
    : data(data),
      max_iterations(config.max_iterations),
      min_overlap_length(config.min_overlap_length),
      candidates_all_starts(config.options.candidates_all_starts),
      n_reads(data.n_reads),
      n_positions(data.chunk_length),
      x(data.n_reads),
      chain(data.n_reads),
      count(static_cast<std::size_t>(std::max(0, data.chunk_length)), 0),
      genotype_prior(6 * count.size(), 0.0),
      empty_term(count.size(), 0.0),
      chain_count_prior(chain_count_prior_size),
      alone_value(data.n_reads, 0.0),
      alone_known(data.n_reads, 0),
      piece_of(data.n_reads, -1) {
  // The same products and logarithms as the readable implementation.
  chain_count_prior[0] = config.haplo_prior;
  for (unsigned int k = 1; k < chain_count_prior_size; ++k) {
    chain_count_prior[k] = (1.0 - config.haplo_prior) * chain_count_prior[k - 1];
  }
  for (double& v : chain_count_prior) v = std::log(v);
  double const log_nonref_prior = std::log(1.0 - config.ref_prior);
  double const log_ref_prior = std::log(config.ref_prior);

  bool const bases_cover = static_cast<long long>(ref.n_elem) >= n_positions &&
                           static_cast<long long>(alt.n_elem) >= n_positions;
  well_formed = bases_cover;
  prior_absmax.assign(count.size(), 0.0);
  for (int p = 0; bases_cover && p < n_positions; ++p) {
    double best = minus_inf;
    for (unsigned int g = 0; g < 6; ++g) {
      char const base = static_cast<char>(g % 4 + 1);
      double prior = log_nonref_prior;
      if (base == ref(p) || base == alt(p)) prior = log_ref_prior;
      genotype_prior[6 * p + g] = prior;
      if (prior > best) best = prior;
      // Genotypes with a prior of -inf or NaN give the same sums in any
      // order, so only the finite priors enter the rounding bounds.
      if (std::isfinite(prior)) prior_absmax[p] = std::max(prior_absmax[p], std::fabs(prior));
    }
    empty_term[p] = best;
  }

  for (int s = 0; s < 2; ++s) loglike[s].resize(n_reads);
  start.resize(n_reads);
  end.resize(n_reads);
  length.resize(n_reads);
  for (unsigned int r = 0; r < n_reads; ++r) {
    start[r] = data.read_start(r);
    end[r] = data.read_end(r);
    length[r] = end[r] - start[r] + 1;
    for (int s = 0; s < 2; ++s) loglike[s][r] = data.read_loglike(r, s).memptr();
    if (r > 0 && start[r] < start[r - 1]) well_formed = false;
    if (start[r] < 0 || end[r] >= n_positions ||
        data.read_loglike(r, 0).n_rows != static_cast<arma::uword>(length[r]) ||
        data.read_loglike(r, 1).n_rows != static_cast<arma::uword>(length[r]) ||
        data.read_loglike(r, 0).n_cols != 6 || data.read_loglike(r, 1).n_cols != 6) {
      well_formed = false;
    }
  }
  base_offset.assign(n_reads + 1, 0);
  for (unsigned int r = 0; r < n_reads; ++r) {
    base_offset[r + 1] = base_offset[r] + static_cast<std::size_t>(std::max(0, length[r]));
  }
  if (well_formed) {
    base_absmax.assign(base_offset[n_reads], 0.0);
    base_loglike.assign(12 * base_offset[n_reads], 0.0);
    single_term.assign(2 * base_offset[n_reads], 0.0);
    for (unsigned int r = 0; r < n_reads; ++r) {
      arma::Mat<double> const& fwd = data.read_loglike(r, 0);
      arma::Mat<double> const& rev = data.read_loglike(r, 1);
      for (int z = 0; z < length[r]; ++z) {
        double m = 0.0;
        double* ll = &base_loglike[12 * (base_offset[r] + z)];
        for (arma::uword g = 0; g < 6; ++g) {
          m = std::max(m, std::max(std::fabs(fwd(z, g)), std::fabs(rev(z, g))));
          ll[2 * g] = fwd(z, g);
          ll[2 * g + 1] = rev(z, g);
        }
        base_absmax[base_offset[r] + z] = m;
        term_of(start[r] + z, &r, 1, &single_term[2 * (base_offset[r] + z)]);
      }
    }
  }
  coverage_prior_abs.assign(count.size() + 1, 0.0);
  for (int p = 0; p < n_positions; ++p) {
    count[p] = data.reads_at_position(p).n_elem;
    max_coverage = std::max(max_coverage, count[p]);
    double const term = count[p] == 0 || count[p] > chain_count_prior_size
                            ? 0.0
                            : std::fabs(chain_count_prior[count[p] - 1]);
    coverage_prior_abs[p + 1] = coverage_prior_abs[p] + term;
  }
  // The incremental scores rely on each read covering every position from
  // its start to its end: reads_at_position must list exactly those reads,
  // ascending.
  if (well_formed && data.reads_at_position.n_elem != static_cast<arma::uword>(n_positions)) {
    well_formed = false;
  }
  std::size_t listed = 0;
  for (int p = 0; well_formed && p < n_positions; ++p) {
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    listed += covering.n_elem;
    for (arma::uword j = 0; j < covering.n_elem; ++j) {
      unsigned int const q = covering[j];
      if (q >= n_reads || start[q] > p || end[q] < p || (j > 0 && covering[j - 1] >= q)) {
        well_formed = false;
        break;
      }
    }
  }
  if (well_formed && listed != base_offset[n_reads]) well_formed = false;
  for (unsigned int r = 0; r < n_reads; ++r) x[r] = r;
  max_id = n_reads > 0 ? n_reads - 1 : 0;
  // Not applicable: the caller runs the readable search instead.
  if (!well_formed) return;

  for (unsigned int r = 0; r < n_reads; ++r) {
    chain[r].members = {r};
    rebuild(r, nullptr, 0, -1);
  }
}

void fast_chain_search::set_chains(arma::Col<unsigned int> const& assignment) {
  if (assignment.n_elem != n_reads) throw std::invalid_argument("set_chains: one id per read");
  chain.clear();
  max_id = 0;
  for (unsigned int r = 0; r < n_reads; ++r) {
    x[r] = assignment(r);
    max_id = std::max(max_id, x[r]);
  }
  chain.resize(static_cast<std::size_t>(max_id) + 1);
  for (unsigned int r = 0; r < n_reads; ++r) chain[x[r]].members.push_back(r);
  std::fill(count.begin(), count.end(), 0);
  for (unsigned int c = 0; c <= max_id && well_formed; ++c) {
    rebuild(c, nullptr, 0, -1);
    add_presence(chain[c], 1);
  }
}

bool fast_chain_search::applicable() const {
  if (!well_formed || n_reads == 0 || max_coverage >= chain_count_prior_size) return false;
  for (unsigned int k = 1; k <= max_coverage; ++k) {
    if (!std::isfinite(chain_count_prior[k - 1])) return false;
  }
  for (double v : empty_term) {
    if (!std::isfinite(v)) return false;
  }
  for (unsigned int r = 0; r < n_reads; ++r) {
    for (int s = 0; s < 2; ++s) {
      if (!data.read_loglike(r, s).is_finite()) return false;
    }
  }
  return true;
}

// The per-strand best log joint of `reads` at p, folded genotype by genotype
// and read by read in the order the plain scoring uses; with `sums`, also the
// twelve sums it maximises (genotype-major, forward then reverse).
template <bool keep_sums>
void fast_chain_search::fold_term(int p, unsigned int const* reads, unsigned int n, double out[2],
                                  double* sums) const {
  double best0 = minus_inf;
  double best1 = minus_inf;
  double const* prior = &genotype_prior[6 * static_cast<std::size_t>(p)];
  for (unsigned int g = 0; g < 6; ++g) {
    double s0 = prior[g];
    double s1 = prior[g];
    for (unsigned int i = 0; i < n; ++i) {
      unsigned int const q = reads[i];
      std::size_t const at = static_cast<std::size_t>(p - start[q]) +
                             static_cast<std::size_t>(g) * static_cast<std::size_t>(length[q]);
      s0 += loglike[0][q][at];
      s1 += loglike[1][q][at];
    }
    if (keep_sums) {
      sums[2 * g] = s0;
      sums[2 * g + 1] = s1;
    }
    if (s0 > best0) best0 = s0;
    if (s1 > best1) best1 = s1;
  }
  out[0] = best0;
  out[1] = best1;
}

void fast_chain_search::term_of(int p, unsigned int const* reads, unsigned int n,
                                double out[2]) const {
  fold_term<false>(p, reads, n, out, nullptr);
}

void fast_chain_search::term_full(int p, unsigned int const* reads, unsigned int n, double out[2],
                                  double sums[12], double& mass) const {
  fold_term<true>(p, reads, n, out, sums);
  mass = prior_absmax[p];
  for (unsigned int i = 0; i < n; ++i) mass += absmax_at(reads[i], p);
}

void fast_chain_search::select_at(int p, unsigned int c, long extra,
                                  std::vector<unsigned int>& out) const {
  out.clear();
  arma::Col<unsigned int> const& covering = data.reads_at_position(p);
  unsigned int const* q = covering.memptr();
  for (arma::uword i = 0; i < covering.n_elem; ++i) {
    if (x[q[i]] == c || static_cast<long>(q[i]) == extra) out.push_back(q[i]);
  }
}

std::vector<unsigned int> fast_chain_search::feasible(int span_start, int span_end) const {
  unsigned int const first = data.reads_at_position(span_start).min();
  unsigned int last = data.reads_at_position(span_end).max();
  // Reads are in start order: those starting inside the span follow.
  if (candidates_all_starts) {
    while (last + 1 < n_reads && start[last + 1] <= span_end) ++last;
  }
  std::vector<unsigned int> ids;
  for (unsigned int r = first; r <= last; ++r) {
    if (start[r] < span_start) continue;
    int const overlap = std::min(span_end, end[r]) - start[r] + 1;
    if (overlap <= 0) throw std::runtime_error("Internal error");
    if (overlap < min_overlap_length) continue;
    ids.push_back(x[r]);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

double fast_chain_search::prior_fold(int first, int last) const {
  double sum = 0.0;
  for (int p = first; p <= last; ++p) {
    if (count[p] == 0) continue;
    sum += chain_count_prior[count[p] - 1];
  }
  return sum;
}

void fast_chain_search::refold(chain_state& c) const {
  c.total[0] = c.total[1] = 0.0;
  c.abs_total[0] = c.abs_total[1] = 0.0;
  std::size_t const n = c.terms.size();
  for (std::size_t i = 0; i < n; i += 2) {
    c.total[0] += c.terms[i];
    c.total[1] += c.terms[i + 1];
    c.abs_total[0] += std::fabs(c.terms[i]);
    c.abs_total[1] += std::fabs(c.terms[i + 1]);
  }
  c.loglike = c.members.empty() ? 0.0 : larger(c.total);
}

void fast_chain_search::rebuild(unsigned int id, chain_state const* old, int changed_first,
                                int changed_last) {
  chain_state& c = chain[id];
  if (c.members.empty()) {
    c.first = 0;
    c.last = -1;
    c.terms.clear();
    c.depth.clear();
    refold(c);
    return;
  }
  c.first = start[c.members.front()];
  c.last = end[c.members.front()];
  for (unsigned int m : c.members) c.last = std::max(c.last, end[m]);
  std::size_t const span = static_cast<std::size_t>(c.last - c.first + 1);
  c.terms.assign(2 * span, 0.0);
  c.sums.assign(12 * span, 0.0);
  c.mass.assign(span, 0.0);
  c.depth.assign(span, 0);
  for (int p = c.first; p <= c.last; ++p) {
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    if (old != nullptr && (p < changed_first || p > changed_last) && old->covers(p)) {
      copy_position(*old, p, c, i);
      continue;
    }
    select_at(p, id, -1, selected);
    term_full(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i],
              &c.sums[12 * i], c.mass[i]);
    c.depth[i] = static_cast<unsigned int>(selected.size());
  }
  refold(c);
}

void fast_chain_search::copy_position(chain_state const& from, int p, chain_state& to,
                                      std::size_t i) {
  std::size_t const j = static_cast<std::size_t>(p - from.first);
  to.terms[2 * i] = from.terms[2 * j];
  to.terms[2 * i + 1] = from.terms[2 * j + 1];
  std::copy(&from.sums[12 * j], &from.sums[12 * j] + 12, &to.sums[12 * i]);
  to.mass[i] = from.mass[j];
  to.depth[i] = from.depth[j];
}

void fast_chain_search::add_presence(chain_state const& c, int sign) {
  if (c.members.empty()) return;
  for (int p = c.first; p <= c.last; ++p) {
    if (c.depth[p - c.first] > 0) count[p] += sign;
  }
}

void fast_chain_search::ensure_id(unsigned int c) {
  if (c >= chain.size()) chain.resize(static_cast<std::size_t>(c) + 1);
}

void fast_chain_search::shrink_max_id() {
  while (max_id > 0 && (max_id >= chain.size() || chain[max_id].empty())) --max_id;
}

std::vector<double> fast_chain_search::read_move_values(unsigned int r,
                                                        std::vector<unsigned int> const& candidates,
                                                        std::vector<char> const* only) {
  unsigned int const a = x[r];
  chain_state const& A = chain[a];
  int const fa = A.first;
  int const la = A.last;
  int const rs = start[r];
  int const re = end[r];
  std::vector<double> values(candidates.size(), 0.0);
  bool any_move = false;
  for (unsigned int b : candidates) any_move = any_move || b != a;
  if (!any_move) return values;

  double const prior_before = prior_fold(fa, la);

  // Chain a without r, cut as the split rule cuts it. The pieces do not
  // depend on the target chain, so they are scored once for all candidates.
  std::vector<unsigned int> rest;
  rest.reserve(A.members.size());
  for (unsigned int m : A.members) {
    if (m != r) rest.push_back(m);
  }
  std::vector<int> piece_start;  // index into rest where each piece begins
  if (!rest.empty()) {
    piece_start.push_back(0);
    long long prev_end = end[rest[0]];
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (static_cast<long long>(start[rest[i]]) > prev_end - min_overlap_length + 1) {
        piece_start.push_back(static_cast<int>(i));
      }
      prev_end = end[rest[i]];
    }
  }
  std::size_t const n_pieces = piece_start.size();
  std::vector<double> piece_loglike(n_pieces, 0.0);
  std::vector<unsigned int> pieces_present;  // per position of [fa, la], when split
  if (n_pieces == 1) {
    int const f = start[rest[0]];
    int l = A.last;
    if (re >= A.last) {
      l = end[rest[0]];
      for (unsigned int m : rest) l = std::max(l, end[m]);
    }
    double S[2] = {0.0, 0.0};
    double t[2];
    for (int p = f; p <= l; ++p) {
      if (p >= rs && p <= re) {
        select_at(p, a, -1, selected);
        selected.erase(std::remove(selected.begin(), selected.end(), r), selected.end());
        term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
        S[0] += t[0];
        S[1] += t[1];
      } else {
        S[0] += A.term(p, 0);
        S[1] += A.term(p, 1);
      }
    }
    piece_loglike[0] = larger(S);
  } else if (n_pieces > 1) {
    for (std::size_t k = 0; k < n_pieces; ++k) {
      std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
      for (std::size_t i = piece_start[k]; i < to; ++i) piece_of[rest[i]] = static_cast<int>(k);
    }
    pieces_present.assign(static_cast<std::size_t>(la - fa + 1), 0);
    std::vector<int> piece_first(n_pieces), piece_last(n_pieces);
    for (std::size_t k = 0; k < n_pieces; ++k) {
      std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
      piece_first[k] = start[rest[piece_start[k]]];
      piece_last[k] = end[rest[piece_start[k]]];
      for (std::size_t i = piece_start[k]; i < to; ++i) {
        piece_last[k] = std::max(piece_last[k], end[rest[i]]);
      }
    }
    for (std::size_t k = 0; k < n_pieces; ++k) {
      double S[2] = {0.0, 0.0};
      double t[2];
      for (int p = piece_first[k]; p <= piece_last[k]; ++p) {
        selected.clear();
        arma::Col<unsigned int> const& covering = data.reads_at_position(p);
        for (arma::uword i = 0; i < covering.n_elem; ++i) {
          if (piece_of[covering[i]] == static_cast<int>(k)) selected.push_back(covering[i]);
        }
        term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
        S[0] += t[0];
        S[1] += t[1];
        if (!selected.empty()) ++pieces_present[p - fa];
      }
      piece_loglike[k] = larger(S);
    }
    for (unsigned int m : rest) piece_of[m] = -1;
  }
  double const a_after = n_pieces > 0 ? piece_loglike[0] : 0.0;

  static chain_state const no_chain;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    unsigned int const b = candidates[i];
    if (b == a || (only != nullptr && !(*only)[i])) continue;
    chain_state const& B = b < chain.size() ? chain[b] : no_chain;

    double prior_after = 0.0;
    for (int p = fa; p <= la; ++p) {
      if (count[p] == 0) continue;
      unsigned int k = count[p];
      bool const in_r = p >= rs && p <= re;
      if (n_pieces > 1) {
        k = k - (A.depth_at(p) > 0 ? 1u : 0u) + pieces_present[p - fa];
      } else if (in_r) {
        k = k - 1 + (A.depth_at(p) > 1 ? 1u : 0u);
      }
      if (in_r && B.depth_at(p) == 0) ++k;
      prior_after += chain_count_prior[k - 1];
    }

    double b_after;
    if (B.empty()) {
      b_after = alone_loglike(r);
    } else {
      int const f = r < B.members.front() ? rs : B.first;
      int const l = std::max(B.last, re);
      double S[2] = {0.0, 0.0};
      double t[2];
      for (int p = f; p <= l; ++p) {
        if (p >= rs && p <= re) {
          select_at(p, b, r, selected);
          term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
          S[0] += t[0];
          S[1] += t[1];
        } else if (B.covers(p)) {
          S[0] += B.term(p, 0);
          S[1] += B.term(p, 1);
        } else {
          S[0] += empty_term[p];
          S[1] += empty_term[p];
        }
      }
      b_after = larger(S);
    }

    double value = (prior_after - prior_before) + (b_after - B.loglike) + (a_after - A.loglike);
    for (std::size_t k = 1; k < n_pieces; ++k) value += piece_loglike[k];
    values[i] = value;
  }
  return values;
}

std::vector<double> fast_chain_search::chain_move_values(
    unsigned int a, std::vector<unsigned int> const& candidates, std::vector<char> const* only) {
  chain_state const& A = chain[a];
  std::vector<double> values(candidates.size(), 0.0);
  bool any_move = false;
  for (unsigned int b : candidates) any_move = any_move || b != a;
  if (!any_move) return values;

  double const prior_before = prior_fold(A.first, A.last);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    unsigned int const b = candidates[i];
    if (b == a || (only != nullptr && !(*only)[i])) continue;
    chain_state const& B = chain[b];

    double prior_after = 0.0;
    for (int p = A.first; p <= A.last; ++p) {
      if (count[p] == 0) continue;
      unsigned int k = count[p];
      if (A.depth_at(p) > 0 && B.depth_at(p) > 0) --k;
      prior_after += chain_count_prior[k - 1];
    }

    int const f = A.members.front() < B.members.front() ? A.first : B.first;
    int const l = std::max(A.last, B.last);
    double S[2] = {0.0, 0.0};
    double t[2];
    for (int p = f; p <= l; ++p) {
      unsigned int const da = A.depth_at(p);
      unsigned int const db = B.depth_at(p);
      if (da > 0 && db > 0) {
        selected.clear();
        arma::Col<unsigned int> const& covering = data.reads_at_position(p);
        for (arma::uword j = 0; j < covering.n_elem; ++j) {
          unsigned int const q = covering[j];
          if (x[q] == a || x[q] == b) selected.push_back(q);
        }
        term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
        S[0] += t[0];
        S[1] += t[1];
      } else if (da > 0) {
        S[0] += A.term(p, 0);
        S[1] += A.term(p, 1);
      } else if (db > 0) {
        S[0] += B.term(p, 0);
        S[1] += B.term(p, 1);
      } else {
        S[0] += empty_term[p];
        S[1] += empty_term[p];
      }
    }
    double const b_after = larger(S);

    double value = 0.0;
    value -= prior_before;
    value -= A.loglike;
    value -= B.loglike;
    value += prior_after;
    value += 0.0;  // chain a is empty afterwards
    value += b_after;
    values[i] = value;
  }
  return values;
}

void fast_chain_search::move_read(unsigned int r, unsigned int b) {
  unsigned int const a = x[r];
  ensure_id(b);
  add_presence(chain[a], -1);
  add_presence(chain[b], -1);
  chain_state const old_a = std::move(chain[a]);
  chain_state const old_b = std::move(chain[b]);
  chain[a] = chain_state();
  chain[b] = chain_state();

  x[r] = b;
  chain[b].members = old_b.members;
  chain[b].members.insert(std::lower_bound(chain[b].members.begin(), chain[b].members.end(), r), r);
  // Ids of the pieces cut from a count on from the largest id after r moved.
  unsigned int const top = std::max(max_id, b);
  std::vector<unsigned int> rest;
  for (unsigned int m : old_a.members) {
    if (m != r) rest.push_back(m);
  }
  unsigned int label = a;
  unsigned int next_label = top;
  std::vector<unsigned int> labels;  // a, then each new piece
  if (!rest.empty()) labels.push_back(a);
  long long prev_end = rest.empty() ? 0 : end[rest[0]];
  for (std::size_t i = 0; i < rest.size(); ++i) {
    unsigned int const m = rest[i];
    if (i > 0 && static_cast<long long>(start[m]) > prev_end - min_overlap_length + 1) {
      label = ++next_label;
      ensure_id(label);
      labels.push_back(label);
    }
    x[m] = label;
    chain[label].members.push_back(m);
    prev_end = end[m];
  }

  rebuild(b, old_b.empty() ? nullptr : &old_b, start[r], end[r]);
  if (labels.size() == 1) {
    rebuild(a, &old_a, start[r], end[r]);
  } else {
    for (unsigned int id : labels) rebuild(id, nullptr, 0, -1);
  }
  add_presence(chain[b], 1);
  for (unsigned int id : labels) add_presence(chain[id], 1);
  ++counters.read_moves;
  if (labels.size() > 1) ++counters.splits;
  max_id = std::max(top, next_label);
  shrink_max_id();
}

void fast_chain_search::move_chain(unsigned int a, unsigned int b) {
  chain_state old_a = std::move(chain[a]);
  chain_state old_b = std::move(chain[b]);
  chain[a] = chain_state();
  chain[b] = chain_state();
  for (int p = old_a.first; p <= old_a.last; ++p) {
    if (old_a.depth_at(p) > 0 && old_b.depth_at(p) > 0) --count[p];
  }
  for (unsigned int m : old_a.members) x[m] = b;
  chain_state& c = chain[b];
  c.members.resize(old_a.members.size() + old_b.members.size());
  std::merge(old_a.members.begin(), old_a.members.end(), old_b.members.begin(), old_b.members.end(),
             c.members.begin());
  c.first = start[c.members.front()];
  c.last = std::max(old_a.last, old_b.last);
  std::size_t const span = static_cast<std::size_t>(c.last - c.first + 1);
  c.terms.assign(2 * span, 0.0);
  c.sums.assign(12 * span, 0.0);
  c.mass.assign(span, 0.0);
  c.depth.assign(span, 0);
  for (int p = c.first; p <= c.last; ++p) {
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    unsigned int const da = old_a.depth_at(p);
    unsigned int const db = old_b.depth_at(p);
    if (da > 0 && db > 0) {
      select_at(p, b, -1, selected);
      term_full(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i],
                &c.sums[12 * i], c.mass[i]);
      c.depth[i] = da + db;
    } else if (da > 0) {
      copy_position(old_a, p, c, i);
    } else if (db > 0 || old_b.covers(p)) {
      copy_position(old_b, p, c, i);
    } else if (old_a.covers(p)) {
      copy_position(old_a, p, c, i);
    } else {
      term_full(p, nullptr, 0, &c.terms[2 * i], &c.sums[12 * i], c.mass[i]);
    }
  }
  refold(c);
  refold(chain[a]);
  shrink_max_id();
  ++counters.chain_moves;
}

double fast_chain_search::alone_loglike(unsigned int r) {
  if (!alone_known[r]) {
    double S[2] = {0.0, 0.0};
    for (int p = start[r]; p <= end[r]; ++p) {
      double const* t = single_term_at(r, p);
      S[0] += t[0];
      S[1] += t[1];
    }
    alone_value[r] = larger(S);
    alone_known[r] = 1;
  }
  return alone_value[r];
}

namespace {

// Unit roundoff of double arithmetic.
constexpr double unit_roundoff = 1.1102230246251565e-16;

// A generous bound factor for the rounding of a sum of n terms in any order:
// the error is at most about n * u * (sum of the terms' magnitudes).
double gamma_of(double n) { return 1.01 * (n + 2.0) * unit_roundoff; }

// Per strand, the largest of sums[2 g + s] + sign * ll[2 g + s] over the
// genotypes g (the first of equal ones; NaN never wins).
void best_of(double const* sums, double const* ll, double sign, double out[2]) {
  double v[12];
  for (int i = 0; i < 12; ++i) v[i] = sums[i] + sign * ll[i];
  double b0 = minus_inf;
  double b1 = minus_inf;
  for (int g = 0; g < 6; ++g) {
    if (v[2 * g] > b0) b0 = v[2 * g];
    if (v[2 * g + 1] > b1) b1 = v[2 * g + 1];
  }
  out[0] = b0;
  out[1] = b1;
}

// A span fold changed at some positions, estimated from its cached fold.
struct fold_estimate {
  double change[2] = {0.0, 0.0};         // sum of the changes of the terms
  double change_abs[2] = {0.0, 0.0};     // sum of their magnitudes
  double new_terms_abs[2] = {0.0, 0.0};  // magnitudes of the recomputed terms
  double term_error[2] = {0.0, 0.0};     // bounds of the recomputed terms' errors
  double changes = 0.0;                  // number of changes

  void add(int s, double delta, double new_abs, double error) {
    change[s] += delta;
    change_abs[s] += std::fabs(delta);
    new_terms_abs[s] += new_abs;
    term_error[s] += error;
  }
  // The larger estimated total and a bound of its distance from the exact
  // fold of the new terms over `new_length` positions, given the cached
  // fold over `old_length` positions.
  double value(chain_state const& old, double new_length, double& bound) const {
    double total[2];
    bound = 0.0;
    for (int s = 0; s < 2; ++s) {
      total[s] = old.total[s] + change[s];
      double const b =
          gamma_of(new_length) * (old.abs_total[s] + new_terms_abs[s] + term_error[s]) +
          gamma_of(static_cast<double>(old.terms.size() / 2)) * old.abs_total[s] +
          gamma_of(changes) * change_abs[s] + unit_roundoff * std::fabs(total[s]) + term_error[s];
      bound = std::max(bound, b);
    }
    return larger(total);
  }
};

}  // namespace

void fast_chain_search::score_pieces(unsigned int r, std::vector<unsigned int> const& rest,
                                     std::vector<std::size_t> const& piece_start,
                                     std::vector<unsigned int>& present_after, double& zone_change,
                                     double& zone_change_abs, double& zone_changes,
                                     std::vector<double>& piece_loglike) {
  chain_state const& A = chain[x[r]];
  int const rs = start[r];
  int const re = end[r];
  std::size_t const n_pieces = piece_start.size();
  std::vector<int> first(n_pieces), last(n_pieces);
  for (std::size_t k = 0; k < n_pieces; ++k) {
    std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
    first[k] = start[rest[piece_start[k]]];
    last[k] = end[rest[piece_start[k]]];
    for (std::size_t i = piece_start[k]; i < to; ++i) {
      piece_of[rest[i]] = static_cast<int>(k);
      last[k] = std::max(last[k], end[rest[i]]);
    }
  }
  // Positions where the members of a no longer all belong to one piece:
  // those of r and those where two piece spans overlap. Everywhere else a
  // piece's term is the cached term of a.
  std::vector<char>& marked = marked_buffer;
  marked.assign(static_cast<std::size_t>(A.last - A.first + 1), 0);
  for (int p = std::max(rs, A.first); p <= std::min(re, A.last); ++p) marked[p - A.first] = 1;
  int reach = last[0];
  for (std::size_t k = 1; k < n_pieces; ++k) {
    for (int p = first[k]; p <= std::min(last[k], reach); ++p) marked[p - A.first] = 1;
    reach = std::max(reach, last[k]);
  }

  std::vector<int> seen(n_pieces, -1);
  for (int p = A.first; p <= A.last; ++p) {
    if (!marked[p - A.first]) continue;
    unsigned int present = 0;
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    for (arma::uword j = 0; j < covering.n_elem; ++j) {
      int const k = piece_of[covering[j]];
      if (k >= 0 && seen[k] != p) {
        seen[k] = p;
        ++present;
      }
    }
    if (p >= rs && p <= re) {
      present_after[p - rs] = present;
    } else if (count[p] > 0) {
      unsigned int const k = count[p];
      unsigned int const k_after = k - (A.depth_at(p) > 0 ? 1u : 0u) + present;
      if (k_after != k) {
        double const d = chain_count_prior[k_after - 1] - chain_count_prior[k - 1];
        zone_change += d;
        zone_change_abs += std::fabs(d);
        zone_changes += 1;
      }
    }
  }

  // Each piece's profile, exactly: its span folded in position order.
  for (std::size_t k = 0; k < n_pieces; ++k) {
    double S[2] = {0.0, 0.0};
    for (int p = first[k]; p <= last[k]; ++p) {
      if (!marked[p - A.first]) {
        S[0] += A.term(p, 0);
        S[1] += A.term(p, 1);
        continue;
      }
      selected.clear();
      arma::Col<unsigned int> const& covering = data.reads_at_position(p);
      for (arma::uword j = 0; j < covering.n_elem; ++j) {
        if (piece_of[covering[j]] == static_cast<int>(k)) selected.push_back(covering[j]);
      }
      double t[2];
      term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
      S[0] += t[0];
      S[1] += t[1];
    }
    piece_loglike[k] = larger(S);
  }
  for (unsigned int m : rest) piece_of[m] = -1;
}

fast_chain_search::estimate_outcome fast_chain_search::estimate_read_move(
    unsigned int r, std::vector<unsigned int> const& candidates, long& chosen) {
  unsigned int const a = x[r];
  chain_state const& A = chain[a];
  int const rs = start[r];
  int const re = end[r];

  // Chain a without r, and whether the split rule cuts it.
  std::vector<unsigned int>& rest = rest_buffer;
  rest.clear();
  std::vector<std::size_t>& piece_start = piece_start_buffer;
  piece_start.clear();
  long long prev_end = 0;
  int rest_first = 0;
  int rest_last = 0;
  for (unsigned int m : A.members) {
    if (m == r) continue;
    if (rest.empty()) {
      rest_first = start[m];
      rest_last = end[m];
      piece_start.push_back(0);
    } else {
      if (static_cast<long long>(start[m]) > prev_end - min_overlap_length + 1) {
        piece_start.push_back(rest.size());
      }
      rest_last = std::max(rest_last, end[m]);
    }
    rest.push_back(m);
    prev_end = end[m];
  }
  bool const alone_in_a = rest.empty();
  std::size_t const n_pieces = piece_start.size();
  int const rs_in_a = std::max(rs, A.first);
  int const re_in_a = std::min(re, A.last);

  // Per position of r: how many pieces of chain a are present there after
  // the move (the chain itself when it is not cut).
  std::vector<unsigned int>& present_after = present_after_buffer;
  present_after.assign(static_cast<std::size_t>(re - rs + 1), 0);
  // The prior changes of the overlaps between pieces away from r (the same
  // for every target), and the pieces' exact profiles after the first.
  double zone_change = 0.0;
  double zone_change_abs = 0.0;
  double zone_changes = 0.0;
  double pieces_after = 0.0;  // added in piece order, as the value adds them
  double pieces_abs = 0.0;
  std::vector<double>& piece_loglike = piece_loglike_buffer;
  piece_loglike.assign(n_pieces, 0.0);
  if (n_pieces > 1) {
    score_pieces(r, rest, piece_start, present_after, zone_change, zone_change_abs, zone_changes,
                 piece_loglike);
    for (std::size_t k = 1; k < n_pieces; ++k) {
      pieces_after += piece_loglike[k];
      pieces_abs += std::fabs(piece_loglike[k]);
    }
  } else {
    for (int p = rs_in_a; p <= re_in_a; ++p) present_after[p - rs] = A.depth_at(p) > 1 ? 1 : 0;
  }

  // Chain a without r.
  double a_after = 0.0;
  double a_bound = 0.0;
  if (n_pieces > 1) {
    a_after = piece_loglike[0];
  } else if (!alone_in_a) {
    fold_estimate f;
    for (int p = A.first; p < rest_first; ++p) {
      for (int s = 0; s < 2; ++s) f.add(s, -A.term(p, s), 0.0, 0.0);
      f.changes += 1;
    }
    for (int p = rest_last + 1; p <= A.last; ++p) {
      for (int s = 0; s < 2; ++s) f.add(s, -A.term(p, s), 0.0, 0.0);
      f.changes += 1;
    }
    int const from = std::max(rs, rest_first);
    int const to = std::min(re, rest_last);
    for (int p = from; p <= to; ++p) {
      double t[2];
      double e = 0.0;
      unsigned int const depth = A.depth_at(p);
      if (depth == 1) {
        t[0] = t[1] = empty_term[p];
      } else {
        best_of(A.sums_at(p), base_loglike_at(r, p), -1.0, t);
        e = 2.0 * gamma_of(depth) * A.mass_at(p);
      }
      for (int s = 0; s < 2; ++s) {
        f.add(s, t[s] - A.term(p, s), std::fabs(t[s]), e + unit_roundoff * std::fabs(t[s]));
      }
      f.changes += 1;
    }
    a_after = f.value(A, rest_last - rest_first + 1, a_bound);
  }

  std::size_t const n = candidates.size();
  std::vector<double>& estimate = estimate_buffer;
  std::vector<double>& bound = bound_buffer;
  estimate.assign(n, 0.0);
  bound.assign(n, 0.0);
  static chain_state const no_chain;
  double const prior_abs =
      coverage_prior_abs[static_cast<std::size_t>(A.last) + 1] - coverage_prior_abs[A.first];
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = b < chain.size() ? chain[b] : no_chain;
    if (B.empty() && alone_in_a) continue;  // r alone before and after: exactly 0

    // Chain-count prior: only the positions of r and the overlaps of the
    // pieces of a cut chain can change their count.
    double prior_change = zone_change;
    double prior_change_abs = zone_change_abs;
    double prior_changes = zone_changes;
    for (int p = rs_in_a; p <= re_in_a; ++p) {
      unsigned int const k = count[p];
      unsigned int const k_after = k - 1 + present_after[p - rs] + (B.depth_at(p) == 0 ? 1u : 0u);
      if (k_after == k) continue;
      double const d = chain_count_prior[k_after - 1] - chain_count_prior[k - 1];
      prior_change += d;
      prior_change_abs += std::fabs(d);
      prior_changes += 1;
    }
    double prior_bound = 0.0;
    if (prior_changes > 0) {
      prior_bound = 2.0 * gamma_of(A.last - A.first + 1) * prior_abs +
                    gamma_of(prior_changes) * prior_change_abs +
                    unit_roundoff * std::fabs(prior_change);
    }

    // Chain b with r.
    double b_after;
    double b_bound = 0.0;
    if (B.empty()) {
      b_after = alone_loglike(r);
    } else {
      int const f_new = r < B.members.front() ? rs : B.first;
      int const l_new = std::max(B.last, re);
      fold_estimate f;
      for (int p = re + 1; p < B.first; ++p) {
        for (int s = 0; s < 2; ++s) f.add(s, empty_term[p], std::fabs(empty_term[p]), 0.0);
        f.changes += 1;
      }
      for (int p = B.last + 1; p < rs; ++p) {
        for (int s = 0; s < 2; ++s) f.add(s, empty_term[p], std::fabs(empty_term[p]), 0.0);
        f.changes += 1;
      }
      int const from = std::max(rs, f_new);
      int const to = std::min(re, l_new);
      for (int p = from; p <= to; ++p) {
        double t[2];
        double e = 0.0;
        unsigned int const depth = B.depth_at(p);
        if (depth == 0) {
          t[0] = single_term_at(r, p)[0];
          t[1] = single_term_at(r, p)[1];
        } else {
          best_of(B.sums_at(p), base_loglike_at(r, p), 1.0, t);
          e = 2.0 * gamma_of(depth + 1) * (B.mass_at(p) + absmax_at(r, p));
        }
        bool const old_here = B.covers(p);
        for (int s = 0; s < 2; ++s) {
          double const old = old_here ? B.term(p, s) : 0.0;
          f.add(s, t[s] - old, std::fabs(t[s]), e + unit_roundoff * std::fabs(t[s]));
        }
        f.changes += 1;
      }
      b_after = f.value(B, l_new - f_new + 1, b_bound);
    }

    double const b_change = b_after - B.loglike;
    double const a_change = a_after - A.loglike;
    estimate[i] = ((prior_change + b_change) + a_change) + pieces_after;
    bound[i] = 2.0 * (prior_bound + b_bound + a_bound) +
               8.0 * unit_roundoff *
                   (std::fabs(prior_change) + std::fabs(b_after) + std::fabs(B.loglike) +
                    std::fabs(a_after) + std::fabs(A.loglike) + pieces_abs) *
                   static_cast<double>(n_pieces + 1);
  }
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}

bool fast_chain_search::settle(std::vector<double> const& estimate,
                               std::vector<double> const& bound, long& chosen,
                               std::vector<char>& contenders) {
  std::size_t const n = estimate.size();
  double highest = minus_inf;
  for (std::size_t i = 0; i < n; ++i) highest = std::max(highest, estimate[i] + bound[i]);
  if (highest <= min_move_gain) {
    chosen = -1;  // no value can exceed the threshold
    return true;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (estimate[i] > estimate[best]) best = i;
  }
  double const low = estimate[best] - bound[best];
  bool certain = low > min_move_gain;
  contenders.assign(n, 0);
  contenders[best] = 1;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == best) continue;
    double const high = estimate[j] + bound[j];
    // An earlier candidate wins a tie, a later one must not exceed.
    if (j < best ? !(low > high) : !(low >= high)) {
      certain = false;
      contenders[j] = 1;
    }
  }
  if (certain) chosen = static_cast<long>(best);
  return certain;
}

// The first maximum of the contenders' exact values, or -1 when it does not
// exceed the threshold. Every candidate outside the contenders is certainly
// below the best of them, so this is the choice the exact values of all
// candidates make.
static long choose_among(std::vector<double> const& values, std::vector<char> const& contenders) {
  long best = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!contenders[i]) continue;
    if (best < 0 || values[i] > values[static_cast<std::size_t>(best)]) best = static_cast<long>(i);
  }
  return best >= 0 && values[static_cast<std::size_t>(best)] > min_move_gain ? best : -1;
}

template <typename Estimate, typename Values>
long fast_chain_search::decide(Estimate estimate, Values values) {
  ++counters.decisions;
  long chosen = -1;
  if (estimates) {
    switch (estimate(chosen)) {
      case estimate_outcome::settled:
        return chosen;
      case estimate_outcome::contended:
        ++counters.exact_decisions;
        return choose_among(values(&contenders_buffer), contenders_buffer);
      case estimate_outcome::exact_only:
        break;
    }
  }
  ++counters.exact_decisions;
  return choose_move(arma::Col<double>(values(nullptr)));
}

long fast_chain_search::choose_chain_move(unsigned int a,
                                          std::vector<unsigned int> const& candidates) {
  return decide(
      [&](long& chosen) { return estimate_chain_move(a, candidates, chosen); },
      [&](std::vector<char> const* only) { return chain_move_values(a, candidates, only); });
}

fast_chain_search::estimate_outcome fast_chain_search::estimate_chain_move(
    unsigned int a, std::vector<unsigned int> const& candidates, long& chosen) {
  chain_state const& A = chain[a];
  std::size_t const n = candidates.size();
  std::vector<double>& estimate = estimate_buffer;
  std::vector<double>& bound = bound_buffer;
  estimate.assign(n, 0.0);
  bound.assign(n, 0.0);
  double const prior_abs =
      coverage_prior_abs[static_cast<std::size_t>(A.last) + 1] - coverage_prior_abs[A.first];
  for (std::size_t i = 0; i < n; ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;  // exactly 0
    chain_state const& B = chain[b];
    int const f_new = A.members.front() < B.members.front() ? A.first : B.first;
    if (f_new != std::min(A.first, B.first)) return estimate_outcome::exact_only;
    int const l_new = std::max(A.last, B.last);
    int const from = std::max(A.first, B.first);
    int const to = std::min(A.last, B.last);

    // Chain-count prior: one chain fewer where both are present.
    double prior_change = 0.0;
    double prior_change_abs = 0.0;
    double prior_changes = 0.0;
    // The merged fold: both totals, less the terms of the shared positions,
    // plus the merged terms there and the empty terms of a gap between them.
    double change[2] = {0.0, 0.0};
    double change_abs[2] = {0.0, 0.0};
    double new_abs[2] = {0.0, 0.0};
    double error[2] = {0.0, 0.0};
    double changes = 0.0;
    for (int p = from; p <= to; ++p) {
      unsigned int const da = A.depth_at(p);
      unsigned int const db = B.depth_at(p);
      if (da > 0 && db > 0) {
        unsigned int const k = count[p];
        double const d = chain_count_prior[k - 2] - chain_count_prior[k - 1];
        prior_change += d;
        prior_change_abs += std::fabs(d);
        prior_changes += 1;
        double const* sa = A.sums_at(p);
        double const* sb = B.sums_at(p);
        double const* prior = &genotype_prior[6 * static_cast<std::size_t>(p)];
        double t[2] = {minus_inf, minus_inf};
        for (std::size_t g = 0; g < 6; ++g) {
          double const v0 = sa[2 * g] + sb[2 * g] - prior[g];
          double const v1 = sa[2 * g + 1] + sb[2 * g + 1] - prior[g];
          if (v0 > t[0]) t[0] = v0;
          if (v1 > t[1]) t[1] = v1;
        }
        double const e = 3.0 * gamma_of(da + db + 2) * (A.mass_at(p) + B.mass_at(p));
        for (int s = 0; s < 2; ++s) {
          double const delta = t[s] - A.term(p, s) - B.term(p, s);
          change[s] += delta;
          change_abs[s] += std::fabs(delta);
          new_abs[s] += std::fabs(t[s]);
          error[s] += e + 2.0 * unit_roundoff * (std::fabs(t[s]) + std::fabs(delta));
        }
      } else {
        // The merged term is the present chain's; drop the other's (empty) term.
        chain_state const& dropped = da > 0 ? B : A;
        for (int s = 0; s < 2; ++s) {
          change[s] -= dropped.term(p, s);
          change_abs[s] += std::fabs(dropped.term(p, s));
        }
      }
      changes += 1;
    }
    for (int p = to + 1; p < from; ++p) {
      for (int s = 0; s < 2; ++s) {
        change[s] += empty_term[p];
        change_abs[s] += std::fabs(empty_term[p]);
        new_abs[s] += std::fabs(empty_term[p]);
      }
      changes += 1;
    }

    double total[2];
    double fold_bound = 0.0;
    for (int s = 0; s < 2; ++s) {
      total[s] = (A.total[s] + B.total[s]) + change[s];
      double const old_abs = A.abs_total[s] + B.abs_total[s];
      double const b_s =
          gamma_of(l_new - f_new + 1) * (old_abs + new_abs[s] + error[s]) +
          gamma_of(static_cast<double>(A.terms.size() / 2)) * A.abs_total[s] +
          gamma_of(static_cast<double>(B.terms.size() / 2)) * B.abs_total[s] +
          gamma_of(changes + 1) * (change_abs[s] + std::fabs(A.total[s]) + std::fabs(B.total[s])) +
          unit_roundoff * std::fabs(total[s]) + error[s];
      fold_bound = std::max(fold_bound, b_s);
    }
    double const merged = larger(total);
    double prior_bound = 0.0;
    if (prior_changes > 0) {
      prior_bound = 2.0 * gamma_of(A.last - A.first + 1) * prior_abs +
                    gamma_of(prior_changes) * prior_change_abs +
                    unit_roundoff * std::fabs(prior_change);
    }
    estimate[i] = prior_change + ((merged - A.loglike) - B.loglike);
    bound[i] = 2.0 * (prior_bound + fold_bound) + 16.0 * unit_roundoff *
                                                      (2.0 * prior_abs + std::fabs(merged) +
                                                       std::fabs(A.loglike) + std::fabs(B.loglike));
  }
  return settle(estimate, bound, chosen, contenders_buffer) ? estimate_outcome::settled
                                                            : estimate_outcome::contended;
}

long fast_chain_search::choose_read_move(unsigned int r,
                                         std::vector<unsigned int> const& candidates) {
  return decide(
      [&](long& chosen) { return estimate_read_move(r, candidates, chosen); },
      [&](std::vector<char> const* only) { return read_move_values(r, candidates, only); });
}

bool fast_chain_search::check_read_moves(unsigned int r,
                                         std::vector<unsigned int> const& candidates,
                                         move_check& out) {
  long chosen = -1;
  if (estimate_read_move(r, candidates, chosen) == estimate_outcome::exact_only) return false;
  out.estimate = estimate_buffer;
  out.bound = bound_buffer;
  out.exact = read_move_values(r, candidates);
  return true;
}

bool fast_chain_search::check_chain_moves(unsigned int a,
                                          std::vector<unsigned int> const& candidates,
                                          move_check& out) {
  long chosen = -1;
  if (estimate_chain_move(a, candidates, chosen) == estimate_outcome::exact_only) return false;
  out.estimate = estimate_buffer;
  out.bound = bound_buffer;
  out.exact = chain_move_values(a, candidates);
  return true;
}

std::vector<unsigned int> fast_chain_search::read_candidates(unsigned int r) const {
  std::vector<unsigned int> candidates = feasible(start[r], end[r]);
  candidates.push_back(max_id + 1);
  return candidates;
}

std::vector<unsigned int> fast_chain_search::chain_candidates(unsigned int a) const {
  return feasible(chain[a].first, chain[a].last);
}

unsigned int fast_chain_search::optimize_reads(progress_monitor& progress) {
  if (max_iterations == 0) iteration_limit_reached();
  if (progress.is_aborted()) return 0;
  unsigned int sweeps = 0;
  while (n_reads > 0 && !progress.is_aborted()) {
    unsigned int moves = 0;
    for (unsigned int r = 0; r < n_reads; ++r) {
      if (progress.check_abort()) break;
      std::vector<unsigned int> const candidates = read_candidates(r);
      long const chosen = choose_read_move(r, candidates);
      if (chosen >= 0) {
        move_read(r, candidates[chosen]);
        ++moves;
      }
    }
    if (moves == 0) return sweeps;
    ++sweeps;
    if (sweeps >= max_iterations) iteration_limit_reached();
    if (progress.is_aborted()) return 0;
  }
  return sweeps;
}

unsigned int fast_chain_search::optimize_haplochains(progress_monitor& progress) {
  if (max_iterations == 0) iteration_limit_reached();
  unsigned int sweeps = 0;
  if (progress.is_aborted()) return 0;
  while (true) {
    std::vector<unsigned int> ids;
    for (unsigned int c = 0; c <= max_id && c < chain.size(); ++c) {
      if (!chain[c].empty()) ids.push_back(c);
    }
    if (ids.empty() || progress.is_aborted()) return sweeps;
    unsigned int moves = 0;
    for (unsigned int c : ids) {
      if (progress.check_abort()) break;
      std::vector<unsigned int> const candidates = chain_candidates(c);
      if (candidates.empty()) continue;
      long const chosen = choose_chain_move(c, candidates);
      if (chosen >= 0) {
        move_chain(c, candidates[chosen]);
        ++moves;
      }
    }
    if (moves == 0) return sweeps;
    ++sweeps;
    if (sweeps >= max_iterations) iteration_limit_reached();
    if (progress.is_aborted()) return 0;
  }
}

void fast_chain_search::optimize(progress_monitor& progress) {
  while (true) {
    unsigned int const read_sweeps = optimize_reads(progress);
    unsigned int const chain_sweeps = optimize_haplochains(progress);
    if (read_sweeps + chain_sweeps == 0) return;
  }
}

arma::Col<unsigned int> fast_chain_search::chains() const {
  return arma::Col<unsigned int>(std::vector<unsigned int>(x.begin(), x.end()));
}

arma::Col<int> fast_chain_search::get_chain_strands() const {
  arma::Col<int> strands(n_reads);
  for (unsigned int r = 0; r < n_reads; ++r) strands(r) = chain[x[r]].strand();
  return strands;
}

chain_search_result search_chains(alignment_data const& data, arma::Col<char> const& ref,
                                  arma::Col<char> const& alt, AlgorithmConfiguration const& config,
                                  progress_monitor& progress) {
  chain_search_result result;
  if (config.options.engine == fit_engine::fast) {
    fast_chain_search search(data, ref, alt, config);
    if (search.applicable()) {
      search.optimize(progress);
      result.chains = search.chains();
      result.strands = search.get_chain_strands();
      result.fast = true;
      result.stats = search.stats();
      return result;
    }
  }
  haplo_chain_optimizer search(data, ref, alt, config);
  search.optimize(progress);
  result.chains = search.chains;
  result.strands = search.get_chain_strands();
  return result;
}

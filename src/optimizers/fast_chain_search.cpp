// The incremental chain search. Each chain keeps its per-position terms and
// their fold; each position keeps its number of distinct chains. A move value
// is the readable formula term by term: the terms that a move changes are
// recomputed from the reads, the others come from the cache, and every span
// is folded in position order from zero, so the rounding is the same.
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
      n_reads(data.n_reads),
      n_positions(data.chunk_length),
      x(data.n_reads),
      chain(data.n_reads),
      count(static_cast<std::size_t>(std::max(0, data.chunk_length)), 0),
      genotype_prior(6 * count.size(), 0.0),
      empty_term(count.size(), 0.0),
      chain_count_prior(chain_count_prior_size),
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
  for (int p = 0; bases_cover && p < n_positions; ++p) {
    double best = minus_inf;
    for (unsigned int g = 0; g < 6; ++g) {
      char const base = static_cast<char>(g % 4 + 1);
      double prior = log_nonref_prior;
      if (base == ref(p) || base == alt(p)) prior = log_ref_prior;
      genotype_prior[6 * p + g] = prior;
      if (prior > best) best = prior;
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
  for (int p = 0; p < n_positions; ++p) {
    count[p] = data.reads_at_position(p).n_elem;
    max_coverage = std::max(max_coverage, count[p]);
  }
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

void fast_chain_search::term_of(int p, unsigned int const* reads, unsigned int n,
                                double out[2]) const {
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
    if (s0 > best0) best0 = s0;
    if (s1 > best1) best1 = s1;
  }
  out[0] = best0;
  out[1] = best1;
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
  unsigned int const last = data.reads_at_position(span_end).max();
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
  c.depth.assign(span, 0);
  for (int p = c.first; p <= c.last; ++p) {
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    if (old != nullptr && (p < changed_first || p > changed_last) && old->covers(p)) {
      c.terms[2 * i] = old->term(p, 0);
      c.terms[2 * i + 1] = old->term(p, 1);
      c.depth[i] = old->depth_at(p);
      continue;
    }
    select_at(p, id, -1, selected);
    term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i]);
    c.depth[i] = static_cast<unsigned int>(selected.size());
  }
  refold(c);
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

std::vector<double> fast_chain_search::read_move_values(
    unsigned int r, std::vector<unsigned int> const& candidates) {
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

  // r alone, the value of joining an empty chain.
  double alone = 0.0;
  bool alone_known = false;

  static chain_state const no_chain;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;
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
      if (!alone_known) {
        double S[2] = {0.0, 0.0};
        double t[2];
        for (int p = rs; p <= re; ++p) {
          term_of(p, &r, 1, t);
          S[0] += t[0];
          S[1] += t[1];
        }
        alone = larger(S);
        alone_known = true;
      }
      b_after = alone;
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
    unsigned int a, std::vector<unsigned int> const& candidates) {
  chain_state const& A = chain[a];
  std::vector<double> values(candidates.size(), 0.0);
  bool any_move = false;
  for (unsigned int b : candidates) any_move = any_move || b != a;
  if (!any_move) return values;

  double const prior_before = prior_fold(A.first, A.last);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    unsigned int const b = candidates[i];
    if (b == a) continue;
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
  c.depth.assign(span, 0);
  for (int p = c.first; p <= c.last; ++p) {
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    unsigned int const da = old_a.depth_at(p);
    unsigned int const db = old_b.depth_at(p);
    c.depth[i] = da + db;
    if (da > 0 && db > 0) {
      select_at(p, b, -1, selected);
      term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i]);
    } else if (da > 0) {
      c.terms[2 * i] = old_a.term(p, 0);
      c.terms[2 * i + 1] = old_a.term(p, 1);
    } else if (db > 0) {
      c.terms[2 * i] = old_b.term(p, 0);
      c.terms[2 * i + 1] = old_b.term(p, 1);
    } else {
      c.terms[2 * i] = empty_term[p];
      c.terms[2 * i + 1] = empty_term[p];
    }
  }
  refold(c);
  refold(chain[a]);
  shrink_max_id();
  ++counters.chain_moves;
}

unsigned int fast_chain_search::optimize_reads(progress_monitor& progress) {
  if (max_iterations == 0) iteration_limit_reached();
  if (progress.is_aborted()) return 0;
  unsigned int sweeps = 0;
  while (n_reads > 0 && !progress.is_aborted()) {
    unsigned int moves = 0;
    for (unsigned int r = 0; r < n_reads; ++r) {
      if (progress.check_abort()) break;
      std::vector<unsigned int> candidates = feasible(start[r], end[r]);
      candidates.push_back(max_id + 1);
      long const chosen = choose_move(arma::Col<double>(read_move_values(r, candidates)));
      ++counters.decisions;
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
      chain_state const& C = chain[c];
      std::vector<unsigned int> const candidates = feasible(C.first, C.last);
      if (candidates.empty()) continue;
      long const chosen = choose_move(arma::Col<double>(chain_move_values(c, candidates)));
      ++counters.decisions;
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

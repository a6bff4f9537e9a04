// The exact values of the moves of the fast search, formed as the plain
// search forms them: recomputed terms where a move changes them, cached ones
// elsewhere, every span folded in position order from zero, so that every
// value is the plain value bit for bit.
#include <algorithm>
#include <cmath>

#include "optimizers/fast_chain_search.h"

double fast_chain_search::prior_fold(int first, int last) const {
  double sum = 0.0;
  for (int p = first; p <= last; ++p) {
    // The prior table is indexed by count minus one, so an unsigned count of 0 would wrap to a
    // huge index.
    if (count[p] == 0) continue;
    sum += chain_count_prior[count[p] - 1];
  }
  return sum;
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
  // When every candidate is a itself, this returns before the prior fold and the split are
  // computed.
  for (unsigned int b : candidates) any_move = any_move || b != a;
  if (!any_move) return values;

  double const prior_before = prior_fold(fa, la);

  // Chain a without r, cut as the split rule cuts it. The pieces do not
  // depend on the target chain, so they are scored once for all candidates.
  read_split const& pieces = split_of(r);
  std::vector<unsigned int> const& rest = pieces.rest;
  std::vector<std::size_t> const& piece_start = pieces.piece_start;
  std::size_t const n_pieces = piece_start.size();
  std::vector<double> piece_loglike(n_pieces, 0.0);
  std::vector<unsigned int> pieces_present;  // per position of [fa, la], when split
  if (n_pieces == 1) {
    int const f = pieces.rest_first;
    // If r reaches a's end, the remaining members may stop earlier: with a at 10..50, r at 40..50
    // and the others ending at 44, the fold stops at 44.
    int const l = re >= A.last ? pieces.rest_last : A.last;
    double S[2] = {0.0, 0.0};
    double t[2];
    std::size_t next = 0;
    window.clear();
    for (int p = f; p <= l; ++p) {
      if (p >= rs && p <= re) {
        members_covering(A.members, p, next, window);
        selected.clear();
        for (unsigned int m : window) {
          if (m != r) selected.push_back(m);
        }
        term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
        S[0] += t[0];
        S[1] += t[1];
      } else {
        // Away from r the members of a stay the same, so the cached term still holds.
        S[0] += A.term(p, 0);
        S[1] += A.term(p, 1);
      }
    }
    piece_loglike[0] = larger(S);
  } else if (n_pieces > 1) {
    for (std::size_t k = 0; k < n_pieces; ++k) {
      std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
      // Reads outside the remaining members, r among them, must hold no piece number here, since
      // the scan below picks reads by this number alone.
      for (std::size_t i = piece_start[k]; i < to; ++i) piece_of[rest[i]] = static_cast<int>(k);
    }
    pieces_present.assign(static_cast<std::size_t>(la - fa + 1), 0);
    std::vector<int> piece_first(n_pieces), piece_last(n_pieces);
    for (std::size_t k = 0; k < n_pieces; ++k) {
      std::size_t const to = k + 1 < n_pieces ? piece_start[k + 1] : rest.size();
      // The first member's start serves as the piece's start, so members must be in start order.
      // Ends need a maximum, because members at 5..30 and 8..20 give a piece ending at 30.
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
    // The marks are shared between calls; left set, they would put these reads into a later call's
    // pieces.
    for (unsigned int m : rest) piece_of[m] = -1;
  }
  double const a_after = n_pieces > 0 ? piece_loglike[0] : 0.0;

  static chain_state const no_chain;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A target number past the last chain stands for a new chain and reads as empty.
    unsigned int const b = candidates[i];
    if (b == a || (only != nullptr && !(*only)[i])) continue;
    chain_state const& B = b < chain.size() ? chain[b] : no_chain;

    double prior_after = 0.0;
    for (int p = fa; p <= la; ++p) {
      if (count[p] == 0) continue;
      unsigned int k = count[p];
      bool const in_r = p >= rs && p <= re;
      if (n_pieces > 1) {
        // Chain a is replaced by its pieces present at p. With a count of 3, two overlapping
        // pieces give 3 - 1 + 2 = 4.
        k = k - (A.depth_at(p) > 0 ? 1u : 0u) + pieces_present[p - fa];
      } else if (in_r) {
        // Chain a still counts here only if it has a member besides r. With a count of 2 and r
        // alone in a, this leaves 1, and a target absent at p brings it back to 2.
        k = k - 1 + (A.depth_at(p) > 1 ? 1u : 0u);
      }
      if (in_r && B.depth_at(p) == 0) ++k;
      prior_after += chain_count_prior[k - 1];
    }

    double b_after;
    if (B.empty()) {
      b_after = alone_loglike(r);
    } else {
      // Choosing the start by read number is right only while numbers follow start order.
      int const f = r < B.members.front() ? rs : B.first;
      int const l = std::max(B.last, re);
      double S[2] = {0.0, 0.0};
      double t[2];
      std::size_t next = 0;
      window.clear();
      for (int p = f; p <= l; ++p) {
        if (p >= rs && p <= re) {
          // b's members covering p with r in its place among them.
          members_covering(B.members, p, next, window);
          selected.clear();
          // Keeps the list ascending: a window of 2, 5, 9 with r = 7 becomes 2, 5, 7, 9.
          std::size_t j = 0;
          while (j < window.size() && window[j] < r) selected.push_back(window[j++]);
          selected.push_back(r);
          selected.insert(selected.end(), window.begin() + static_cast<std::ptrdiff_t>(j),
                          window.end());
          term_of(p, selected.data(), static_cast<unsigned int>(selected.size()), t);
          S[0] += t[0];
          S[1] += t[1];
        } else if (B.covers(p)) {
          S[0] += B.term(p, 0);
          S[1] += B.term(p, 1);
        } else {
          // Fills a gap between b and r: with b at 10..20 and r at 25..40, positions 21..24 add
          // the empty term to both sums.
          S[0] += empty_term[p];
          S[1] += empty_term[p];
        }
      }
      b_after = larger(S);
    }

    // Floating-point addition depends on grouping, so regrouping could change the last bits. Piece
    // 0 is already in a_after, hence the loop from 1.
    double value = (prior_after - prior_before) + (b_after - B.loglike) + (a_after - A.loglike);
    for (std::size_t k = 1; k < n_pieces; ++k) value += piece_loglike[k];
    values[i] = value;
  }
  return values;
}

// Each target other than a must be an existing chain with members, since it is indexed directly
// and its front member is read.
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
      // Two chains become one only where both are present, so a count of 2 drops to 1 and never to
      // 0.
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
      // Only shared positions need a new term; elsewhere the one chain present supplies its cached
      // term. Membership is read from x, which must still describe the state before the move.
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
    // Both old profiles and the old prior are subtracted before anything is added, and this order
    // fixes the rounding.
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

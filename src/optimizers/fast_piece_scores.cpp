// The pieces of a chain that a read move cuts, scored for the estimates of
// that move: their exact profiles, how many of them are present at each
// position of the read, and the chain-count prior changes where they
// overlap away from it.
#include <algorithm>
#include <cmath>

#include "optimizers/fast_chain_search.h"

void fast_chain_search::score_pieces(unsigned int r, read_split const& pieces,
                                     std::vector<unsigned int>& present_after, double& zone_change,
                                     double& zone_change_abs, double& zone_changes,
                                     std::vector<double>& piece_loglike) {
  chain_state const& A = chain[x[r]];
  std::vector<unsigned int> const& rest = pieces.rest;
  std::vector<std::size_t> const& piece_start = pieces.piece_start;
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

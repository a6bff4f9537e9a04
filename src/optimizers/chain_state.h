// Cached state of one haplotype chain during the fast chain search: its
// members, its span, and per position of the span the best per-strand log
// joint of its reads there, with the left fold of those terms. The
// per-position buffers are written in full whenever the span is sized, so
// they are not zeroed first, and reset() keeps their capacity for reuse.
#ifndef TOVA_CHAIN_STATE_H
#define TOVA_CHAIN_STATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimizers/unfilled_vector.h"

// The larger of two per-strand values: the first unless the second is larger.
inline double larger(double const s[2]) { return s[0] > s[1] ? s[0] : s[1]; }

struct chain_state {
  // Read numbers of the chain, ascending. Empty for an unused id.
  std::vector<unsigned int> members;
  // Span: start of the lowest-numbered member to the largest member end.
  int first = 0;
  int last = -1;
  // How many members the split rule cuts the chain before (consecutive
  // members overlapping too little).
  unsigned int cuts = 0;
  // Two entries per span position p (index 2 * (p - first) + s): the best
  // genotype's log joint of the members covering p, on strand s.
  unfilled_vector<double> terms;
  // Twelve entries per span position (index 12 * (p - first) + 2 * g + s):
  // the sum that the term maximises, genotype g's prior plus the members'
  // log-likelihoods on strand s in ascending member order.
  unfilled_vector<double> sums;
  // Per span position: the largest finite |genotype prior| plus, over the
  // members covering it, the largest |log-likelihood| of each (bounds the
  // rounding of any order of the sums).
  unfilled_vector<double> mass;
  // Number of members covering each span position.
  unfilled_vector<unsigned int> depth;
  // Per span position: the search's move count when the entries above last
  // changed there; `changed` is the largest of them, or later when the span
  // moved. Cached values that read the chain only at positions stamped no
  // later than their own time are still exact.
  unfilled_vector<std::uint64_t> stamp;
  std::uint64_t changed = 0;
  // Left fold of the terms over the span from (0, 0), per strand, in
  // position order, so that it equals the scan of the whole span bit for bit.
  double total[2] = {0.0, 0.0};
  // Sum over the span of |term|, per strand (bounds the fold's rounding).
  double abs_total[2] = {0.0, 0.0};
  // The profile log-likelihood: the larger total; 0 for an empty chain.
  double loglike = 0.0;

  bool empty() const { return members.empty(); }
  // An empty chain (as a default-constructed one), keeping the buffers.
  void reset() {
    members.clear();
    first = 0;
    last = -1;
    cuts = 0;
    terms.clear();
    sums.clear();
    mass.clear();
    depth.clear();
    stamp.clear();
    changed = 0;
    total[0] = total[1] = 0.0;
    abs_total[0] = abs_total[1] = 0.0;
    loglike = 0.0;
  }
  // Sizes the per-position buffers to the span [first, last], contents unset.
  void size_span() {
    std::size_t const span = static_cast<std::size_t>(last - first + 1);
    terms.resize(2 * span);
    sums.resize(12 * span);
    mass.resize(span);
    depth.resize(span);
    stamp.resize(span);
  }
  bool covers(int p) const { return !members.empty() && p >= first && p <= last; }
  // Members covering p (0 outside the span).
  unsigned int depth_at(int p) const { return covers(p) ? depth[p - first] : 0; }
  double term(int p, int s) const { return terms[2 * (p - first) + s]; }
  double const* terms_at(int p) const { return &terms[2 * static_cast<std::size_t>(p - first)]; }
  double const* sums_at(int p) const { return &sums[12 * static_cast<std::size_t>(p - first)]; }
  double mass_at(int p) const { return mass[p - first]; }
  // Whether nothing at positions [from, to] of the span changed after `time`.
  bool unchanged_since(int from, int to, std::uint64_t time) const {
    if (changed <= time) return true;
    for (int p = from; p <= to; ++p) {
      if (stamp[p - first] > time) return false;
    }
    return true;
  }
  int strand() const {
    if (members.empty()) return 0;
    return total[0] > total[1] ? 0 : 1;
  }
};

#endif

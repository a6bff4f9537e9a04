// Upkeep of the chains of the fast search: rebuilding a chain's cached
// terms from its members, refolding them, the per-position chain counts, the
// split of a chain that loses a read, and the two moves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "optimizers/chain_rules.h"
#include "optimizers/fast_chain_search.h"
#include "optimizers/strand_pair.h"

namespace {

int const minus_end = std::numeric_limits<int>::min();

// Positions [from, to]; empty when from > to.
struct position_block {
  int from, to;
};

}  // namespace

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
    c.cuts = 0;
    c.terms.clear();
    c.sums.clear();
    c.mass.clear();
    c.depth.clear();
    c.stamp.clear();
    c.changed = moves_made;
    refold(c);
    return;
  }
  c.first = start[c.members.front()];
  c.last = end[c.members.front()];
  for (unsigned int m : c.members) c.last = std::max(c.last, end[m]);
  c.cuts = count_cuts(c.members);
  c.size_span();
  if (old == nullptr && c.members.size() == 1) {
    // A chain of one read: its terms are the read's own, its sums the
    // genotype priors plus the read's log-likelihoods, as the fold forms them.
    unsigned int const r = c.members.front();
    for (int p = c.first; p <= c.last; ++p) {
      std::size_t const i = static_cast<std::size_t>(p - c.first);
      double const* t = single_term_at(r, p);
      c.terms[2 * i] = t[0];
      c.terms[2 * i + 1] = t[1];
      double const* prior = &genotype_prior[6 * static_cast<std::size_t>(p)];
      double const* ll = base_loglike_at(r, p);
      for (unsigned int g = 0; g < 6; ++g) {
        (strand_pair::both(prior[g]) + strand_pair::load_pair(ll + 2 * g))
            .store(&c.sums[12 * i + 2 * g]);
      }
      c.mass[i] = prior_absmax[p] + absmax_at(r, p);
      c.depth[i] = 1;
      c.stamp[i] = moves_made;
    }
    c.changed = moves_made;
    refold(c);
    return;
  }
  // What `old` covers outside [changed_first, changed_last] is copied as
  // (at most two) blocks, in ascending order; every other position is formed.
  position_block kept[2] = {{0, -1}, {0, -1}};
  if (old != nullptr && !old->members.empty()) {
    int const from = std::max(c.first, old->first);
    int const to = std::min(c.last, old->last);
    if (changed_first <= changed_last) {
      kept[0] = {from, std::min(to, changed_first - 1)};
      kept[1] = {std::max(from, changed_last + 1), to};
    } else {
      kept[0] = {from, to};
    }
  }
  std::size_t next = 0;
  selected.clear();
  unsigned int block = 0;
  for (int p = c.first; p <= c.last; ++p) {
    while (block < 2 && kept[block].to < p) ++block;
    if (block < 2 && kept[block].from <= p) {
      copy_positions(*old, p, kept[block].to, c);
      p = kept[block].to;
      continue;
    }
    form_position(c, p, static_cast<std::size_t>(p - c.first), next);
  }
  c.changed = moves_made;
  refold(c);
}

// Forms position p (index i of c's span) from the members covering it;
// positions are visited in ascending order, `next` carrying over as
// members_covering() needs.
void fast_chain_search::form_position(chain_state& c, int p, std::size_t i, std::size_t& next) {
  members_covering(c.members, p, next, selected);
  term_full(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i],
            &c.sums[12 * i], c.mass[i]);
  c.depth[i] = static_cast<unsigned int>(selected.size());
  c.stamp[i] = moves_made;
}

void fast_chain_search::refresh(unsigned int id, int changed_first, int changed_last) {
  chain_state& c = chain[id];
  bool const had_span = c.first <= c.last;
  int first = 0;
  int last = -1;
  if (!c.members.empty()) {
    first = start[c.members.front()];
    last = end[c.members.front()];
    for (unsigned int m : c.members) last = std::max(last, end[m]);
  }
  if (c.members.empty() || !had_span || first != c.first || last != c.last) {
    // The span moved: a rebuild, copying what lies outside the change (an
    // emptied chain reads nothing of `old`). The old state is kept in a
    // spare, whose buffers the rebuilt chain takes over; an emptied chain
    // holds none.
    chain_state& old = spare_chain[0];
    std::swap(c, old);
    if (old.members.empty()) {
      c = chain_state();
    } else {
      c.reset();
    }
    c.members = old.members;
    rebuild(id, had_span ? &old : nullptr, changed_first, changed_last);
    return;
  }
  // The same span: only the changed positions are formed again, in place.
  c.cuts = count_cuts(c.members);
  int const from = std::max(first, changed_first);
  int const to = std::min(last, changed_last);
  std::size_t next = 0;
  selected.clear();
  for (int p = from; p <= to; ++p) {
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    form_position(c, p, i, next);
  }
  c.changed = moves_made;
  refold(c);
}

void fast_chain_search::members_covering(std::vector<unsigned int> const& members, int p,
                                         std::size_t& next,
                                         std::vector<unsigned int>& covering) const {
  // Members are in start order, so those starting at or before p are a
  // prefix; appending them and dropping the ended ones keeps `covering`
  // ascending.
  while (next < members.size() && start[members[next]] <= p) covering.push_back(members[next++]);
  covering.erase(
      std::remove_if(covering.begin(), covering.end(), [&](unsigned int m) { return end[m] < p; }),
      covering.end());
}

void fast_chain_search::copy_positions(chain_state const& from, int p, int q, chain_state& to) {
  std::size_t const i = static_cast<std::size_t>(p - to.first);
  std::size_t const j = static_cast<std::size_t>(p - from.first);
  std::size_t const n = static_cast<std::size_t>(q - p + 1);
  std::copy_n(&from.terms[2 * j], 2 * n, &to.terms[2 * i]);
  std::copy_n(&from.sums[12 * j], 12 * n, &to.sums[12 * i]);
  std::copy_n(&from.mass[j], n, &to.mass[i]);
  std::copy_n(&from.depth[j], n, &to.depth[i]);
  std::copy_n(&from.stamp[j], n, &to.stamp[i]);
}

#ifdef TOVA_CHECK_DECISIONS
void fast_chain_search::check_counts(int from, int to, std::vector<unsigned int> const& before) {
  std::vector<unsigned int> ids;
  for (int p = from; p <= to; ++p) {
    arma::Col<unsigned int> const& covering = data.reads_at_position(p);
    ids.clear();
    for (unsigned int q : covering) ids.push_back(x[q]);
    std::sort(ids.begin(), ids.end());
    std::size_t const chains =
        static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    bool const changed = count[p] != before[p - from];
    if (count[p] != chains || (changed && count_stamp[p] != moves_made)) {
      throw std::logic_error("fast chain search: the chain counts are stale");
    }
  }
}
#endif

void fast_chain_search::add_presence(chain_state const& c, int sign, int from, int to) {
  if (c.members.empty()) return;
  int const last = std::min(to, c.last);
  for (int p = std::max(from, c.first); p <= last; ++p) {
    if (c.depth[p - c.first] > 0) count[p] += sign;
  }
}

void fast_chain_search::ensure_id(unsigned int c) {
  if (c >= chain.size()) chain.resize(static_cast<std::size_t>(c) + 1);
}

void fast_chain_search::shrink_max_id() {
  while (max_id > 0 && (max_id >= chain.size() || chain[max_id].empty())) --max_id;
}

fast_chain_search::read_split const& fast_chain_search::split_of(unsigned int r) {
  if (split.known && split.read == r) return split;
  split.known = true;
  split.read = r;
  std::vector<unsigned int>& rest = split.rest;
  std::vector<std::size_t>& piece_start = split.piece_start;
  rest.clear();
  piece_start.clear();
  std::vector<unsigned int> const& members = chain[x[r]].members;
  int const* const first_of = start;
  int const* const last_of = end;
  int prev_end = 0;
  int rest_last = 0;
  for (unsigned int m : members) {
    if (m == r) continue;
    if (rest.empty()) {
      split.rest_first = first_of[m];
      rest_last = last_of[m];
      piece_start.push_back(0);
    } else {
      if (cut_before(first_of[m], prev_end, min_overlap_length)) piece_start.push_back(rest.size());
      rest_last = std::max(rest_last, last_of[m]);
    }
    rest.push_back(m);
    prev_end = last_of[m];
  }
  split.rest_last = rest_last;
  return split;
}

unsigned int fast_chain_search::count_cuts(std::vector<unsigned int> const& members) const {
  unsigned int cuts = 0;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (cut_before(start[members[i]], end[members[i - 1]], min_overlap_length)) ++cuts;
  }
  return cuts;
}

fast_chain_search::split_shape fast_chain_search::shape_of_split(unsigned int r) {
  chain_state const& A = chain[x[r]];
  std::vector<unsigned int> const& members = A.members;
  split_shape shape;
  if (members.size() > 1) {
    std::size_t const i = static_cast<std::size_t>(
        std::lower_bound(members.begin(), members.end(), r) - members.begin());
    bool const has_before = i > 0;
    bool const has_after = i + 1 < members.size();
    long cuts = A.cuts;
    if (has_before && cut_before(start[r], end[members[i - 1]], min_overlap_length)) --cuts;
    if (has_after && cut_before(start[members[i + 1]], end[r], min_overlap_length)) --cuts;
    if (has_before && has_after &&
        cut_before(start[members[i + 1]], end[members[i - 1]], min_overlap_length)) {
      ++cuts;
    }
    shape.pieces = static_cast<std::size_t>(1 + cuts);
    shape.rest_first = start[members[i == 0 ? 1 : 0]];
    if (end[r] < A.last) {
      shape.rest_last = A.last;  // another member ends there
    } else {
      shape.rest_last = minus_end;
      for (unsigned int m : members) {
        if (m != r) shape.rest_last = std::max(shape.rest_last, end[m]);
      }
    }
  }
#ifdef TOVA_CHECK_DECISIONS
  read_split const& full = split_of(r);
  if (full.piece_start.size() != shape.pieces ||
      (shape.pieces > 0 &&
       (full.rest_first != shape.rest_first || full.rest_last != shape.rest_last))) {
    throw std::logic_error("fast chain search: the kept cuts of a chain are stale");
  }
#endif
  return shape;
}

void fast_chain_search::move_read(unsigned int r, unsigned int b) {
  ++moves_made;
  read_split const& pieces = split_of(r);
  unsigned int const a = x[r];
  ensure_id(b);
  // Counts can change only inside the old spans of a and b (which hold r
  // and every piece of a); unless a is cut into pieces (which may overlap
  // away from r), only at r's positions, where alone a and b gain or lose a
  // member. Kept to stamp the positions whose count changed.
  bool const cut = pieces.piece_start.size() > 1;
  int changed_first = start[r];
  int changed_last = end[r];
  if (cut) {
    changed_first = chain[b].empty() ? chain[a].first : std::min(chain[a].first, chain[b].first);
    changed_last = chain[b].empty() ? chain[a].last : std::max(chain[a].last, chain[b].last);
  }
  count_before.assign(count.begin() + changed_first, count.begin() + changed_last + 1);
#ifdef TOVA_CHECK_DECISIONS
  int const spans_first =
      chain[b].empty() ? chain[a].first : std::min(chain[a].first, chain[b].first);
  int const spans_last = chain[b].empty() ? chain[a].last : std::max(chain[a].last, chain[b].last);
  std::vector<unsigned int> const spans_before(count.begin() + spans_first,
                                               count.begin() + spans_last + 1);
#endif
  add_presence(chain[a], -1, changed_first, changed_last);
  add_presence(chain[b], -1, changed_first, changed_last);

  set_chain_of(r, b);
  std::vector<unsigned int>& b_members = chain[b].members;
  b_members.insert(std::lower_bound(b_members.begin(), b_members.end(), r), r);
  // Ids of the pieces cut from a count on from the largest id after r moved.
  unsigned int const top = std::max(max_id, b);
  unsigned int next_label = top;
  std::vector<unsigned int>& labels = piece_labels;  // a, then each new piece
  labels.clear();
  if (!cut) {
    std::vector<unsigned int>& a_members = chain[a].members;
    a_members.erase(std::lower_bound(a_members.begin(), a_members.end(), r));
    if (!a_members.empty()) labels.push_back(a);
    refresh(a, start[r], end[r]);
  } else {
    chain[a].reset();
    std::vector<unsigned int> const& rest = pieces.rest;
    std::size_t k = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (k < pieces.piece_start.size() && pieces.piece_start[k] == i) {
        labels.push_back(k == 0 ? a : ++next_label);
        ensure_id(labels.back());
        ++k;
      }
      set_chain_of(rest[i], labels.back());
      chain[labels.back()].members.push_back(rest[i]);
    }
    for (unsigned int id : labels) rebuild(id, nullptr, 0, -1);
  }
  refresh(b, start[r], end[r]);
  add_presence(chain[b], 1, changed_first, changed_last);
  for (unsigned int id : labels) add_presence(chain[id], 1, changed_first, changed_last);
  for (int p = changed_first; p <= changed_last; ++p) {
    if (count[p] != count_before[p - changed_first]) count_stamp[p] = moves_made;
  }
#ifdef TOVA_CHECK_DECISIONS
  check_counts(spans_first, spans_last, spans_before);
#endif
  ++counters.read_moves;
  if (labels.size() > 1) ++counters.splits;
  max_id = std::max(top, next_label);
  shrink_max_id();
  forget_split();
}

void fast_chain_search::move_chain(unsigned int a, unsigned int b) {
  ++moves_made;
  forget_split();
  // The two old states go to the spares; b takes over the larger of the
  // spares' buffers, and a, emptied, holds none.
  chain_state& old_a = spare_chain[0];
  chain_state& old_b = spare_chain[1];
  std::swap(chain[a], old_a);
  std::swap(chain[b], old_b);
  if (chain[a].sums.capacity() > chain[b].sums.capacity()) std::swap(chain[a], chain[b]);
  chain[a] = chain_state();
  chain[b].reset();
  for (int p = old_a.first; p <= old_a.last; ++p) {
    if (old_a.depth_at(p) > 0 && old_b.depth_at(p) > 0) {
      --count[p];
      count_stamp[p] = moves_made;
    }
  }
  for (unsigned int m : old_a.members) set_chain_of(m, b);
  chain_state& c = chain[b];
  c.members.resize(old_a.members.size() + old_b.members.size());
  std::merge(old_a.members.begin(), old_a.members.end(), old_b.members.begin(), old_b.members.end(),
             c.members.begin());
  c.first = start[c.members.front()];
  c.last = std::max(old_a.last, old_b.last);
  c.cuts = count_cuts(c.members);
  c.size_span();
  std::size_t next = 0;
  selected.clear();
  // Where only one of the two has members (or, in a gap of both, where one
  // spans), the merged chain holds that one's entries: runs of positions
  // with the same source are copied as blocks.
  auto source_at = [&](int p) -> chain_state const* {
    unsigned int const da = old_a.depth_at(p);
    unsigned int const db = old_b.depth_at(p);
    if (da > 0 && db > 0) return nullptr;
    if (da > 0) return &old_a;
    if (db > 0 || old_b.covers(p)) return &old_b;
    if (old_a.covers(p)) return &old_a;
    return nullptr;
  };
  for (int p = c.first; p <= c.last; ++p) {
    chain_state const* const source = source_at(p);
    if (source != nullptr) {
      int q = p;
      while (q < c.last && source_at(q + 1) == source) ++q;
      copy_positions(*source, p, q, c);
      p = q;
      continue;
    }
    std::size_t const i = static_cast<std::size_t>(p - c.first);
    unsigned int const da = old_a.depth_at(p);
    unsigned int const db = old_b.depth_at(p);
    if (da > 0 && db > 0) {
      members_covering(c.members, p, next, selected);
      term_full(p, selected.data(), static_cast<unsigned int>(selected.size()), &c.terms[2 * i],
                &c.sums[12 * i], c.mass[i]);
      c.depth[i] = da + db;
    } else {
      term_full(p, nullptr, 0, &c.terms[2 * i], &c.sums[12 * i], c.mass[i]);
      c.depth[i] = 0;
    }
    c.stamp[i] = moves_made;
  }
  c.changed = moves_made;
  chain[a].changed = moves_made;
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

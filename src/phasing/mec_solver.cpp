// The MEC dynamic programme over sites with bounded coverage.
#include "phasing/mec_solver.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

namespace {

// An entry of the reduced problem: identical fragments become one row whose
// weights are their sum.
struct row_entry {
  // Index of a reduced row, not of a fragment of the problem; reduced_problem::row_of translates
  // between the two.
  unsigned int row;
  unsigned int site;
  // 64 bits wide because reduce multiplies a 32-bit weight by the number of identical fragments.
  std::uint64_t weight0;
  std::uint64_t weight1;
};

// Both arrays are indexed by side first, then site: sum1[0][j] is the weight behind allele 1 at
// site j from the rows on side 0.
struct side_sums {
  std::vector<std::uint64_t> sum0[2];
  std::vector<std::uint64_t> sum1[2];
};

// Each value of side is used directly as an array index, so it must be 0 or 1 for every fragment
// that has an entry.
side_sums sums_of(mec_problem const& problem, std::vector<int> const& side) {
  side_sums s;
  for (int k = 0; k < 2; ++k) {
    s.sum0[k].assign(problem.n_sites, 0);
    s.sum1[k].assign(problem.n_sites, 0);
  }
  for (mec_entry const& e : problem.entries) {
    int const k = side[e.fragment];
    s.sum0[k][e.site] += e.weight0;
    s.sum1[k][e.site] += e.weight1;
  }
  return s;
}

side_sums sums_of(std::vector<row_entry> const& entries, unsigned int n_sites,
                  std::vector<int> const& side) {
  side_sums s;
  for (int k = 0; k < 2; ++k) {
    s.sum0[k].assign(n_sites, 0);
    s.sum1[k].assign(n_sites, 0);
  }
  for (row_entry const& e : entries) {
    int const k = side[e.row];
    s.sum0[k][e.site] += e.weight0;
    s.sum1[k][e.site] += e.weight1;
  }
  return s;
}

// Ties go to allele 0, the same rule as side_cost, so the allele reported is the one whose cost
// was counted: 3/3 gives 0, 2/5 gives 1, and 0/0 gives -1 for no evidence.
int allele_of(std::uint64_t sum0, std::uint64_t sum1) {
  if (sum0 == 0 && sum1 == 0) return -1;
  return sum1 <= sum0 ? 0 : 1;
}

// One column of the programme, kept for the traceback: the active fragments
// (ascending), the bits in this column's masks of the fragments it shares
// with the previous column, and per projection onto those the best
// previous mask.
struct column {
  // A fragment's position here is its bit number in this column's masks; a set bit puts it on side
  // 1.
  std::vector<unsigned int> active;
  std::vector<unsigned int> shared_bits;
  std::vector<std::uint32_t> best_previous;
};

// Packs the chosen bits of mask into the low bits, in the order of bits: mask 0110 with bits {0,
// 2} gives 10 in binary. An empty list gives 0, the single projection of a column that shares
// nothing.
std::uint32_t project(std::uint32_t mask, std::vector<unsigned int> const& bits) {
  std::uint32_t out = 0;
  for (std::size_t k = 0; k < bits.size(); ++k) out |= ((mask >> bits[k]) & 1u) << k;
  return out;
}

// The fragments solved exactly: by decreasing total weight (ties: lower
// index), each taken when every site it spans still has room.
std::vector<bool> select_fragments(unsigned int n_sites, std::vector<int> const& first,
                                   std::vector<int> const& last,
                                   std::vector<std::uint64_t> const& total, unsigned int cap) {
  std::vector<unsigned int> order;
  for (unsigned int f = 0; f < first.size(); ++f) {
    if (last[f] >= 0) order.push_back(f);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned int a, unsigned int b) { return total[a] > total[b]; });
  std::vector<unsigned int> count(n_sites, 0);
  std::vector<bool> kept(first.size(), false);
  // Greedy: a fragment that does not fit is passed over for good, but a lighter one after it may
  // still find room.
  for (unsigned int f : order) {
    bool room = true;
    // Sites between the first and last entry count even where the fragment has none, because it
    // holds its mask bit throughout: entries at sites 2 and 5 take room at 2, 3, 4 and 5.
    for (int j = first[f]; j <= last[f] && room; ++j) room = count[j] < cap;
    if (!room) continue;
    kept[f] = true;
    for (int j = first[f]; j <= last[f]; ++j) ++count[j];
  }
  return kept;
}

}  // namespace

std::uint64_t mec_cost(mec_problem const& problem, std::vector<int> const& side) {
  side_sums const s = sums_of(problem, side);
  std::uint64_t cost = 0;
  for (unsigned int j = 0; j < problem.n_sites; ++j) {
    for (int k = 0; k < 2; ++k) cost += side_cost(s.sum0[k][j], s.sum1[k][j]);
  }
  return cost;
}

namespace {

// Identical fragments (the same entries with the same weights) as one row:
// some optimal split puts them on one side (each takes the haplotype it
// contradicts least, and theirs is the same), so the optimum is unchanged.
struct reduced_problem {
  unsigned int n_rows = 0;
  std::vector<row_entry> entries;
  std::vector<int> row_of;  // per fragment; -1 for a fragment without entries
};

reduced_problem reduce(mec_problem const& problem) {
  std::vector<std::vector<std::tuple<unsigned int, std::uint32_t, std::uint32_t>>> rows(
      problem.n_fragments);
  for (mec_entry const& e : problem.entries)
    rows[e.fragment].emplace_back(e.site, e.weight0, e.weight1);
  reduced_problem out;
  out.row_of.assign(problem.n_fragments, -1);
  std::map<std::vector<std::tuple<unsigned int, std::uint32_t, std::uint32_t>>, unsigned int> seen;
  std::vector<std::uint64_t> copies;
  std::vector<unsigned int> example;
  for (unsigned int f = 0; f < problem.n_fragments; ++f) {
    if (rows[f].empty()) continue;
    // Sorting makes the comparison independent of the order in which the entries were given.
    std::sort(rows[f].begin(), rows[f].end());
    // The row number offered is used only if this entry list is new; otherwise emplace returns the
    // existing row. Rows are thus numbered by their first fragment.
    auto const found = seen.emplace(rows[f], out.n_rows);
    if (found.second) {
      ++out.n_rows;
      copies.push_back(0);
      example.push_back(f);
    }
    out.row_of[f] = static_cast<int>(found.first->second);
    ++copies[found.first->second];
  }
  for (unsigned int r = 0; r < out.n_rows; ++r) {
    for (auto const& e : rows[example[r]]) {
      // Three fragments that each show 0/2 at a site become one row with 0/6 there.
      out.entries.push_back(
          {r, std::get<0>(e), copies[r] * std::get<1>(e), copies[r] * std::get<2>(e)});
    }
  }
  return out;
}

// Moves single rows to the other side while that lowers the cost, in row
// order, pass after pass (at most max_passes): every move lowers the cost
// by at least one, so it ends.
void improve_by_moves(std::vector<row_entry> const& entries, unsigned int n_rows,
                      unsigned int n_sites, std::vector<int>& side) {
  constexpr int max_passes = 64;
  // These sums must stay in step with side: each accepted move updates both, so later rows are
  // judged against the current split.
  side_sums s = sums_of(entries, n_sites, side);
  std::vector<std::vector<row_entry const*>> of_row(n_rows);
  for (row_entry const& e : entries) of_row[e.row].push_back(&e);
  for (int pass = 0; pass < max_passes; ++pass) {
    bool moved = false;
    for (unsigned int r = 0; r < n_rows; ++r) {
      int const k = side[r];
      int const o = 1 - k;
      // Only the row's own sites can change cost, so the difference over them is the change of the
      // whole cost.
      std::int64_t delta = 0;
      for (row_entry const* e : of_row[r]) {
        unsigned int const j = e->site;
        std::uint64_t const before =
            side_cost(s.sum0[k][j], s.sum1[k][j]) + side_cost(s.sum0[o][j], s.sum1[o][j]);
        // The subtractions cannot wrap, since the row's weights are part of side k's sums. With
        // 5/2 on its side, 0/4 on the other and 0/2 from the row, the cost falls from 2 to 0.
        std::uint64_t const after =
            side_cost(s.sum0[k][j] - e->weight0, s.sum1[k][j] - e->weight1) +
            side_cost(s.sum0[o][j] + e->weight0, s.sum1[o][j] + e->weight1);
        delta += static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
      }
      // Moves that leave the cost equal are refused, otherwise rows could swap back and forth
      // without gain.
      if (delta >= 0) continue;
      for (row_entry const* e : of_row[r]) {
        s.sum0[k][e->site] -= e->weight0;
        s.sum1[k][e->site] -= e->weight1;
        s.sum0[o][e->site] += e->weight0;
        s.sum1[o][e->site] += e->weight1;
      }
      side[r] = o;
      moved = true;
    }
    if (!moved) return;
  }
}

}  // namespace

mec_solution solve_mec(mec_problem const& problem, unsigned int max_coverage) {
  // The lower limit leaves room for one row per site even when max_coverage is 0; the upper one
  // bounds the tables at 2^20 masks and keeps them within 32 bits.
  unsigned int const cap = std::max(1u, std::min(max_coverage, 20u));
  reduced_problem const reduced = reduce(problem);
  unsigned int const n = reduced.n_rows;
  unsigned int const m = problem.n_sites;
  std::vector<int> first(n, std::numeric_limits<int>::max());
  std::vector<int> last(n, -1);
  std::vector<std::uint64_t> total(n, 0);
  std::vector<std::vector<row_entry const*>> at_site(m);
  for (row_entry const& e : reduced.entries) {
    at_site[e.site].push_back(&e);
    first[e.row] = std::min(first[e.row], static_cast<int>(e.site));
    last[e.row] = std::max(last[e.row], static_cast<int>(e.site));
    total[e.row] += e.weight0 + e.weight1;
  }
  std::vector<bool> const kept = select_fragments(m, first, last, total, cap);
  // True as well when there are no rows at all, so an empty problem comes out exact with cost 0.
  bool const all_kept = std::all_of(kept.begin(), kept.end(), [](bool k) { return k; });
  std::vector<std::vector<unsigned int>> starting(m);
  for (unsigned int f = 0; f < n; ++f) {
    if (kept[f]) starting[first[f]].push_back(f);
  }

  std::vector<column> columns(m);
  std::vector<int> bit_of(n, -1);
  // One state of cost 0, the empty mask, stands before the first site; with no sites it is also
  // the final score.
  std::vector<std::uint64_t> previous_score{0};
  std::vector<unsigned int> previous_active;
  std::vector<int> previous_bit(n, -1);
  for (unsigned int j = 0; j < m; ++j) {
    column& col = columns[j];
    for (unsigned int f : previous_active) {
      // A row stays active through its last site and is dropped at the next, where its side no
      // longer matters to later costs.
      if (last[f] >= static_cast<int>(j)) col.active.push_back(f);
    }
    col.active.insert(col.active.end(), starting[j].begin(), starting[j].end());
    std::sort(col.active.begin(), col.active.end());
    for (unsigned int k = 0; k < col.active.size(); ++k)
      bit_of[col.active[k]] = static_cast<int>(k);

    // Shared rows: their bit in the previous and in this column.
    std::vector<unsigned int> previous_bits;
    // Both bit lists are filled in the same pass, so position k in each means the same row and
    // projections from either column are comparable.
    for (unsigned int f : col.active) {
      if (previous_bit[f] >= 0) {
        previous_bits.push_back(static_cast<unsigned int>(previous_bit[f]));
        col.shared_bits.push_back(static_cast<unsigned int>(bit_of[f]));
      }
    }
    std::size_t const n_projections = std::size_t{1} << col.shared_bits.size();
    std::vector<std::uint64_t> best(n_projections, std::numeric_limits<std::uint64_t>::max());
    col.best_previous.assign(n_projections, 0);
    // Previous masks that differ only in rows that have ended share a projection, and the cheapest
    // is kept. Every projection is reached by some mask, so no maximum value is left in best to
    // overflow the sum below.
    for (std::uint32_t mask = 0; mask < previous_score.size(); ++mask) {
      std::uint32_t const p = project(mask, previous_bits);
      // The strict comparison keeps the smallest mask among equal scores, which makes the
      // traceback deterministic.
      if (previous_score[mask] < best[p]) {
        best[p] = previous_score[mask];
        col.best_previous[p] = mask;
      }
    }

    struct bit_entry {
      unsigned int bit;
      std::uint64_t w0, w1;
    };
    std::vector<bit_entry> here;
    for (row_entry const* e : at_site[j]) {
      if (kept[e->row])
        here.push_back({static_cast<unsigned int>(bit_of[e->row]), e->weight0, e->weight1});
    }
    std::size_t const n_masks = std::size_t{1} << col.active.size();
    std::vector<std::uint64_t> score(n_masks);
    for (std::uint32_t mask = 0; mask < n_masks; ++mask) {
      std::uint64_t s0[2] = {0, 0};
      std::uint64_t s1[2] = {0, 0};
      // Active rows without an entry at this site add nothing here, yet still hold their bit so
      // that their side carries over to later sites.
      for (bit_entry const& e : here) {
        unsigned int const k = (mask >> e.bit) & 1u;
        s0[k] += e.w0;
        s1[k] += e.w1;
      }
      // Rows with 3/0 and 0/2 cost 2 on one side and 0 when split; the best score of a previous
      // mask that agrees on the shared rows is added.
      score[mask] =
          side_cost(s0[0], s1[0]) + side_cost(s0[1], s1[1]) + best[project(mask, col.shared_bits)];
    }
    // Clearing must come before setting: a row active in both columns has to end with its new bit,
    // and a row that ended with -1.
    for (unsigned int f : previous_active) previous_bit[f] = -1;
    for (unsigned int f : col.active) previous_bit[f] = bit_of[f];
    previous_active = col.active;
    previous_score = std::move(score);
  }

  std::vector<int> row_side(n, 0);
  std::uint32_t mask = 0;
  for (std::uint32_t k = 1; k < previous_score.size(); ++k) {
    if (previous_score[k] < previous_score[mask]) mask = k;
  }
  std::uint64_t const kept_optimum = previous_score[mask];
  // Walks back from the last site. A row spanning several columns is written more than once, with
  // the same side each time, because the stored previous mask agrees on the shared rows.
  for (unsigned int j = m; j-- > 0;) {
    column const& col = columns[j];
    for (unsigned int k = 0; k < col.active.size(); ++k)
      row_side[col.active[k]] = static_cast<int>((mask >> k) & 1u);
    mask = col.best_previous[project(mask, col.shared_bits)];
  }

  if (!all_kept) {
    // Rows left out join the side they contradict least, judged against the
    // alleles of the exact split (a side without evidence at a site is taken
    // to carry the other side's allele there); then single moves while they
    // lower the cost.
    side_sums const s = sums_of(reduced.entries, m, row_side);
    std::vector<int> allele[2];
    for (int k = 0; k < 2; ++k) {
      allele[k].resize(m);
      for (unsigned int j = 0; j < m; ++j) allele[k][j] = allele_of(s.sum0[k][j], s.sum1[k][j]);
    }
    for (unsigned int j = 0; j < m; ++j) {
      for (int k = 0; k < 2; ++k) {
        if (allele[k][j] < 0 && allele[1 - k][j] >= 0) allele[k][j] = 1 - allele[1 - k][j];
      }
    }
    std::vector<std::uint64_t> against[2] = {std::vector<std::uint64_t>(n, 0),
                                             std::vector<std::uint64_t>(n, 0)};
    for (row_entry const& e : reduced.entries) {
      if (kept[e.row]) continue;
      for (int k = 0; k < 2; ++k) {
        int const a = allele[k][e.site];
        // A row with 1/4 at a site counts 4 against a side carrying allele 0 and 1 against a side
        // carrying allele 1.
        if (a == 0) against[k][e.row] += e.weight1;
        if (a == 1) against[k][e.row] += e.weight0;
      }
    }
    for (unsigned int f = 0; f < n; ++f) {
      if (!kept[f]) row_side[f] = against[1][f] < against[0][f] ? 1 : 0;
    }
    // All rows may move here, including those solved exactly; kept_optimum was taken before and
    // stays valid as the bound.
    improve_by_moves(reduced.entries, n, m, row_side);
  }

  mec_solution solution;
  solution.side.assign(problem.n_fragments, 0);
  for (unsigned int f = 0; f < problem.n_fragments; ++f) {
    if (reduced.row_of[f] >= 0) solution.side[f] = row_side[reduced.row_of[f]];
  }
  // Summed over the original fragments, so the alleles and the cost describe exactly the split
  // that is returned.
  side_sums const final_sums = sums_of(problem, solution.side);
  solution.allele0.resize(m);
  solution.allele1.resize(m);
  for (unsigned int j = 0; j < m; ++j) {
    solution.allele0[j] = allele_of(final_sums.sum0[0][j], final_sums.sum1[0][j]);
    solution.allele1[j] = allele_of(final_sums.sum0[1][j], final_sums.sum1[1][j]);
    for (int k = 0; k < 2; ++k)
      solution.cost += side_cost(final_sums.sum0[k][j], final_sums.sum1[k][j]);
  }
  // With every row kept the programme's split is optimal, so its cost is its own bound. Otherwise
  // a cost of 7 over a kept optimum of 5 leaves the true optimum between 5 and 7, and the split is
  // not flagged exact.
  solution.lower_bound = all_kept ? solution.cost : kept_optimum;
  solution.exact = solution.cost == solution.lower_bound;
  return solution;
}
